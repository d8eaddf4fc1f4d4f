import { cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { PREVIEW_PROJECTS } from '../../api/preview/data';
import type { SyncActivity } from '../../api/types';
import { FakeBridge } from '../../test/fakeBridge';
import { renderUi, settle } from '../../test/kit';
import { ReviewDialogsProvider, type ConflictDialogProps } from '../reviewDialogs/ReviewDialogSlots';
import { ActivityHistoryView } from './ActivityHistoryView';

const [DOCS, NOTES] = PREVIEW_PROJECTS;

const ACTIVITIES: SyncActivity[] = [
  { id: 'act-1', projectId: DOCS.id, status: 'conflict', summary: 'Conflict in style.mdc (revision: 0123456789abcdef01234567)', detailsJson: '["style.mdc"]', createdAt: '2026-12-14T16:42:10Z' },
  { id: 'act-2', projectId: NOTES.id, status: 'success', summary: 'Synchronized 2 files', detailsJson: '{"durationMs":842,"filesCount":2,"provider":"github"}', createdAt: '2026-12-12T19:02:44Z' },
  { id: 'act-3', projectId: '0f3a9c2e-5b71-4d8e-a6c4-9e2b7d1f0a63', status: 'failed', summary: 'Upload refused', detailsJson: null, createdAt: '2026-12-11T10:00:00Z' },
];

function backend(activities = ACTIVITIES) {
  return FakeBridge.install()
    .respond('list_projects', PREVIEW_PROJECTS)
    .respond('list_sync_activities', (args: Record<string, unknown>) => activities.filter((activity) => !args.projectId || activity.projectId === args.projectId))
    .respond('clear_sync_activities', 3);
}

const ConflictProbe = vi.fn((props: ConflictDialogProps) => (
  <div role="dialog" aria-label="conflict probe">
    {props.project.id} {props.initialPath}
    <button
      onClick={() => {
        const answer = { projectId: props.project.id, relativePath: props.initialPath, resolvedHash: '', choice: 'keep_local', status: 'resolved', message: 'done' };
        props.onResolved(answer, [answer]);
      }}
    >
      resolve
    </button>
  </div>
));

async function show() {
  renderUi(
    <ReviewDialogsProvider dialogs={{ ConflictResolutionDialog: ConflictProbe }}>
      <ActivityHistoryView onNavigateToDiagnostics={() => undefined} />
    </ReviewDialogsProvider>,
  );
  await settle();
}

const rows = () => screen.queryAllByRole('row').slice(1);

describe('activity view', () => {
  it('lists the activities with readable labels, summaries and details', async () => {
    const bridge = backend();
    await show();
    expect(bridge.callsNamed('list_sync_activities')[0].args).toEqual({ projectId: null, limit: 100 });
    expect(rows().map((row) => within(row).getAllByRole('cell')[1].textContent)).toEqual(['marrowquill-docs', 'scratch-notes', 'Project']);
    expect(rows()[0]).toHaveTextContent("Conflict in style.mdc for 'marrowquill-docs'");
    expect(rows()[1]).toHaveTextContent('842ms');
    expect(rows()[1]).toHaveTextContent('2 file(s)');
    expect(rows()[1]).toHaveTextContent('github');
  });

  it('lets the table take the focus and scroll with the keyboard', async () => {
    backend();
    await show();
    const table = screen.getByRole('region', { name: 'Activity records' });
    expect(table).toHaveAttribute('tabindex', '0');
    Object.defineProperty(table, 'scrollHeight', { configurable: true, value: 3_000 });
    Object.defineProperty(table, 'clientHeight', { configurable: true, value: 300 });
    table.focus();
    fireEvent.keyDown(table, { key: 'End' });
    expect(table.scrollTop).toBeGreaterThan(0);
    fireEvent.keyDown(table, { key: 'PageUp' });
    fireEvent.keyDown(table, { key: 'Home' });
    expect(table.scrollTop).toBe(0);
  });

  it('filters by status and search without a new command, and by project with one', async () => {
    const bridge = backend();
    await show();
    fireEvent.change(screen.getByRole('combobox', { name: 'Status:' }), { target: { value: 'failed' } });
    expect(rows()).toHaveLength(1);
    fireEvent.change(screen.getByRole('textbox', { name: 'Search event summary' }), { target: { value: 'nothing like it' } });
    expect(screen.getByText('No activity logs match your filter criteria.')).toBeInTheDocument();
    expect(bridge.callsNamed('list_sync_activities')).toHaveLength(1);
    fireEvent.change(screen.getByRole('combobox', { name: 'Project:' }), { target: { value: NOTES.id } });
    await waitFor(() => expect(bridge.callsNamed('list_sync_activities')).toHaveLength(2));
    expect(bridge.callsNamed('list_sync_activities')[1].args).toEqual({ projectId: NOTES.id, limit: 100 });
  });

  // Fault: a resolved conflict kept its button, which opened a dialog of two identical copies.
  it('offers Resolve Conflicts only while the recorded file is still in conflict, and reloads after it resolves', async () => {
    const conflicted = new Set(['style.mdc']);
    const bridge = backend().respond('get_canonical_sync_state', (args: Record<string, unknown>) => ({
      projectId: args.projectId,
      overallStatus: conflicted.size > 0 ? 'conflict' : 'synced',
      items: [...conflicted].map((relativePath) => ({ relativePath, status: 'conflict' })),
      pendingPushCount: 0,
      pendingPullCount: 0,
      conflictCount: conflicted.size,
    }));
    await show();
    expect(bridge.callsNamed('get_canonical_sync_state').map((call) => call.args)).toEqual([{ projectId: DOCS.id }]);
    fireEvent.click(within(rows()[0]).getByRole('button', { name: 'Resolve Conflicts' }));
    const probe = screen.getByRole('dialog', { name: 'conflict probe' });
    expect(probe).toHaveTextContent(`${DOCS.id} style.mdc`);
    conflicted.delete('style.mdc');
    fireEvent.click(within(probe).getByRole('button', { name: 'resolve' }));
    await waitFor(() => expect(bridge.callsNamed('list_sync_activities')).toHaveLength(2));
    await settle();
    expect(screen.queryByRole('dialog', { name: 'conflict probe' })).toBeNull();
    expect(rows()[0]).toHaveTextContent("Conflict in style.mdc for 'marrowquill-docs'");
    expect(within(rows()[0]).queryByRole('button', { name: 'Resolve Conflicts' })).toBeNull();
  });

  it('offers no Resolve Conflicts when the project\'s state cannot be read', async () => {
    backend().fail('get_canonical_sync_state', { code: 'INTERNAL_ERROR', message: 'Failed to acquire database lock' });
    await show();
    expect(rows()).toHaveLength(3);
    expect(screen.queryByRole('button', { name: 'Resolve Conflicts' })).toBeNull();
  });

  it('clears every project\'s history after confirmation', async () => {
    const bridge = backend();
    await show();
    fireEvent.change(screen.getByRole('combobox', { name: 'Project:' }), { target: { value: DOCS.id } });
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Clear History' }));
    const confirm = screen.getByRole('dialog', { name: 'Clear Activity History' });
    fireEvent.click(within(confirm).getByRole('button', { name: 'Yes, Clear All' }));
    expect(await screen.findByText('Activity history cleared successfully.')).toBeInTheDocument();
    expect(bridge.callsNamed('clear_sync_activities')[0].args).toEqual({});
    expect(screen.getByText('Synchronization and system operations will be recorded here.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Clear History' })).toBeDisabled();
  });

  // Fault: these said only "Failed to load activity log." and "Failed to clear activity history.", dropping the answer's reason.
  it('says why when the history cannot be read, on opening and on a reload, keeping the rows it showed', async () => {
    const bridge = backend();
    bridge.fail('list_sync_activities', { code: 'INTERNAL_ERROR', message: 'Failed to acquire database lock' });
    await show();
    expect(screen.getByText('Failed to load activity log: Failed to acquire database lock')).toBeInTheDocument();
    expect(screen.queryByText('No activity records found')).toBeNull();
    expect(screen.getByText('The activity records could not be read')).toBeInTheDocument();
    cleanup();

    const reloaded = backend();
    await show();
    expect(rows()).toHaveLength(3);
    reloaded.fail('list_sync_activities', { code: 'IO_ERROR', message: 'disk I/O error' });
    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    expect(await screen.findByText('Failed to load activity log: disk I/O error')).toBeInTheDocument();
    expect(rows()).toHaveLength(3);
  });

  it('keeps the confirmation open when clearing fails', async () => {
    backend().fail('clear_sync_activities', { code: 'INTERNAL_ERROR', message: 'Failed to acquire database lock' });
    await show();
    fireEvent.click(screen.getByRole('button', { name: 'Clear History' }));
    fireEvent.click(screen.getByRole('button', { name: 'Yes, Clear All' }));
    expect(await screen.findByText('Failed to clear activity history: Failed to acquire database lock')).toBeInTheDocument();
    expect(screen.getByRole('dialog', { name: 'Clear Activity History' })).toBeInTheDocument();
    expect(rows()).toHaveLength(3);
  });
});
