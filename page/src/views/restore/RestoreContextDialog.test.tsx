import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { RestorePreview } from '../../api/types';
import { projectRecord } from '../../test/records';
import { FakeBridge, flushAsync } from '../../test/fakeBridge';
import { NoMotion } from '../../test/noMotion';
import { RestoreContextDialog, type RestoreContextDialogProps } from './RestoreContextDialog';
import { buildRestoreOptions } from './restoreRules';
import { clickWhenEnabled } from '../../test/kit';

const PROJECT = projectRecord('p1', 'docs', { canonicalIdentity: 'github.com/me/docs' });

type Item = RestorePreview['items'][number];

function previewOf(items: Item[]): RestorePreview {
  const count = (status: Item['status']) => items.filter((item) => item.status === status).length;
  return {
    projectId: 'p1',
    remoteManifestVersion: 'v9',
    items,
    totalFiles: items.length,
    newFilesCount: count('new'),
    identicalFilesCount: count('identical'),
    divergentFilesCount: count('divergent'),
    requiresConfirmation: count('divergent') > 0,
  };
}

const TWO_DIVERGENT = previewOf([
  { relativePath: 'AGENTS.md', sizeBytes: 1536, status: 'divergent' },
  { relativePath: 'CLAUDE.md', sizeBytes: 512, status: 'divergent' },
  { relativePath: 'new.md', sizeBytes: 2048, status: 'new' },
  { relativePath: 'same.md', sizeBytes: 0, status: 'identical' },
]);

function renderDialog(props: Partial<RestoreContextDialogProps> = {}) {
  const onClose = vi.fn();
  const onRestoreComplete = vi.fn();
  const all: RestoreContextDialogProps = { project: PROJECT, isOpen: true, onClose, onRestoreComplete, ...props };
  const view = render(<RestoreContextDialog {...all} />, { wrapper: NoMotion });
  return { onClose, onRestoreComplete, rerenderWith: (next: Partial<RestoreContextDialogProps>) => view.rerender(<RestoreContextDialog {...all} {...next} />) };
}

const restoreButton = () => screen.getByRole('button', { name: /Restore Context Now|Restoring Context/ });
const sentOptions = (bridge: FakeBridge) => bridge.callsNamed('execute_project_restore').map((call) => call.args.options);
const RESULT = { projectId: 'p1', status: 'success', restoredFiles: ['new.md'], skippedFiles: [], backedUpFiles: [], message: 'Restore completed successfully' };

describe('restore options', () => {
  it('leaves strategies out without divergent files and fills in a missing one with a backup', () => {
    expect(buildRestoreOptions(previewOf([{ relativePath: 'new.md', sizeBytes: 1, status: 'new' }]), {})).toEqual({ overwriteDivergent: false });
    expect(buildRestoreOptions(TWO_DIVERGENT, { 'CLAUDE.md': 'keep_local' })).toEqual({ overwriteDivergent: false, strategies: { 'AGENTS.md': 'backup_local', 'CLAUDE.md': 'keep_local' } });
  });

  // Fault: an overwrite named no local file, so the restore could not tell a save made after the
  // preview from the text the user chose to replace.
  it('names the local file the preview showed for each item that says, none where it found none', () => {
    const shown = previewOf([
      { relativePath: 'AGENTS.md', sizeBytes: 1, status: 'divergent', localHash: 'a1'.repeat(32) },
      { relativePath: 'new.md', sizeBytes: 1, status: 'new', localHash: null },
      { relativePath: 'same.md', sizeBytes: 1, status: 'identical' },
    ]);
    expect(buildRestoreOptions(shown, { 'AGENTS.md': 'overwrite' })).toEqual({
      overwriteDivergent: false,
      strategies: { 'AGENTS.md': 'overwrite' },
      localHashes: { 'AGENTS.md': 'a1'.repeat(32), 'new.md': null },
    });
  });
});

