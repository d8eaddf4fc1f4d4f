import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { Profiler } from 'react';
import { describe, expect, it, vi } from 'vitest';
import type { CanonicalFileState, CommitResult, Project, SyncPlan } from '../../api/types';
import { AuthProvider } from '../../state/AuthProvider';
import { SyncStateProvider } from '../../state/SyncStateProvider';
import { ExplorerBackend } from '../../test/explorerBackend';
import { renderUi, settle } from '../../test/kit';
import { conflictDiffRecord } from '../../test/records';
import { ReviewDialogsProvider, type ConflictDialogProps, type IncomingDialogProps, type RestoreDialogProps, type ReviewDialogs } from '../reviewDialogs/ReviewDialogSlots';
import { ContextExplorerView } from './ContextExplorerView';

const PROJECT: Project = {
  id: 'p1',
  name: 'docs',
  canonicalIdentity: 'github.com/me/docs',
  localPath: '/work/project',
  storageConnectionId: 'c1',
  syncPolicy: { type: 'manual' },
  syncEnabled: true,
  pausedUntil: null,
  remoteIngestPolicy: 'prompt_always',
  createdAt: '2026-01-01T00:00:00Z',
  updatedAt: '2026-01-01T00:00:00Z',
};

const FILES = { 'AGENTS.md': '# Agents\nbuild first', '.cursor/rules/style.mdc': 'style rule', 'notes/todo.md': 'todo' };

const ConflictProbe = vi.fn((props: ConflictDialogProps) =>
  props.open ? (
    <div role="dialog" aria-label="conflict probe">
      start {props.initialPath}
    </div>
  ) : null,
);
const IncomingProbe = vi.fn((props: IncomingDialogProps) =>
  props.open ? (
    <div role="dialog" aria-label="incoming probe">
      {props.items.map((item) => item.relativePath).join(',')}
    </div>
  ) : null,
);

/** A stand-in dialog named `label` whose one button, `action`, does what the user's choice in it would. */
function actingProbe<P extends { open: boolean }>(label: string, action: string, act: (props: P) => void) {
  return (props: P) =>
    props.open ? (
      <div role="dialog" aria-label={label}>
        <button type="button" onClick={() => act(props)}>
          {action}
        </button>
      </div>
    ) : null;
}

interface ShowOptions {
  project?: Partial<Project>;
  auth?: boolean;
  onBack?: () => void;
  onRender?: () => void;
  /** Stand-ins of the review dialogs; by default probes that show what they were given. */
  dialogs?: Partial<ReviewDialogs>;
}

async function show(_backend: ExplorerBackend, { project = {}, auth = false, onBack = () => undefined, onRender, dialogs }: ShowOptions = {}) {
  const view = (
    <ContextExplorerView project={{ ...PROJECT, ...project }} onBackToProjects={onBack} onSelectProject={() => undefined} onNavigateToStorage={() => undefined} />
  );
  const profiled = onRender ? (
    <Profiler id="explorer" onRender={onRender}>
      {view}
    </Profiler>
  ) : (
    view
  );
  const tree = (
    <SyncStateProvider>
      <ReviewDialogsProvider dialogs={dialogs ?? { ConflictResolutionDialog: ConflictProbe, IncomingChangesDialog: IncomingProbe }}>{profiled}</ReviewDialogsProvider>
    </SyncStateProvider>
  );
  renderUi(auth ? <AuthProvider>{tree}</AuthProvider> : tree);
  await settle();
}

const viewerName = () => within(screen.getByRole('region', { name: 'File viewer' })).queryByRole('heading', { level: 2 })?.textContent ?? null;
const treeItem = (name: string) => within(screen.getByRole('tree', { name: 'Context files' })).getByText(name).closest('[role="treeitem"]') as HTMLElement;
const editor = () => screen.getByRole('textbox', { name: 'File contents' });

async function liveCheck() {
  await act(async () => {
    window.dispatchEvent(new Event('focus'));
  });
  await settle();
}

async function startEditing(text: string) {
  fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
  fireEvent.change(editor(), { target: { value: text } });
  expect(screen.getByText('● Unsaved Changes')).toBeInTheDocument();
}

