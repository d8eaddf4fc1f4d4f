import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { FakeBridge } from '../../test/fakeBridge';
import { NoMotion } from '../../test/noMotion';
import { commitResult, conflictDiffRecord, projectRecord } from '../../test/records';
import { SyncStateProvider } from '../../state/SyncStateProvider';
import { WAITING_FOR_RUNNING_SYNC_TEXT } from '../../state/syncRules';
import { ConflictResolutionDialog } from '../conflict/ConflictResolutionDialog';
import { IncomingChangesDialog } from '../incoming/IncomingChangesDialog';
import { RestoreContextDialog } from '../restore/RestoreContextDialog';

const PROJECT = projectRecord('p1', 'docs', { canonicalIdentity: 'github.com/me/docs' });

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((ok) => {
    resolve = ok;
  });
  return { promise, resolve };
}

const commit = commitResult('p1', { committedFiles: ['AGENTS.md'], operationsCount: 1 });

interface ActionCase {
  name: string;
  command: string;
  answer: unknown;
  /** The answers the dialog reads before its action can be pressed. */
  setUp: (bridge: FakeBridge) => void;
  render: (onClose: () => void) => ReactNode;
  press: () => Promise<void>;
}

const CASES: ActionCase[] = [
  {
    name: 'the incoming-changes review',
    command: 'apply_remote_preview_to_disk',
    answer: commit,
    setUp: () => undefined,
    render: (onClose) => (
      <IncomingChangesDialog project={PROJECT} isOpen items={[{ relativePath: 'AGENTS.md', remoteHash: '', baseHash: null, remoteVersionId: null, sizeBytes: null }]} onClose={onClose} />
    ),
    press: async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Apply Selection' }));
    },
  },
  {
    name: 'the conflict resolution',
    command: 'resolve_project_conflict',
    answer: { projectId: 'p1', relativePath: 'AGENTS.md', resolvedHash: 'c'.repeat(64), choice: 'keep_remote', status: 'success', message: 'ok' },
    setUp: (bridge) => void bridge.respond('get_conflict_diff', conflictDiffRecord('AGENTS.md')),
    render: (onClose) => <ConflictResolutionDialog project={PROJECT} conflicts={['AGENTS.md']} relativePath="AGENTS.md" isOpen onClose={onClose} />,
    press: async () => {
      await screen.findByText('local AGENTS.md');
      fireEvent.click(screen.getByRole('button', { name: /^Keep Remote/ }));
    },
  },
  {
    name: 'the restore',
    command: 'execute_project_restore',
    answer: { projectId: 'p1', status: 'success', restoredFiles: ['AGENTS.md'], skippedFiles: [], backedUpFiles: [], message: 'Restore completed successfully' },
    setUp: (bridge) =>
      void bridge.respond('preview_project_restore', {
        projectId: 'p1',
        remoteManifestVersion: '1',
        items: [{ relativePath: 'AGENTS.md', sizeBytes: 10, status: 'new' }],
        totalFiles: 1,
        newFilesCount: 1,
        identicalFilesCount: 0,
        divergentFilesCount: 0,
        requiresConfirmation: false,
      }),
    render: (onClose) => <RestoreContextDialog project={PROJECT} isOpen onClose={onClose} />,
    press: async () => {
      const button = screen.getByRole('button', { name: 'Restore Context Now' });
      await waitFor(() => expect(button).toBeEnabled());
      fireEvent.click(button);
    },
  },
];

/**
 * The dialog under the page's sync state, with its action held back until the test answers it,
 * and the project's state read saying "syncing" whenever `syncing` says so.
 */
async function open(action: ActionCase) {
  const bridge = FakeBridge.install();
  const state = { syncing: false };
  bridge.respond('get_canonical_sync_state', () => ({ projectId: 'p1', overallStatus: state.syncing ? 'syncing' : 'synced', items: [], pendingPushCount: 0, pendingPullCount: 0, conflictCount: 0 }));
  action.setUp(bridge);
  const answer = deferred<unknown>();
  bridge.respond(action.command, () => answer.promise);
  const onClose = vi.fn();
  render(
    <NoMotion>
      <SyncStateProvider initialProjectIds={['p1']}>{action.render(onClose)}</SyncStateProvider>
    </NoMotion>,
  );
  await waitFor(() => expect(bridge.activeListeners('canonical-sync-event')).toBeGreaterThan(0));
  const event = (eventType: string) => act(() => bridge.emit('canonical-sync-event', { eventType, payload: { projectId: 'p1', providerType: 'github' } }));
  const pressed = async () => {
    await action.press();
    await waitFor(() => expect(bridge.callsNamed(action.command)).toHaveLength(1));
  };
  return { state, answer, onClose, event, pressed };
}

const waitingText = () => screen.queryByText(WAITING_FOR_RUNNING_SYNC_TEXT);

describe.each(CASES)('$name while a sync pass runs', (action) => {
  it('says that it waits for the running sync, and stops saying so once that sync has ended', async () => {
    const view = await open(action);
    view.event('syncStarted');
    expect(waitingText()).toBeNull();
    await view.pressed();
    expect(await screen.findByText(WAITING_FOR_RUNNING_SYNC_TEXT)).toBeInTheDocument();
    expect(waitingText()?.closest('[role="status"]')).not.toBeNull();

    // The pass ended; the action now holds the project itself, so a state read says "syncing":
    // that is the action running, not a sync it waits for.
    view.state.syncing = true;
    view.event('syncCompleted');
    await waitFor(() => expect(waitingText()).toBeNull());
    expect(view.onClose).not.toHaveBeenCalled();

    await act(async () => view.answer.resolve(action.answer));
    await waitFor(() => expect(view.onClose).toHaveBeenCalled());
    expect(waitingText()).toBeNull();
  });

  it('says nothing of waiting when no sync pass runs, whatever a state read says', async () => {
    const view = await open(action);
    view.state.syncing = true;
    await view.pressed();
    expect(waitingText()).toBeNull();
    await act(async () => view.answer.resolve(action.answer));
    await waitFor(() => expect(view.onClose).toHaveBeenCalled());
    expect(waitingText()).toBeNull();
  });
});