describe('RestoreContextDialog', () => {
  it('shows the four stat cards, the divergence warning and one row per file', async () => {
    FakeBridge.install().respond('preview_project_restore', TWO_DIVERGENT);
    renderDialog();
    await screen.findByText('Divergent (Collision)');
    expect(document.querySelector('.mq-restore__subtitle')).toHaveTextContent('Project: docs (github.com/me/docs)');
    expect(screen.getByText('Total Cloud Files').nextSibling).toHaveTextContent('4');
    expect(screen.getByText('New to Local').nextSibling).toHaveTextContent('+1');
    expect(screen.getByText('Local Files Diverged:').parentElement).toHaveTextContent(
      'Local Files Diverged: 2 file(s) exist locally with different content. Choose how each file should be handled to prevent silent data loss.',
    );
    const rows = screen.getAllByRole('row').slice(1);
    expect(rows.map((row) => row.textContent)).toEqual([
      expect.stringContaining('AGENTS.md1.5 KiB Divergent'),
      expect.stringContaining('CLAUDE.md512 B Divergent'),
      'new.md2.0 KiBNewWill Download',
      'same.md0 BIdenticalUp to date',
    ]);
    expect(screen.getByRole('combobox', { name: 'Action for AGENTS.md' })).toHaveValue('backup_local');
  });

  it('sends overwrite for the file the user changed and a backup for the other', async () => {
    const bridge = FakeBridge.install().respond('preview_project_restore', TWO_DIVERGENT).respond('execute_project_restore', RESULT);
    const view = renderDialog();
    fireEvent.change(await screen.findByRole('combobox', { name: 'Action for CLAUDE.md' }), { target: { value: 'overwrite' } });
    fireEvent.click(restoreButton());
    await waitFor(() => expect(view.onClose).toHaveBeenCalled());
    expect(sentOptions(bridge)).toEqual([{ overwriteDivergent: false, strategies: { 'AGENTS.md': 'backup_local', 'CLAUDE.md': 'overwrite' } }]);
    expect(view.onRestoreComplete).toHaveBeenCalledWith(RESULT);
    expect(view.onRestoreComplete.mock.invocationCallOrder[0]).toBeLessThan(view.onClose.mock.invocationCallOrder[0]);
  });

  it('hides the collision card and sends no strategies without divergent files', async () => {
    const bridge = FakeBridge.install()
      .respond('preview_project_restore', previewOf([{ relativePath: 'new.md', sizeBytes: 10, status: 'new' }]))
      .respond('execute_project_restore', RESULT);
    renderDialog();
    await screen.findByText('Will Download');
    expect(screen.queryByText('Divergent (Collision)')).toBeNull();
    expect(screen.queryByText('Local Files Diverged:')).toBeNull();
    fireEvent.click(restoreButton());
    await waitFor(() => expect(sentOptions(bridge)).toEqual([{ overwriteDivergent: false }]));
  });

  it('takes a sync too long to wait for as nothing restored: it says why, stays open and reports no completion', async () => {
    const busy = { projectId: 'p1', status: 'already_syncing', message: 'The sync running for this project did not finish in time, so nothing was changed. Try again once it has finished.', committedFiles: [], deletedFiles: [], conflicts: [], operationsCount: 0, newRemoteVersion: null };
    FakeBridge.install().respond('preview_project_restore', TWO_DIVERGENT).respond('execute_project_restore', busy);
    const view = renderDialog();
    await clickWhenEnabled('button', { name: 'Restore Context Now' });
    const banner = await screen.findByText(busy.message);
    expect(banner.closest('[role="alert"]')).not.toBeNull();
    expect(view.onClose).not.toHaveBeenCalled();
    expect(view.onRestoreComplete).not.toHaveBeenCalled();
  });

  it('keeps "Restore Context Now" disabled for an empty store', async () => {
    FakeBridge.install().respond('preview_project_restore', previewOf([]));
    renderDialog();
    await screen.findByText('Total Cloud Files');
    expect(restoreButton()).toBeDisabled();
  });

  it.each([
    ['a failed preview', 'preview_project_restore', { code: 'PROVIDER_ERROR', message: 'manifest unreadable' }, 'manifest unreadable'],
    ['an empty preview failure', 'preview_project_restore', null, 'Failed to load restore preview from storage provider'],
    ['a failed restore', 'execute_project_restore', { code: 'IO_ERROR', message: 'disk full' }, 'disk full'],
    ['an empty restore failure', 'execute_project_restore', '', 'Failed to restore context files'],
  ])('shows %s under "Error:" and stays open', async (_, command, failure, text) => {
    const bridge = FakeBridge.install().respond('preview_project_restore', TWO_DIVERGENT).fail(command, failure);
    const view = renderDialog();
    if (command === 'execute_project_restore') await clickWhenEnabled('button', { name: 'Restore Context Now' });
    const banner = await screen.findByText(text);
    expect(banner.closest('[role="alert"]')).toHaveTextContent(`Error: ${text}`);
    expect(view.onClose).not.toHaveBeenCalled();
    expect(bridge.callsNamed('execute_project_restore').length).toBe(command === 'execute_project_restore' ? 1 : 0);
  });

  it('reads the preview on every opening and drops an answer that arrives after closing', async () => {
    let answer!: (preview: RestorePreview) => void;
    const bridge = FakeBridge.install().respond('preview_project_restore', () => new Promise((resolve) => (answer = resolve)));
    const view = renderDialog();
    expect(screen.getByText('Fetching cloud context manifest and comparing local files...')).toBeInTheDocument();
    const late = answer;
    view.rerenderWith({ isOpen: false });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    view.rerenderWith({ isOpen: true });
    await screen.findByRole('dialog');
    await act(async () => late(TWO_DIVERGENT));
    await flushAsync();
    expect(screen.queryByText('AGENTS.md')).toBeNull();
    await act(async () => answer(previewOf([{ relativePath: 'fresh.md', sizeBytes: 1, status: 'new' }])));
    expect(await screen.findByText('fresh.md')).toBeInTheDocument();
    expect(bridge.callsNamed('preview_project_restore')).toHaveLength(2);
  });
});