describe('explorer: scanning and the live check', () => {
  // Fault: a scan that failed was only logged, and the tree said the project held no context files.
  it('says why when the scan fails, never that the project holds no files', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const backend = new ExplorerBackend(FILES);
    const why = "Cannot read the project folder '/work/project': permission denied";
    backend.bridge.respond('scan_project_context', () => Promise.reject({ code: 'IO_ERROR', message: why }));
    await show(backend);
    expect(screen.getByText(why).closest('[role="alert"]')).toHaveClass('mq-alert--error');
    expect(screen.queryByText('No AI context files detected in project.')).toBeNull();
    expect(screen.getByText("The project's context files could not be scanned.")).toBeInTheDocument();
  });

  it('selects the first file and opens every folder of the first scan', async () => {
    const backend = new ExplorerBackend(FILES);
    await show(backend);
    expect(viewerName()).toBe('AGENTS.md');
    expect(screen.getByText('3 files')).toBeInTheDocument();
    expect(treeItem('style.mdc')).toBeVisible();
    expect(treeItem('todo.md')).toBeVisible();
  });

  // Fault: a binary file first in the scan was opened, showing "Unsupported Format", also after a restore.
  it('selects the first file it can show as text, on opening and after a restore', async () => {
    const backend = new ExplorerBackend({ 'assets/logo.png': 'PNG', ...FILES });
    backend.binary.add('assets/logo.png');
    const Restoring = actingProbe<RestoreDialogProps>('restore probe', 'restore', (props) => {
      props.onRestoreComplete({ projectId: 'p1', status: 'success', restoredFiles: [], skippedFiles: [], backedUpFiles: [], message: 'Restored' });
      props.onClose();
    });
    await show(backend, { dialogs: { RestoreContextDialog: Restoring } });
    expect(viewerName()).toBe('AGENTS.md');
    fireEvent.click(treeItem('logo.png'));
    await settle();
    expect(viewerName()).toBe('logo.png');
    fireEvent.click(screen.getByRole('button', { name: 'Restore Context' }));
    fireEvent.click(within(screen.getByRole('dialog', { name: 'restore probe' })).getByRole('button', { name: 'restore' }));
    await settle();
    expect(viewerName()).toBe('AGENTS.md');
  });

  it('takes the focus from the body onto the selected file, and onto the text once Edit is chosen', async () => {
    const backend = new ExplorerBackend(FILES);
    await show(backend);
    expect(treeItem('AGENTS.md')).toHaveFocus();
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    expect(editor()).toHaveFocus();
    cleanup();

    // Focus the user has put somewhere before the first scan answered stays there.
    const elsewhere = document.body.appendChild(document.createElement('input'));
    elsewhere.focus();
    await show(new ExplorerBackend(FILES));
    expect(elsewhere).toHaveFocus();
    elsewhere.remove();
  });

  it('keeps the open file and its unsaved text when another file appears, and opens the new file\'s folders', async () => {
    const backend = new ExplorerBackend(FILES);
    await show(backend);
    await startEditing('my unsaved words');
    backend.put('skills/deep/new.md', 'new');
    await liveCheck();
    expect(viewerName()).toBe('AGENTS.md');
    expect(editor()).toHaveValue('my unsaved words');
    expect(treeItem('new.md')).toBeVisible();
    expect(screen.getByText('4 files')).toBeInTheDocument();
  });

  it.each([
    ['removed', (backend: ExplorerBackend) => backend.disk.delete('AGENTS.md'), 'This file was removed on disk'],
    ['changed', (backend: ExplorerBackend) => backend.put('AGENTS.md', 'someone else wrote this'), 'This file was changed on disk'],
  ])('keeps unsaved text and says so when the open file is %s on disk', async (_, change, notice) => {
    const backend = new ExplorerBackend(FILES);
    await show(backend);
    await startEditing('my unsaved words');
    change(backend);
    await liveCheck();
    expect(viewerName()).toBe('AGENTS.md');
    expect(editor()).toHaveValue('my unsaved words');
    expect(screen.getByText(new RegExp(notice))).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await settle();
    // A file written by someone else is never saved over without the user's say.
    const asked = screen.queryByRole('dialog', { name: 'This file changed on disk since you opened it' });
    expect(asked !== null).toBe(notice.includes('changed'));
    if (asked) {
      fireEvent.click(within(asked).getByRole('button', { name: 'Overwrite' }));
      await settle();
    }
    expect(backend.disk.get('AGENTS.md')?.content).toBe('my unsaved words');
    expect(screen.queryByText(new RegExp(notice))).toBeNull();
  });

  it('selects the first file when the open, unedited file disappears, and re-reads it when it changes', async () => {
    const backend = new ExplorerBackend(FILES);
    await show(backend);
    fireEvent.click(treeItem('todo.md'));
    await settle();
    backend.put('notes/todo.md', 'todo, revised');
    await liveCheck();
    expect(screen.getByText('todo, revised')).toBeInTheDocument();
    backend.disk.delete('notes/todo.md');
    await liveCheck();
    expect(viewerName()).toBe('AGENTS.md');
  });

  it('re-reads nothing while the scan is unchanged', async () => {
    const backend = new ExplorerBackend(FILES);
    await show(backend);
    const reads = backend.calls('read_project_context_file').length;
    await liveCheck();
    await liveCheck();
    expect(backend.calls('scan_project_context').length).toBeGreaterThanOrEqual(3);
    expect(backend.calls('read_project_context_file')).toHaveLength(reads);
  });

  it('names a link the scan left out once one appears, and forgets it once it is gone', async () => {
    const backend = new ExplorerBackend(FILES);
    await show(backend);
    expect(screen.queryByText(/left out/)).toBeNull();
    backend.links = ['.cursor/rules/shared.mdc'];
    await liveCheck();
    expect(screen.getByText('1 link left out')).toBeInTheDocument();
    expect(screen.getByRole('list', { name: 'Links left out' })).toHaveTextContent('.cursor/rules/shared.mdc');
    backend.links = [];
    fireEvent.click(screen.getByRole('button', { name: 'Rescan' }));
    await settle();
    expect(screen.queryByText(/left out/)).toBeNull();
  });

  it('re-renders nothing for a live check over 2,000 unchanged files', async () => {
    const files = Object.fromEntries(Array.from({ length: 2000 }, (_, i) => [`area-${i % 40}/group-${i % 7}/file-${i}.md`, `content ${i}`]));
    const backend = new ExplorerBackend(files);
    let commits = 0;
    await show(backend, { onRender: () => (commits += 1) });
    await waitFor(() => expect(screen.getByText('2000 files')).toBeInTheDocument());
    await settle();
    const scans = backend.calls('scan_project_context').length;
    commits = 0;
    await liveCheck();
    await act(async () => {
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await settle();
    expect(backend.calls('scan_project_context').length).toBeGreaterThan(scans);
    expect(commits).toBe(0);

    // The same check does render once something changed, so the count above means something.
    backend.put('area-0/extra.md', 'extra');
    await liveCheck();
    expect(commits).toBeGreaterThan(0);
  }, 60_000);

  it('shows the answer of the file chosen last when an earlier read answers later', async () => {
    const backend = new ExplorerBackend(FILES);
    await show(backend);
    let releaseStyle: () => void = () => undefined;
    backend.readGate = (path) => (path.endsWith('style.mdc') ? new Promise((resolve) => (releaseStyle = resolve)) : Promise.resolve());
    fireEvent.click(treeItem('style.mdc'));
    fireEvent.click(treeItem('todo.md'));
    await settle();
    releaseStyle();
    await settle();
    expect(viewerName()).toBe('todo.md');
    expect(screen.getByText('todo')).toBeInTheDocument();
    expect(screen.queryByText('style rule')).toBeNull();
  });
});

describe('explorer: editing', () => {
  it('saves with Ctrl+S and takes the saved hash, so the next live check re-reads nothing', async () => {
    const backend = new ExplorerBackend(FILES);
    await show(backend);
    await startEditing('# Agents\nbuild first, test second');
    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    await settle();
    expect(backend.calls('write_project_context_file')[0].args).toEqual({
      projectId: 'p1',
      relativePath: 'AGENTS.md',
      content: '# Agents\nbuild first, test second',
      expectedHash: expect.any(String),
    });
    expect(screen.queryByText('● Unsaved Changes')).toBeNull();
    const reads = backend.calls('read_project_context_file').length;
    await liveCheck();
    expect(backend.calls('read_project_context_file')).toHaveLength(reads);
  });

  it('keeps text typed while a save is on its way, still unsaved', async () => {
    const backend = new ExplorerBackend(FILES);
    await show(backend);
    let finish: () => void = () => undefined;
    backend.writeGate = new Promise((resolve) => (finish = resolve));
    await startEditing('first');
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    fireEvent.change(editor(), { target: { value: 'first and more' } });
    finish();
    await settle();
    expect(backend.disk.get('AGENTS.md')?.content).toBe('first');
    expect(editor()).toHaveValue('first and more');
    expect(screen.getByText('● Unsaved Changes')).toBeInTheDocument();
  });

  it('asks before leaving unsaved text: keep editing, discard, or save first', async () => {
    const backend = new ExplorerBackend(FILES);
    await show(backend);
    await startEditing('draft');
    fireEvent.click(treeItem('todo.md'));
    let dialog = screen.getByRole('dialog', { name: 'Unsaved Changes' });
    expect(dialog).toHaveTextContent('You have unsaved changes in AGENTS.md.');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Keep Editing' }));
    expect(editor()).toHaveValue('draft');

    fireEvent.click(treeItem('todo.md'));
    dialog = screen.getByRole('dialog', { name: 'Unsaved Changes' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save Changes' }));
    await settle();
    expect(backend.disk.get('AGENTS.md')?.content).toBe('draft');
    expect(viewerName()).toBe('todo.md');
  });

  it('keeps the text and stays put when saving from the dialog fails', async () => {
    const backend = new ExplorerBackend(FILES);
    backend.bridge.fail('write_project_context_file', { code: 'IO_ERROR', message: 'Disk full' });
    await show(backend);
    await startEditing('draft');
    fireEvent.click(treeItem('todo.md'));
    fireEvent.click(within(screen.getByRole('dialog', { name: 'Unsaved Changes' })).getByRole('button', { name: 'Save Changes' }));
    await settle();
    expect(screen.getByText('Disk full')).toBeInTheDocument();
    expect(viewerName()).toBe('AGENTS.md');
    expect(editor()).toHaveValue('draft');
  });

  it('rescans keeping the file, or after discarding from the dialog selects the first file', async () => {
    const backend = new ExplorerBackend(FILES);
    await show(backend);
    fireEvent.click(treeItem('todo.md'));
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Rescan' }));
    await settle();
    expect(viewerName()).toBe('todo.md');
    await startEditing('draft');
    fireEvent.click(screen.getByRole('button', { name: 'Rescan' }));
    fireEvent.click(within(screen.getByRole('dialog', { name: 'Unsaved Changes' })).getByRole('button', { name: 'Discard Changes' }));
    await settle();
    expect(viewerName()).toBe('AGENTS.md');
  });

  it('goes back to the projects only after the unsaved question', async () => {
    const backend = new ExplorerBackend(FILES);
    const onBack = vi.fn();
    await show(backend, { onBack });
    await startEditing('draft');
    fireEvent.click(screen.getByRole('button', { name: 'Projects' }));
    expect(onBack).not.toHaveBeenCalled();
    fireEvent.click(within(screen.getByRole('dialog', { name: 'Unsaved Changes' })).getByRole('button', { name: 'Discard Changes' }));
    expect(onBack).toHaveBeenCalled();
  });
});

describe('explorer: a file changed on disk since it was opened', () => {
  const changedDialog = () => screen.getByRole('dialog', { name: 'This file changed on disk since you opened it' });

  async function saveOverTheirs(backend: ExplorerBackend) {
    await show(backend);
    await startEditing('mine');
    backend.put('AGENTS.md', 'theirs');
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await settle();
  }

  it('refuses the save, keeps both texts and asks what to do', async () => {
    const backend = new ExplorerBackend(FILES);
    const opened = backend.content('AGENTS.md')?.contentHash;
    await saveOverTheirs(backend);
    expect(backend.calls('write_project_context_file')[0].args).toMatchObject({ relativePath: 'AGENTS.md', expectedHash: opened });
    expect(changedDialog()).toBeInTheDocument();
    expect(backend.disk.get('AGENTS.md')?.content).toBe('theirs');
    expect(editor()).toHaveValue('mine');
    expect(screen.getByText('● Unsaved Changes')).toBeInTheDocument();
  });

  it.each([
    ['Reload', 'theirs', undefined, 'AGENTS.md', 'theirs'],
    ['Save as a copy', 'theirs', 'mine', 'AGENTS.my-copy.md', 'mine'],
    ['Overwrite', 'mine', undefined, 'AGENTS.md', 'mine'],
  ])('%s: the file holds %s, the copy %s, the viewer shows %s with %s', async (answer, onDisk, copy, viewed, shown) => {
    const backend = new ExplorerBackend(FILES);
    await saveOverTheirs(backend);
    fireEvent.click(within(changedDialog()).getByRole('button', { name: answer }));
    await settle();
    expect(screen.queryByRole('dialog', { name: 'This file changed on disk since you opened it' })).toBeNull();
    expect(backend.disk.get('AGENTS.md')?.content).toBe(onDisk);
    expect(backend.disk.get('AGENTS.my-copy.md')?.content).toBe(copy);
    // The copy is written as a conflict copy of the file, which the backend records as one.
    if (copy) expect(backend.calls('write_project_context_file').at(-1)?.args).toMatchObject({ relativePath: 'AGENTS.my-copy.md', copyOf: 'AGENTS.md' });
    expect(viewerName()).toBe(viewed);
    expect(screen.getByRole('region', { name: 'File viewer' })).toHaveTextContent(shown);
    expect(screen.queryByText('● Unsaved Changes')).toBeNull();
  });

  it('deletes only the copy the user was looking at', async () => {
    const backend = new ExplorerBackend(FILES);
    await show(backend);
    backend.put('AGENTS.md', 'theirs');
    fireEvent.click(screen.getByRole('button', { name: 'Delete from Project' }));
    fireEvent.click(within(screen.getByRole('dialog', { name: 'Permanently Delete File' })).getByRole('button', { name: 'Delete Permanently' }));
    await settle();
    expect(backend.disk.get('AGENTS.md')?.content).toBe('theirs');
    expect(screen.getByText('This file changed on disk since you opened it')).toBeInTheDocument();
  });
});

describe('explorer: untrack and delete', () => {
  it('leaves nothing selected after deleting the open file', async () => {
    const backend = new ExplorerBackend(FILES);
    await show(backend);
    fireEvent.click(treeItem('todo.md'));
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Delete from Project' }));
    const dialog = screen.getByRole('dialog', { name: 'Permanently Delete File' });
    expect(dialog).toHaveTextContent('/work/project/notes/todo.md');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Delete Permanently' }));
    await settle();
    expect(backend.calls('delete_project_context_file')[0].args).toEqual({
      projectId: 'p1',
      relativePath: 'notes/todo.md',
      confirmed: true,
      expectedHash: expect.any(String),
    });
    expect(screen.getByText('Select a context file')).toBeInTheDocument();
    expect(screen.getByText('2 files')).toBeInTheDocument();
  });

  it('selects the first file after untracking the open one', async () => {
    const backend = new ExplorerBackend(FILES);
    await show(backend);
    fireEvent.click(treeItem('todo.md'));
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Remove from Marrowquill' }));
    fireEvent.click(within(screen.getByRole('dialog', { name: 'Remove from Marrowquill' })).getByRole('button', { name: 'Remove from Marrowquill' }));
    await settle();
    expect(viewerName()).toBe('AGENTS.md');
  });

  it('keeps the confirmation open with the error when deleting fails', async () => {
    const backend = new ExplorerBackend(FILES);
    backend.bridge.fail('delete_project_context_file', { code: 'IO_ERROR', message: '' });
    await show(backend);
    fireEvent.click(screen.getByRole('button', { name: 'Delete from Project' }));
    fireEvent.click(screen.getByRole('button', { name: 'Delete Permanently' }));
    await settle();
    expect(screen.getByText('Failed to delete file from disk')).toBeInTheDocument();
    expect(screen.getByRole('dialog', { name: 'Permanently Delete File' })).toBeInTheDocument();
  });
});

describe('explorer: header and synchronisation', () => {
  it('shows a sync interval that is not among the options by its value', async () => {
    const backend = new ExplorerBackend(FILES, { type: 'interval', seconds: 600 });
    await show(backend);
    expect(screen.getByRole('combobox', { name: 'Sync policy' })).toHaveValue('interval:600');
  });

  it('says a folder too large to watch is not watched, and shows no policy of its own as running', async () => {
    const said = 'The folder holds more than 200,000 folders and files: too large to watch, so it is synced on demand only';
    const backend = new ExplorerBackend(FILES, { type: 'immediate' });
    backend.bridge.respond('get_canonical_sync_state', (args: Record<string, unknown>) => ({ projectId: args.projectId, overallStatus: 'synced', items: [], pendingPushCount: 0, pendingPullCount: 0, conflictCount: 0, tooLargeToWatch: said }));
    await show(backend, { project: { syncPolicy: { type: 'immediate' } } });
    expect(screen.getByText('Not Watched:').closest('[role="alert"]')).toHaveTextContent(`${said}. Synchronize it with Sync to Remote and Sync from Remote.`);
    const policy = screen.getByRole('combobox', { name: 'Sync policy' });
    expect(policy).toHaveValue('on_demand');
    expect(policy).toHaveDisplayValue('Policy: On Demand Only');
    expect(policy).toBeDisabled();
    expect(policy).toHaveAttribute('title', said);
    expect(screen.getByRole('button', { name: 'Sync to Remote' })).toBeEnabled();
  });

  it.each<[string, number | null, string]>([
    ['Pause for 1 hour', 3600, 'Synchronization paused for 60 minutes'],
    ['Pause for 15 minutes', 900, 'Synchronization paused for 15 minutes'],
    ['Pause until manually resumed', null, 'Synchronization paused until manually resumed'],
  ])('%s pauses with %j and says so, the focus on the resume button where the menu was', async (choice, seconds, text) => {
    const backend = new ExplorerBackend(FILES);
    await show(backend);
    fireEvent.click(screen.getByRole('button', { name: 'Pause Sync ▾' }));
    fireEvent.click(screen.getByRole('menuitem', { name: choice }));
    await settle();
    expect(backend.calls('pause_project_sync')[0].args).toEqual({ projectId: 'p1', durationSeconds: seconds });
    expect(screen.getByText(text)).toBeInTheDocument();
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toHaveTextContent(/^Resume Sync$/);
    expect(document.activeElement).toHaveAttribute('title', 'Resume synchronization');
  });

  // The header's button and the paused banner's link resume alike; the pause menu comes back.
  it.each(['the header', 'the banner'])('resuming from %s puts the focus on the pause menu button', async (where) => {
    const backend = new ExplorerBackend(FILES);
    backend.status = { ...backend.status, isPaused: true };
    await show(backend);
    const chosen = screen.getAllByRole('button', { name: 'Resume Sync' }).find((button) => button.hasAttribute('title') === (where === 'the header')) as HTMLElement;
    chosen.focus();
    fireEvent.click(chosen);
    await settle();
    expect(screen.getByText('Synchronization resumed')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Pause Sync ▾' })).toHaveFocus();
  });

  it('a pause the backend refuses leaves the focus on the pause menu button', async () => {
    const backend = new ExplorerBackend(FILES);
    backend.bridge.fail('pause_project_sync', { code: 'DATABASE_ERROR', message: 'The database is busy' });
    await show(backend);
    fireEvent.click(screen.getByRole('button', { name: 'Pause Sync ▾' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Pause for 1 hour' }));
    await settle();
    expect(screen.getByText('The database is busy')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Pause Sync ▾' })).toHaveFocus();
  });

  it('moves through the pause menu by keyboard: arrows wrap, Home and End, Escape back to its button', async () => {
    const backend = new ExplorerBackend(FILES);
    await show(backend);
    const trigger = screen.getByRole('button', { name: 'Pause Sync ▾' });
    const key = (name: string) => fireEvent.keyDown(document.activeElement as Element, { key: name });
    const focusedChoice = () => document.activeElement?.textContent;
    trigger.focus();
    key('ArrowDown');
    expect(focusedChoice()).toBe('Pause for 15 minutes');
    const steps: Array<[string, string]> = [
      ['ArrowDown', 'Pause for 1 hour'],
      ['ArrowDown', 'Pause until manually resumed'],
      ['ArrowDown', 'Pause for 15 minutes'],
      ['ArrowUp', 'Pause until manually resumed'],
      ['Home', 'Pause for 15 minutes'],
      ['End', 'Pause until manually resumed'],
    ];
    for (const [name, choice] of steps) {
      key(name);
      expect(focusedChoice(), name).toBe(choice);
    }
    key('Escape');
    expect(screen.queryByRole('menu')).toBeNull();
    expect(trigger).toHaveFocus();

    // Up on the button opens the menu at its last choice; a click opens it at its first.
    key('ArrowUp');
    expect(focusedChoice()).toBe('Pause until manually resumed');
    fireEvent.click(document.activeElement as Element);
    await settle();
    expect(backend.calls('pause_project_sync')[0].args).toEqual({ projectId: 'p1', durationSeconds: null });
  });

  it('opens the pause menu by a click with the focus on its first choice, and Tab closes it', async () => {
    await show(new ExplorerBackend(FILES));
    const trigger = screen.getByRole('button', { name: 'Pause Sync ▾' });
    fireEvent.click(trigger);
    expect(screen.getByRole('menuitem', { name: 'Pause for 15 minutes' })).toHaveFocus();
    fireEvent.keyDown(document.activeElement as Element, { key: 'Tab' });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(trigger).toHaveFocus();
  });

  it.each<[number | null, string]>([
    [null, 'Paused until manually resumed.'],
    [0, 'Paused until manually resumed.'],
    [-3, 'Paused until manually resumed.'],
    [125, 'Paused with ~3 minute(s) remaining.'],
  ])('a pause with %j seconds left reads %s, and sync is off', async (remaining, text) => {
    const backend = new ExplorerBackend(FILES);
    backend.status = { ...backend.status, isPaused: true, remainingPauseSeconds: remaining };
    await show(backend);
    expect(screen.getByText(new RegExp(text.replace(/[.~()]/g, '\\$&')))).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Sync to Remote' })).toBeDisabled();
    expect(screen.getAllByRole('button', { name: 'Resume Sync' })).toHaveLength(2);
  });

  const result = (fields: Partial<CommitResult>): Partial<CommitResult> => ({ status: 'success', committedFiles: [], conflicts: [], message: 'Pushed', ...fields });

  const DELETION_HALT = "Sync halted for 'docs': 12 deletion(s) exceed the limit of 10 without confirmation (awaiting user review)";
  const LEFT_OUT = 'Successfully synced: 1 file uploaded. 1 file not synced: big.md is 12.0 MiB (limit 5 MiB)';

  // Only a run that did everything it says shows as a success; the rest warn, without a tick.
  it.each<[string, Partial<CommitResult>, [string, 'success' | 'warning'] | null, string | null]>([
    ['a finished run', result({ message: 'Successfully synced: 1 file uploaded' }), ['✓ Successfully synced: 1 file uploaded', 'success'], null],
    ['a conflict with files opens the conflict dialog', result({ status: 'conflict', conflicts: [{ relativePath: 'AGENTS.md' }, { relativePath: 'b.md' }] }), ['⚡ Remote conflict detected on 2 file(s). Resolution required.', 'warning'], 'conflict probe'],
    ['a conflict without files is a plain result', result({ status: 'conflict', message: 'Nothing to resolve' }), ['✓ Nothing to resolve', 'success'], null],
    [
      'an already running sync',
      result({ status: 'already_syncing', message: 'Synchronization already in progress for this project' }),
      ['A synchronization of this project was already running, so this one did not start; try again once it has finished.', 'warning'],
      null,
    ],
    ['a halt for too many deletions', result({ message: DELETION_HALT }), [DELETION_HALT, 'warning'], null],
    ['a run that left a file out', result({ message: LEFT_OUT, skippedFiles: [{ relativePath: 'big.md', reason: 'too_large', sizeBytes: 12582912, message: 'big.md is 12.0 MiB (limit 5 MiB)' }] }), [LEFT_OUT, 'warning'], null],
    [
      'a run that left a file out without a sentence names the reason in words',
      result({ status: 'warning', message: '', skippedFiles: [{ relativePath: 'Agents.md', reason: 'name_clash', sizeBytes: null, message: '' }] }),
      ["1 file not synced: Agents.md: its name differs from another file's only in letter case, which one side holds as one file; rename one of them", 'warning'],
      null,
    ],
    ['changes awaiting review open the review', result({ committedFiles: ['AGENTS.md'], message: '1 change awaiting user review' }), null, 'incoming probe'],
  ])('%s', async (_, answer, notice, dialog) => {
    const backend = new ExplorerBackend(FILES);
    backend.syncResult = { ...backend.syncResult, ...answer };
    await show(backend);
    fireEvent.click(screen.getByRole('button', { name: 'Sync to Remote' }));
    await settle();
    expect(backend.calls('sync_project_to_remote')[0].args).toEqual({ projectId: 'p1', customCommitMsg: 'manual_sync' });
    if (notice !== null) expect(screen.getByText(notice[0]).closest('[role="alert"]')).toHaveClass(`mq-alert--${notice[1]}`);
    if (notice?.[1] === 'warning') expect(document.querySelector('.mq-alert--success')).toBeNull();
    if (dialog !== null) expect(screen.getByRole('dialog', { name: dialog })).toBeInTheDocument();
    else expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each(['apply_to_local', 'app_preview_only'])('never opens the review under the %s policy', async (policy) => {
    const backend = new ExplorerBackend(FILES);
    backend.syncResult = { ...backend.syncResult, committedFiles: ['AGENTS.md'], message: '1 change awaiting user review' };
    await show(backend, { project: { remoteIngestPolicy: policy } });
    fireEvent.click(screen.getByRole('button', { name: 'Sync from Remote' }));
    await settle();
    expect(screen.getByText('1 change awaiting user review').closest('[role="alert"]')).toHaveClass('mq-alert--warning');
    expect(screen.queryByRole('dialog', { name: 'incoming probe' })).toBeNull();
  });

  it('lets the timer of an earlier notice clear a newer one', async () => {
    vi.useFakeTimers();
    const backend = new ExplorerBackend(FILES);
    await show(backend);
    fireEvent.click(screen.getByRole('button', { name: 'Sync to Remote' }));
    await settle();
    expect(screen.getByText('✓ Sync completed successfully')).toBeInTheDocument();
    await act(async () => void (await vi.advanceTimersByTimeAsync(1000)));
    fireEvent.change(screen.getByRole('combobox', { name: 'Sync policy' }), { target: { value: 'immediate' } });
    await settle();
    expect(screen.getByText('Sync policy updated successfully')).toBeInTheDocument();
    await act(async () => void (await vi.advanceTimersByTimeAsync(3000)));
    expect(screen.queryByText('Sync policy updated successfully')).toBeNull();
  });

  it('shows only the connection panel for a cloud-only project without a storage connection', async () => {
    const backend = new ExplorerBackend(FILES);
    backend.bridge.respond('get_active_storage_connection', null);
    await show(backend, { project: { localPath: null }, auth: true });
    expect(screen.getByRole('heading', { name: 'Cloud Storage Connection Required' })).toBeInTheDocument();
    expect(screen.getByText(/This workspace \(/)).toHaveTextContent('This workspace (docs) is cloud-only.');
    expect(screen.queryByRole('tree')).toBeNull();
    expect(screen.getByRole('button', { name: 'Connect Storage' })).toBeInTheDocument();
    expect(screen.getByRole('combobox', { name: 'Sync policy' })).toBeDisabled();
  });
});

describe('explorer: copying', () => {
  it('copies another file from its tree row with that file\'s own content', async () => {
    const backend = new ExplorerBackend(FILES);
    backend.bridge.respond('get_agent_context_destinations', []);
    await show(backend);
    fireEvent.click(within(treeItem('style.mdc')).getByRole('button', { name: 'Copy' }));
    await settle();
    const dialog = screen.getByRole('dialog', { name: 'Copy to Agent Context' });
    expect(dialog).toHaveTextContent('.cursor/rules/style.mdc');
    expect(viewerName()).toBe('style.mdc');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Copy Context' }));
    await settle();
    expect(backend.bridge.callsNamed('copy_context_resource')[0].args).toMatchObject({ sourceRelativePath: '.cursor/rules/style.mdc', content: 'style rule' });
  });

  it('leaves unsaved text alone when another file is copied from its row, reading that file for the dialog', async () => {
    const backend = new ExplorerBackend(FILES);
    backend.bridge.respond('get_agent_context_destinations', []);
    await show(backend);
    await startEditing('draft');
    fireEvent.click(within(treeItem('todo.md')).getByRole('button', { name: 'Copy' }));
    await settle();
    expect(screen.queryByRole('dialog', { name: 'Unsaved Changes' })).toBeNull();
    expect(viewerName()).toBe('AGENTS.md');
    expect(editor()).toHaveValue('draft');
    const dialog = screen.getByRole('dialog', { name: 'Copy to Agent Context' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Copy Context' }));
    await settle();
    expect(backend.bridge.callsNamed('copy_context_resource')[0].args).toMatchObject({ sourceRelativePath: 'notes/todo.md', content: 'todo' });
  });
});

describe('explorer: what a finished operation reports', () => {
  const alertOf = (text: string | RegExp) => screen.getByText(text).closest('[role="alert"]');

  it('copies a folder with a tick only when every file was copied; files left out are named in a warning', async () => {
    const folderAnswer = (skippedFiles: string[]) => ({
      sourceFolder: '.cursor/rules',
      targetFolder: '.cursor/rules',
      targetProjectPath: '/code/other',
      filesCopied: 1,
      filesSkipped: skippedFiles.length,
      copiedFiles: ['.cursor/rules/style.mdc'],
      skippedFiles,
      message: 'Successfully copied 1 context files',
    });
    for (const [skipped, tone, text] of [
      [[], 'success', "✓ Successfully copied folder '.cursor/rules' (1 file) to /code/other"],
      [['.cursor/rules/old.mdc'], 'warning', /1 file was not copied: \.cursor\/rules\/old\.mdc\. A file already stood there/],
    ] as const) {
      const backend = new ExplorerBackend(FILES);
      backend.bridge.respond('list_projects', [PROJECT, { ...PROJECT, id: 'p2', name: 'other', localPath: '/code/other' }]).respond('copy_context_folder', folderAnswer([...skipped]));
      await show(backend);
      fireEvent.click(within(treeItem('.cursor')).getByRole('button', { name: 'Copy' }));
      await settle();
      fireEvent.click(screen.getByRole('button', { name: 'Copy Folder Context' }));
      await settle();
      expect(alertOf(text)).toHaveClass(`mq-alert--${tone}`);
      cleanup();
    }
  });

  // Fault: a copy into a folder no project holds read "✓ Successfully copied", though it is never tracked or synced.
  it.each([
    ['a copy a project tracks', '.agents/AGENTS.md', true, '✓ Successfully copied context to .agents/AGENTS.md', 'success'],
    ['a copy into a folder no project holds', '/elsewhere/AGENTS.md', false, 'Copied context to /elsewhere/AGENTS.md, but no registered project holds that folder, so Marrowquill does not track or sync the copy.', 'warning'],
  ] as const)('%s reads as the answer says', async (_, destinationPath, tracked, text, tone) => {
    const backend = new ExplorerBackend(FILES);
    backend.bridge
      .respond('get_agent_context_destinations', [])
      .respond('copy_context_resource', { status: 'success', sourcePath: 'AGENTS.md', destinationPath, createdFile: null, existingContent: null, message: 'Context file copied', tracked });
    await show(backend);
    fireEvent.click(screen.getByRole('button', { name: 'Copy to Agent Context' }));
    await settle();
    fireEvent.click(within(screen.getByRole('dialog', { name: 'Copy to Agent Context' })).getByRole('button', { name: 'Copy Context' }));
    await settle();
    expect(alertOf(text)).toHaveClass(`mq-alert--${tone}`);
  });

  const FAILED_RESTORE = '1 of 2 files could not be restored: AGENTS.md (the store could not deliver it). Nothing local was lost; try the restore again.';
  const BACKUP: [string, string] = ['notes/todo.md', 'notes/todo.md.bak.1766000000'];
  const BACKUP_TEXT = "The local copy of 'notes/todo.md' is kept as 'notes/todo.md.bak.1766000000'.";
  it.each<[string, string, string, Array<[string, string]>, string, 'success' | 'warning']>([
    ['a restore that brought every file back', 'success', 'Restore completed successfully', [], '✓ Restore completed successfully', 'success'],
    ['a restore that could not bring a file back', 'failed', FAILED_RESTORE, [], FAILED_RESTORE, 'warning'],
    // Fault: the notice said only "✓ Restore completed successfully", and the user was not told where their text went.
    ['a restore that moved a local copy aside', 'success', 'Restore completed successfully', [BACKUP], `✓ Restore completed successfully. ${BACKUP_TEXT}`, 'success'],
    ['a partial restore that moved a local copy aside', 'failed', FAILED_RESTORE, [BACKUP], `${FAILED_RESTORE} ${BACKUP_TEXT}`, 'warning'],
  ])('%s reads as %s', async (_, status, message, backedUpFiles, text, tone) => {
    const backend = new ExplorerBackend(FILES);
    const RestoreProbe = (props: RestoreDialogProps) =>
      props.open ? (
        <div role="dialog" aria-label="restore probe">
          <button type="button" onClick={() => props.onRestoreComplete({ projectId: 'p1', status, restoredFiles: [], skippedFiles: [], backedUpFiles, message })}>
            finish
          </button>
        </div>
      ) : null;
    renderUi(
      <SyncStateProvider>
        <ReviewDialogsProvider dialogs={{ RestoreContextDialog: RestoreProbe }}>
          <ContextExplorerView project={PROJECT} onBackToProjects={() => undefined} onSelectProject={() => undefined} onNavigateToStorage={() => undefined} />
        </ReviewDialogsProvider>
      </SyncStateProvider>,
    );
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Restore Context' }));
    fireEvent.click(within(screen.getByRole('dialog', { name: 'restore probe' })).getByRole('button', { name: 'finish' }));
    await settle();
    expect(alertOf(text)).toHaveClass(`mq-alert--${tone}`);
    expect(backend.calls('scan_project_context').length).toBeGreaterThan(0);
  });

  const LEFT_TEXT = 'Applied 0 remote preview change(s) to local disk. 1 file not synced: AGENTS.md changed on this device since the review, so it was left as it is';
  const PREVIEW_ONLY = 'Ingested 1 change(s) into App Preview Mode (local disk untouched)';
  it.each<[string, Partial<CommitResult>, string, 'success' | 'warning']>([
    ['files applied to the disk', { message: 'Applied 1 remote preview change(s) to local disk' }, '✓ Applied 1 remote preview change(s) to local disk', 'success'],
    ['a file left as it is', { message: LEFT_TEXT, skippedFiles: [{ relativePath: 'AGENTS.md', reason: 'changed_here', sizeBytes: null, message: '' }] }, LEFT_TEXT, 'warning'],
    // Fault: these read "✓ Applied remote updates to local disk", though the disk was left untouched.
    ['changes taken into App Preview Mode', { message: PREVIEW_ONLY }, `✓ ${PREVIEW_ONLY}`, 'success'],
    ['decisions to keep files in the store only', { message: 'Applied reconciliation resolutions (0 committed, 0 deleted)' }, '✓ Applied reconciliation resolutions (0 committed, 0 deleted)', 'success'],
    // Fault: a conflicted file the preview left out read as all taken in.
    ['changes taken into App Preview Mode but one in conflict', { message: PREVIEW_ONLY, conflicts: [{ relativePath: 'notes/todo.md' }] }, `${PREVIEW_ONLY}. ⚡ Remote conflict detected on 1 file(s). Resolution required.`, 'warning'],
  ])('an applied review of %s says what the answer says', async (_, answer, text, tone) => {
    const left: CommitResult = { projectId: 'p1', status: 'success', committedFiles: [], deletedFiles: [], conflicts: [], newRemoteVersion: null, operationsCount: 0, message: '', ...answer };
    const ApplyingProbe = (props: IncomingDialogProps) =>
      props.open ? (
        <div role="dialog" aria-label="incoming probe">
          <button type="button" onClick={() => props.onApplied(left)}>
            apply
          </button>
        </div>
      ) : null;
    const backend = new ExplorerBackend(FILES);
    backend.syncResult = { ...backend.syncResult, committedFiles: ['AGENTS.md'], message: '1 change awaiting user review' };
    renderUi(
      <SyncStateProvider>
        <ReviewDialogsProvider dialogs={{ ConflictResolutionDialog: ConflictProbe, IncomingChangesDialog: ApplyingProbe }}>
          <ContextExplorerView project={PROJECT} onBackToProjects={() => undefined} onSelectProject={() => undefined} onNavigateToStorage={() => undefined} />
        </ReviewDialogsProvider>
      </SyncStateProvider>,
    );
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Sync from Remote' }));
    await settle();
    fireEvent.click(within(screen.getByRole('dialog', { name: 'incoming probe' })).getByRole('button', { name: 'apply' }));
    await settle();
    expect(alertOf(text)).toHaveClass(`mq-alert--${tone}`);
  });

  it.each<[string, Partial<CommitResult>, string]>([
    ['the running sync was too long to wait for', { status: 'already_syncing', message: 'The sync running for this project did not finish in time, so nothing was changed. Try again once it has finished.' }, 'The sync running for this project did not finish in time, so nothing was changed. Try again once it has finished.'],
    ['the files changed here too', { status: 'conflict', message: 'Cannot apply remote preview: conflicts detected with local changes', conflicts: [{ relativePath: 'AGENTS.md' }] }, 'Cannot apply remote preview: conflicts detected with local changes'],
    [
      'a file changed here since the preview',
      {
        status: 'warning',
        message: 'Applied 0 remote preview change(s) to local disk. 1 file not synced: AGENTS.md changed on this device since the review, so it was left as it is',
        skippedFiles: [{ relativePath: 'AGENTS.md', reason: 'changed_here', sizeBytes: null, message: 'AGENTS.md changed on this device since the review, so it was left as it is' }],
      },
      'Applied 0 remote preview change(s) to local disk. 1 file not synced: AGENTS.md changed on this device since the review, so it was left as it is',
    ],
  ])('Apply to Local Disk warns when %s, never that it applied', async (_, answer, text) => {
    const backend = new ExplorerBackend(FILES);
    backend.bridge.respond('apply_remote_preview_to_disk', { ...backend.syncResult, ...answer });
    await show(backend, { project: { remoteIngestPolicy: 'app_preview_only' } });
    fireEvent.click(screen.getByRole('button', { name: 'Apply to Local Disk' }));
    await settle();
    expect(alertOf(text)).toHaveClass('mq-alert--warning');
    expect(screen.queryByText('✓ Applied remote preview changes to local disk')).toBeNull();
  });
});

describe('explorer: states after a review action', () => {
  const badge = () => screen.getByRole('complementary', { name: 'Context Inspector' }).querySelector('.mq-badge--status')?.textContent ?? null;

  /** The backend's state of the project: each file as the given status, with the disk's hash. */
  function stateOf(backend: ExplorerBackend, statuses: Record<string, string>) {
    backend.bridge.respond('get_canonical_sync_state', () => ({
      projectId: 'p1',
      overallStatus: Object.values(statuses).includes('conflict') ? 'conflict' : 'synced',
      items: Object.entries(statuses).map(([relativePath, status]): CanonicalFileState => {
        const hash = backend.resources().find((entry) => entry.relativePath === relativePath)?.contentHash ?? null;
        return { relativePath, status, localHash: hash, baseHash: hash, remoteHash: hash };
      }),
      pendingPushCount: 0,
      pendingPullCount: 0,
      conflictCount: Object.values(statuses).filter((status) => status === 'conflict').length,
    }));
  }

  const plan = (downloads: string[], fields: Partial<SyncPlan> = {}): SyncPlan => ({
    projectId: 'p1',
    downloads: downloads.map((relativePath) => ({ relativePath, remoteHash: `${relativePath.length}`.repeat(64).slice(0, 64), baseHash: null, remoteVersionId: 'rev-2', sizeBytes: 12 })),
    localDeletions: [],
    conflicts: [],
    ...fields,
  });

  // Fault: the badge kept what the state said before the action, "Not yet synced" even after reopening.
  it('reads the file states when the view opens', async () => {
    const backend = new ExplorerBackend(FILES);
    stateOf(backend, { 'AGENTS.md': 'synced' });
    await show(backend);
    expect(badge()).toBe('Synced');
  });

  // Fault: after resolving several conflicts the notice gave the last file's answer alone, so
  // the names the other files' text was moved to were not shown.
  // Closed part-way, the dialog named no kept copy at all.
  it.each([
    ['one after another', [/^Keep Remote/, /^Keep Remote/], ['AGENTS.md', 'notes/todo.md']],
    ['all at once', [/^Accept All Remote/], ['AGENTS.md', 'notes/todo.md']],
    ['one, then closing the dialog', [/^Keep Remote/, /^Cancel$/], ['AGENTS.md']],
  ])('names where each replaced text is kept after resolving conflicts %s', async (_, clicks, resolved) => {
    const backend = new ExplorerBackend(FILES);
    const paths = ['AGENTS.md', 'notes/todo.md'];
    backend.syncResult = { ...backend.syncResult, status: 'conflict', conflicts: paths.map((relativePath) => ({ relativePath })), message: 'Sync halted' };
    const backupOf = (path: string) => `${path}.conflict.1766000000-dev1`;
    backend.bridge
      .respond('get_conflict_diff', (args: Record<string, unknown>) => conflictDiffRecord(String(args.relativePath)))
      .respond('resolve_project_conflict', (args: Record<string, unknown>) => {
        const path = String(args.relativePath);
        return { projectId: 'p1', relativePath: path, resolvedHash: 'c'.repeat(64), choice: 'keep_remote', status: 'success', message: `Resolved by accepting remote version; this device's text is kept as '${backupOf(path)}'`, backupPath: backupOf(path) };
      });
    await show(backend, { dialogs: {} });
    fireEvent.click(screen.getByRole('button', { name: 'Sync to Remote' }));
    await settle();
    for (const name of clicks) {
      await screen.findByText(/^local /);
      fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name }));
      await settle();
    }
    expect(screen.queryByRole('dialog')).toBeNull();
    const notice = screen.getByText(/^✓ /).closest('[role="alert"]');
    for (const path of paths) {
      if (resolved.includes(path)) expect(notice).toHaveTextContent(backupOf(path));
      else expect(notice).not.toHaveTextContent(backupOf(path));
    }
  });

  // Fault: the inspector still said "Conflict" after the conflict was resolved.
  it('reads the file states again once the conflict dialog has resolved and closed', async () => {
    const backend = new ExplorerBackend(FILES);
    backend.syncResult = { ...backend.syncResult, status: 'conflict', conflicts: [{ relativePath: 'AGENTS.md' }], message: 'Sync halted' };
    stateOf(backend, { 'AGENTS.md': 'conflict' });
    const Resolving = actingProbe<ConflictDialogProps>('conflict probe', 'resolve', (props) => {
      const answer = { projectId: 'p1', relativePath: 'AGENTS.md', resolvedHash: '', choice: 'keep_local', status: 'success', message: 'Kept the local version' };
      props.onResolved(answer, [answer]);
      props.onClose();
    });
    await show(backend, { dialogs: { ConflictResolutionDialog: Resolving } });
    fireEvent.click(screen.getByRole('button', { name: 'Sync to Remote' }));
    await settle();
    expect(badge()).toBe('Conflict');
    stateOf(backend, { 'AGENTS.md': 'synced' });
    fireEvent.click(within(screen.getByRole('dialog', { name: 'conflict probe' })).getByRole('button', { name: 'resolve' }));
    await settle();
    expect(badge()).toBe('Synced');
  });

  // Fault: closed without a choice, the conflict left a notice without a way back to the dialog,
  // and the tree row said only "FILE".
  it('keeps offering a conflict left for later, marks its row, and lets it go once settled', async () => {
    const backend = new ExplorerBackend(FILES);
    backend.syncResult = { ...backend.syncResult, status: 'conflict', conflicts: [{ relativePath: 'notes/todo.md' }], message: 'Sync halted' };
    stateOf(backend, { 'notes/todo.md': 'conflict', 'AGENTS.md': 'synced' });
    const opened = vi.fn();
    const Closing = actingProbe<ConflictDialogProps>('conflict probe', 'close', (props) => {
      opened(props.initialPath, props.conflicts);
      props.onClose();
    });
    await show(backend, { dialogs: { ConflictResolutionDialog: Closing } });
    const conflictMark = (name: string) => within(treeItem(name)).queryByText('Conflict');
    fireEvent.click(screen.getByRole('button', { name: 'Sync to Remote' }));
    await settle();
    fireEvent.click(within(screen.getByRole('dialog', { name: 'conflict probe' })).getByRole('button', { name: 'close' }));
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    const notice = screen.getByText('⚡ Remote conflict detected on 1 file(s). Resolution required.').closest('[role="alert"]') as HTMLElement;
    expect(notice).toHaveClass('mq-alert--warning');
    expect(conflictMark('todo.md')).toBeInTheDocument();
    expect(conflictMark('AGENTS.md')).toBeNull();

    fireEvent.click(within(notice).getByRole('button', { name: 'Resolve…' }));
    expect(screen.getByRole('dialog', { name: 'conflict probe' })).toBeInTheDocument();
    fireEvent.click(within(screen.getByRole('dialog', { name: 'conflict probe' })).getByRole('button', { name: 'close' }));
    expect(opened.mock.calls.map(([path]) => path)).toEqual(['notes/todo.md', 'notes/todo.md']);

    // Resolved elsewhere (another window, the tray): the state says so, and the offer goes.
    stateOf(backend, { 'notes/todo.md': 'synced', 'AGENTS.md': 'synced' });
    await act(async () => backend.bridge.emit('canonical-sync-event', { eventType: 'syncCompleted', payload: { projectId: 'p1' } }));
    await settle();
    expect(screen.queryByText(/Resolution required/)).toBeNull();
    expect(conflictMark('todo.md')).toBeNull();
  });

  // Fault: files that waited in the store left the explorer saying "No AI context files detected in
  // project.", and once applied they read "Not yet synced".
  it('says how many files wait in the store, opens their review, and shows them synced once applied', async () => {
    const backend = new ExplorerBackend({});
    const waiting = ['AGENTS.md', 'CLAUDE.md', 'GEMINI.md', '.cursor/rules/style.mdc', '.github/copilot-instructions.md'];
    backend.bridge.respond('preview_project_sync', () => plan(waiting.filter((path) => !backend.disk.has(path))));
    const reviewed = vi.fn();
    const Applying = actingProbe<IncomingDialogProps>('incoming probe', 'apply', (props) => {
      reviewed(props.items);
      for (const path of waiting) backend.put(path, `from the store: ${path}`);
      stateOf(backend, Object.fromEntries(waiting.map((path) => [path, 'synced'])));
      props.onApplied(null);
      props.onClose();
    });
    await show(backend, { dialogs: { IncomingChangesDialog: Applying } });
    const notice = screen.getByText('5 files in the store wait for your review.').closest('[role="alert"]') as HTMLElement;
    expect(notice).toHaveClass('mq-alert--info');
    expect(screen.queryByText('No AI context files detected in project.')).toBeNull();
    expect(screen.getByText('No context files on this device yet: the files in the store wait for your review.')).toBeInTheDocument();

    // With no file to focus in the tree, the review that brings the files in takes the focus.
    expect(within(notice).getByRole('button', { name: 'Review Incoming Changes' })).toHaveFocus();
    fireEvent.click(within(notice).getByRole('button', { name: 'Review Incoming Changes' }));
    fireEvent.click(within(screen.getByRole('dialog', { name: 'incoming probe' })).getByRole('button', { name: 'apply' }));
    await settle();
    expect(reviewed.mock.calls[0][0].map((item: { relativePath: string }) => item.relativePath)).toEqual(waiting);
    expect(reviewed.mock.calls[0][0][0]).toMatchObject({ remoteHash: '9'.repeat(64), remoteVersionId: 'rev-2', sizeBytes: 12 });
    expect(screen.getByText('5 files')).toBeInTheDocument();
    expect(screen.queryByText(/wait for your review/)).toBeNull();
    expect(badge()).toBe('Synced');
  });

  it.each<[string, string, Partial<SyncPlan>, string | null]>([
    ['one file', 'prompt_always', {}, '1 file in the store waits for your review.'],
    ['a file and two deletions', 'prompt_always', { localDeletions: [{ relativePath: 'a.md', baseHash: null }, { relativePath: 'b.md', baseHash: null }] }, '1 file in the store and 2 deletions wait for your review.'],
    ['a conflict first', 'prompt_always', { conflicts: [{ relativePath: 'AGENTS.md' }] }, null],
    ['the store\'s changes taken as they come', 'apply_to_local', {}, null],
    ['the preview of the app only', 'app_preview_only', {}, null],
  ])('with %s under %s, the notice says so or stays away', async (_, policy, fields, text) => {
    const backend = new ExplorerBackend(FILES);
    backend.bridge.respond('preview_project_sync', plan(['rules/new.md'], fields));
    await show(backend, { project: { remoteIngestPolicy: policy } });
    if (text === null) expect(screen.queryByText(/for your review/)).toBeNull();
    else expect(screen.getByText(text)).toBeInTheDocument();
  });

  // Fault: a preview that could not read the store planned this device's changes alone, and the
  // explorer read its empty downloads as "nothing waits", saying nothing while the store failed.
  it('says the store could not be checked, never that nothing waits, and checks again when asked', async () => {
    const backend = new ExplorerBackend(FILES);
    let answer: () => Promise<unknown> = async () => plan(['CLAUDE.md']);
    backend.bridge.respond('preview_project_sync', () => answer());
    await show(backend);
    expect(screen.getByText('1 file in the store waits for your review.')).toBeInTheDocument();

    const unreadable = "The storage folder '/mnt/share/store' does not exist or is not a folder.";
    answer = async () => ({ ...plan([]), remoteReadError: { code: 'PROVIDER_ERROR', message: unreadable } });
    await act(async () => backend.bridge.emit('canonical-sync-event', { eventType: 'syncCompleted', payload: { projectId: 'p1' } }));
    await settle();
    const notice = screen.getByText('Could not check the store:').closest('[role="alert"]') as HTMLElement;
    expect(notice).toHaveClass('mq-alert--warning');
    expect(notice).toHaveTextContent(`Could not check the store: ${unreadable} Whether files there wait for your review is not known until it can be read.`);
    // What the earlier check found is not offered as if it still held.
    expect(screen.queryByText(/wait for your review\./)).toBeNull();
    expect(screen.queryByRole('button', { name: 'Review Incoming Changes' })).toBeNull();

    // A check that fails outright says so too.
    answer = async () => Promise.reject({ code: 'NETWORK_ERROR', message: 'Network unreachable' });
    fireEvent.click(within(notice).getByRole('button', { name: 'Check Again' }));
    await settle();
    expect(screen.getByText('Could not check the store:').closest('[role="alert"]')).toHaveTextContent('Network unreachable. Whether files there wait');

    answer = async () => plan([]);
    fireEvent.click(screen.getByRole('button', { name: 'Check Again' }));
    await settle();
    expect(screen.queryByText('Could not check the store:')).toBeNull();
    expect(screen.queryByText(/for your review/)).toBeNull();
  });

  it('looks again when a pass the scheduler ran has ended', async () => {
    const backend = new ExplorerBackend(FILES);
    let planned = plan([]);
    backend.bridge.respond('preview_project_sync', () => planned);
    await show(backend);
    expect(screen.queryByText(/for your review/)).toBeNull();
    planned = plan(['CLAUDE.md', 'GEMINI.md']);
    await act(async () => backend.bridge.emit('canonical-sync-event', { eventType: 'syncCompleted', payload: { projectId: 'p1' } }));
    await settle();
    expect(screen.getByText('2 files in the store wait for your review.')).toBeInTheDocument();
  });
});

describe('explorer: cloud-only workspace with a connection', () => {
  it('shows its files under the cloud-only banner, with the folder link instead of a path', async () => {
    const backend = new ExplorerBackend(FILES);
    await show(backend, { project: { localPath: null } });
    expect(screen.getByText('Cloud-Only Workspace:')).toBeInTheDocument();
    expect(screen.getByText('Cloud Only')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: '+ Connect Local Folder' })).toBeInTheDocument();
    expect(viewerName()).toBe('AGENTS.md');
  });

  it('asks before taking a folder that holds another project, and binds it only once told to', async () => {
    const backend = new ExplorerBackend(FILES);
    const other: Project = { ...PROJECT, id: 'p2', name: 'api', localPath: '/work/code/api' };
    backend.bridge
      .respond('pick_project_directory', '/work/code')
      .respond('inspect_project_folder', { localPath: '/work/code', isHome: false, holdsHome: false, entryCount: 40, entryLimit: 200_000, overEntryLimit: false, overlaps: [{ relation: 'around', project: other }] })
      .respond('bind_local_folder', { ...PROJECT, localPath: '/work/code' });
    await show(backend, { project: { localPath: null } });
    fireEvent.click(screen.getAllByRole('button', { name: '+ Connect Local Folder' })[0]);
    const question = await screen.findByRole('dialog', { name: /Track this folder\?/ });
    expect(question).toHaveTextContent('It holds the folder of the project "api" (/work/code/api), which already tracks those files.');
    expect(backend.calls('bind_local_folder')).toEqual([]);
    fireEvent.click(within(question).getByRole('button', { name: 'Track Anyway' }));
    await settle();
    expect(backend.calls('bind_local_folder').map((call) => call.args)).toEqual([{ projectId: 'p1', localPath: '/work/code' }]);
  });
});
