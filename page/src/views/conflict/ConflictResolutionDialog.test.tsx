import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { ConflictDiff } from '../../api/types';
import { conflictDiffRecord, projectRecord } from '../../test/records';
import { FakeBridge, flushAsync } from '../../test/fakeBridge';
import { NoMotion } from '../../test/noMotion';
import { ConflictResolutionDialog, type ConflictResolutionDialogProps } from './ConflictResolutionDialog';
import { buildConflictQueue, conflictReasonLabel, conflictReasonSentence } from './conflictQueue';

const PROJECT = projectRecord('p1', 'docs');

const diffOf = conflictDiffRecord;

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

/** A bridge whose diffs answer at once unless a test holds one back. */
function setUp(options: { diffs?: Record<string, ConflictDiff>; held?: Record<string, Promise<ConflictDiff>>; failResolveOf?: Record<string, unknown>; busyFor?: string[]; keptAs?: Record<string, string> } = {}) {
  const bridge = FakeBridge.install()
    .respond('get_conflict_diff', (args: Record<string, unknown>) => {
      const path = String(args.relativePath);
      return options.held?.[path] ?? options.diffs?.[path] ?? diffOf(path);
    })
    .respond('resolve_project_conflict', (args: Record<string, unknown>) => {
      const path = String(args.relativePath);
      const failure = options.failResolveOf?.[path];
      if (failure !== undefined) return Promise.reject(failure);
      // What the program answers while another synchronisation holds the project.
      if (options.busyFor?.includes(path)) return { projectId: 'p1', status: 'already_syncing', message: 'The sync running for this project did not finish in time, so nothing was changed. Try again once it has finished.', committedFiles: [], deletedFiles: [], conflicts: [], operationsCount: 0, newRemoteVersion: null };
      const backupPath = options.keptAs?.[path];
      if (backupPath !== undefined) return { projectId: 'p1', relativePath: path, resolvedHash: 'c'.repeat(64), choice: 'keep_remote', status: 'success', message: `Resolved by accepting remote version; this device's text is kept as '${backupPath}'`, backupPath };
      return { projectId: 'p1', relativePath: path, resolvedHash: 'c'.repeat(64), choice: (args.choice as { type: string }).type, status: 'resolved', message: 'ok' };
    });
  return bridge;
}

function renderDialog(props: Partial<ConflictResolutionDialogProps> = {}) {
  const onClose = vi.fn();
  const onResolved = vi.fn();
  const all: ConflictResolutionDialogProps = { project: PROJECT, conflicts: ['a.md'], relativePath: 'a.md', isOpen: true, onClose, onResolved, ...props };
  const view = render(<ConflictResolutionDialog {...all} />, { wrapper: NoMotion });
  return { ...view, onClose, onResolved, rerenderWith: (next: Partial<ConflictResolutionDialogProps>) => view.rerender(<ConflictResolutionDialog {...all} {...next} />) };
}

const dialog = () => screen.getByRole('dialog');
const keepLocal = () => screen.getByRole('button', { name: /^Keep Local/ });
const keepRemote = () => screen.getByRole('button', { name: /^Keep Remote/ });
const title = () => dialog().querySelector('.mq-conflict__title')?.textContent;
const resolvedPaths = (bridge: FakeBridge) => bridge.callsNamed('resolve_project_conflict').map((call) => `${call.args.relativePath}:${(call.args.choice as { type: string }).type}`);

describe('the conflict queue', () => {
  it.each([
    [['a.md', 'b.md', 'a.md'], 'c.md', ['c.md', 'a.md', 'b.md']],
    [[{ relativePath: 'a.md' }, '', { relativePath: '' }, 'b.md'], 'b.md', ['a.md', 'b.md']],
    [['a.md'], null, ['a.md']],
    [[{ reason: 'no path' }, 7], '', []],
  ])('%j starting at %j gives %j', (conflicts, start, expected) => {
    expect(buildConflictQueue(conflicts, start)).toEqual(expected);
  });

  it.each([
    ['divergent_modifications', 'Concurrently Modified', 'Modified on this machine and in cloud storage since the last sync'],
    // A file met for the first time with other bytes: nobody edited it concurrently.
    ['divergent_creations', 'No Common Version', 'Both copies exist and differ; there is no common version yet'],
    ['local_modified_remote_deleted', 'Modified Locally, Deleted Remotely', 'Modified on this machine, deleted in cloud storage'],
    ['local_deleted_remote_modified', 'Deleted Locally, Modified Remotely', 'Deleted on this machine, modified in cloud storage'],
    ['something_new', 'Divergent State', 'The local and cloud copies differ'],
    [undefined, 'Divergent State', 'The local and cloud copies differ'],
  ])('reason %s reads %s', (reason, label, sentence) => {
    expect(conflictReasonLabel(reason)).toBe(label);
    expect(conflictReasonSentence(reason)).toBe(sentence);
  });
});

describe('ConflictResolutionDialog', () => {
  it('renders nothing while closed and reads nothing', async () => {
    const bridge = setUp();
    renderDialog({ isOpen: false });
    await flushAsync();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(bridge.commandCalls()).toEqual([]);
  });

  it('shows one conflict without a selector and with the plain button texts', async () => {
    setUp();
    renderDialog();
    await screen.findByText('local a.md');
    expect(title()).toBe('Conflict Resolution : a.md');
    expect(within(dialog()).getByText('docs')).toBeInTheDocument();
    expect(screen.queryByRole('group', { name: 'Conflicted files' })).toBeNull();
    expect(keepLocal()).toHaveTextContent('Keep Local (Upload)');
    expect(keepRemote()).toHaveTextContent('Keep Remote (Download)');
    expect(keepLocal()).toBeEnabled();
  });

  it('makes neither choice the default and reads the panes as the change from the store to this device', async () => {
    const diffLines = [
      { lineType: 'unchanged', localLineNum: 1, remoteLineNum: 1, content: '# Agents' },
      { lineType: 'deleted', localLineNum: 2, remoteLineNum: null, content: 'my new line' },
      { lineType: 'added', localLineNum: null, remoteLineNum: 2, content: 'their line' },
    ] as ConflictDiff['diffLines'];
    setUp({ diffs: { 'a.md': diffOf('a.md', { localContent: '# Agents\nmy new line\n', remoteContent: '# Agents\ntheirs\n', diffLines }) } });
    renderDialog();
    const here = await screen.findByRole('region', { name: 'This device' });
    const store = screen.getByRole('region', { name: 'Store' });
    const rowOf = (pane: HTMLElement, text: string) => within(pane).getByText(text).closest('tr') as HTMLElement;
    // The user's own new line is an addition on this device, the store's line one it removed.
    expect(rowOf(here, 'my new line')).toHaveAttribute('data-kind', 'added');
    expect(rowOf(here, 'my new line').querySelector('.mq-diff__marker')).toHaveTextContent('+');
    expect(rowOf(store, 'their line')).toHaveAttribute('data-kind', 'deleted');
    expect(rowOf(store, 'their line').querySelector('.mq-diff__marker')).toHaveTextContent('-');
    expect(rowOf(here, '# Agents')).toHaveAttribute('data-kind', 'unchanged');
    expect(dialog().querySelector('.mq-conflict__legend')).toHaveTextContent(/^From the store's version to this device's:\s*\+ Green: Added on this device\s*- Red: Removed on this device$/);
    // Each choice writes over one side's text: none is the highlighted default.
    expect(dialog().querySelectorAll('.mq-btn--primary')).toHaveLength(0);
    expect(keepRemote()).toHaveAttribute('title', "Accept remote version; this device's text is kept as a backup beside the file");
  });

  it('lets both diff panes take the focus and scroll with the arrow and Page keys', async () => {
    setUp();
    renderDialog();
    await screen.findByText('local a.md');
    for (const name of ['This device content', 'Store content']) {
      const pane = within(dialog()).getByRole('region', { name });
      expect(pane).toHaveAttribute('tabindex', '0');
      Object.defineProperty(pane, 'scrollHeight', { configurable: true, value: 5_000 });
      Object.defineProperty(pane, 'clientHeight', { configurable: true, value: 400 });
      pane.focus();
      expect(pane).toHaveFocus();
      fireEvent.keyDown(pane, { key: 'PageDown' });
      const afterPage = pane.scrollTop;
      expect(afterPage).toBeGreaterThan(0);
      fireEvent.keyDown(pane, { key: 'ArrowDown' });
      expect(pane.scrollTop).toBeGreaterThan(afterPage);
      fireEvent.keyDown(pane, { key: 'Home' });
      expect(pane.scrollTop).toBe(0);
    }
  });

  it('queues c.md, a.md, b.md from a.md, b.md, a.md starting at c.md, shows c.md first and reads all three', async () => {
    const bridge = setUp();
    renderDialog({ conflicts: ['a.md', 'b.md', 'a.md'], relativePath: 'c.md' });
    await screen.findByText('local c.md');
    expect(title()).toBe('Conflict Resolution (1 of 3): c.md');
    const pills = within(screen.getByRole('group', { name: 'Conflicted files' })).getAllByRole('button');
    expect(pills.map((pill) => pill.textContent)).toEqual(['#1 c.md', '#2 a.md', '#3 b.md']);
    expect(pills[0]).toHaveAttribute('aria-pressed', 'true');
    expect(pills[1]).toHaveAttribute('title', 'Switch to a.md');
    expect(keepLocal()).toHaveTextContent('Keep Local (1/3)');
    expect(screen.getByRole('button', { name: 'Accept All Remote (3)' })).toBeEnabled();
    await waitFor(() => expect(bridge.callsNamed('get_conflict_diff').map((call) => call.args.relativePath)).toEqual(['c.md', 'a.md', 'b.md']));
  });

  it('resolving the second of three leaves two queued and shows the first remaining one', async () => {
    const bridge = setUp();
    renderDialog({ conflicts: ['a.md', 'b.md', 'c.md'], relativePath: 'a.md' });
    await screen.findByText('local a.md');
    fireEvent.click(screen.getByRole('button', { name: '#2 b.md' }));
    await screen.findByText('local b.md');
    fireEvent.click(keepRemote());
    await screen.findByText('local a.md');
    expect(resolvedPaths(bridge)).toEqual(['b.md:keep_remote']);
    expect(title()).toBe('Conflict Resolution (1 of 2): a.md');
    expect(keepRemote()).toHaveTextContent('Keep Remote (1/2)');
  });

  it('hands the last result over and closes after the last file', async () => {
    setUp();
    const view = renderDialog();
    await screen.findByText('local a.md');
    fireEvent.click(keepLocal());
    await waitFor(() => expect(view.onClose).toHaveBeenCalledTimes(1));
    const answer = expect.objectContaining({ relativePath: 'a.md', choice: 'keep_local' });
    expect(view.onResolved).toHaveBeenCalledWith(answer, [answer]);
    expect(view.onResolved.mock.invocationCallOrder[0]).toBeLessThan(view.onClose.mock.invocationCallOrder[0]);
  });

  it('shows a remote-deleted file as "Deleted" with its note, and an unknown reason as Divergent State', async () => {
    setUp({ diffs: { 'gone.md': diffOf('gone.md', { remoteContent: null, remoteHash: null, reason: 'something_new' }) } });
    renderDialog({ conflicts: ['gone.md'], relativePath: 'gone.md' });
    const remote = await screen.findByRole('region', { name: 'Store' });
    expect(within(remote).getByText('Deleted')).toBeInTheDocument();
    expect(within(remote).getByText('(File deleted in the store)')).toBeInTheDocument();
    const local = screen.getByRole('region', { name: 'This device' });
    expect(within(local).getByText('aaaaaaaaaa')).toBeInTheDocument();
    expect(screen.getByText('Divergent State')).toBeInTheDocument();
  });

  it('tells a file without text to show (a large one) from a deleted one', async () => {
    setUp({ diffs: { 'big.md': diffOf('big.md', { localContent: '', localHash: 'dddddddddddddddd' }) } });
    renderDialog({ conflicts: ['big.md'], relativePath: 'big.md' });
    const here = await screen.findByRole('region', { name: 'This device' });
    expect(within(here).getByText('(No text shown: the file is empty, not text, over 2 MiB or unreadable)')).toBeInTheDocument();
    expect(within(here).queryByText('(File deleted on this device)')).toBeNull();
    expect(within(here).getByText('dddddddddd')).toBeInTheDocument();
  });

  it('keeps the old diff hidden and the resolve buttons off until the new file is on screen', async () => {
    const held = deferred<ConflictDiff>();
    const bridge = setUp({ held: { 'b.md': held.promise } });
    renderDialog({ conflicts: ['a.md', 'b.md'], relativePath: 'a.md' });
    await screen.findByText('local a.md');
    fireEvent.click(screen.getByRole('button', { name: '#2 b.md' }));
    expect(screen.queryByText('local a.md')).toBeNull();
    expect(screen.getByText('Loading local and remote file states for b.md...')).toBeInTheDocument();
    expect(keepLocal()).toBeDisabled();
    expect(keepRemote()).toBeDisabled();
    fireEvent.click(keepRemote());
    expect(bridge.callsNamed('resolve_project_conflict')).toEqual([]);

    await act(async () => held.resolve(diffOf('b.md')));
    await screen.findByText('local b.md');
    expect(keepRemote()).toBeEnabled();
  });

  it('does not show a diff that arrives for a file that is no longer current', async () => {
    const heldB = deferred<ConflictDiff>();
    setUp({ held: { 'b.md': heldB.promise } });
    renderDialog({ conflicts: ['a.md', 'b.md'], relativePath: 'a.md' });
    await screen.findByText('local a.md');
    fireEvent.click(screen.getByRole('button', { name: '#2 b.md' }));
    fireEvent.click(screen.getByRole('button', { name: '#1 a.md' }));
    await screen.findByText('local a.md');
    await act(async () => heldB.resolve(diffOf('b.md')));
    await flushAsync();
    expect(screen.queryByText('local b.md')).toBeNull();
    expect(screen.getByText('local a.md')).toBeInTheDocument();
    expect(title()).toBe('Conflict Resolution (1 of 2): a.md');
  });

  it('shows a failed read with its message, and its fallback for an empty failure', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const bridge = FakeBridge.install().fail('get_conflict_diff', { code: 'NOT_FOUND', message: 'No conflict for a.md' });
    renderDialog();
    expect(await screen.findByText('No conflict for a.md')).toBeInTheDocument();
    expect(keepLocal()).toBeDisabled();

    bridge.fail('get_conflict_diff', '');
    renderDialog({ conflicts: ['b.md'], relativePath: 'b.md' });
    expect(await screen.findByText('Failed to load conflict diff')).toBeInTheDocument();
  });

  it('keeps the queue and shows the message when one resolution fails', async () => {
    setUp({ failResolveOf: { 'a.md': { code: 'PROVIDER_ERROR', message: 'push rejected' } } });
    const view = renderDialog({ conflicts: ['a.md', 'b.md'], relativePath: 'a.md' });
    await screen.findByText('local a.md');
    fireEvent.click(keepLocal());
    expect(await screen.findByText('push rejected')).toBeInTheDocument();
    expect(title()).toBe('Conflict Resolution (1 of 2): a.md');
    expect(view.onClose).not.toHaveBeenCalled();
  });

  it.each([
    ['Keep Remote', () => fireEvent.click(keepRemote())],
    ['Accept All Remote', () => fireEvent.click(screen.getByRole('button', { name: 'Accept All Remote (2)' }))],
  ])('takes a sync too long to wait for, answering %s, as nothing resolved: the conflict stays and the dialog says why', async (_name, press) => {
    setUp({ busyFor: ['a.md'] });
    const view = renderDialog({ conflicts: ['a.md', 'b.md'], relativePath: 'a.md' });
    await screen.findByText('local a.md');
    press();
    expect(await screen.findByText(/did not finish in time, so nothing was changed\. Try again once it has finished\./)).toBeInTheDocument();
    expect(title()).toBe('Conflict Resolution (1 of 2): a.md');
    expect(view.onClose).not.toHaveBeenCalled();
    expect(view.onResolved).not.toHaveBeenCalled();
  });

  it('resolves every file in order with Accept All and closes', async () => {
    const bridge = setUp();
    const view = renderDialog({ conflicts: ['a.md', 'b.md', 'c.md'], relativePath: 'a.md' });
    await screen.findByText('local a.md');
    fireEvent.click(screen.getByRole('button', { name: 'Accept All Local (3)' }));
    await waitFor(() => expect(view.onClose).toHaveBeenCalled());
    expect(resolvedPaths(bridge)).toEqual(['a.md:keep_local', 'b.md:keep_local', 'c.md:keep_local']);
    const answerFor = (relativePath: string) => expect.objectContaining({ relativePath });
    expect(view.onResolved).toHaveBeenCalledWith(answerFor('c.md'), ['a.md', 'b.md', 'c.md'].map(answerFor));
  });

  it('drops the files already resolved when the third of five in a batch fails', async () => {
    const bridge = setUp({ failResolveOf: { 'c.md': { code: 'PROVIDER_ERROR', message: 'store refused c.md' } } });
    const view = renderDialog({ conflicts: ['a.md', 'b.md', 'c.md', 'd.md', 'e.md'], relativePath: 'a.md' });
    await screen.findByText('local a.md');
    fireEvent.click(screen.getByRole('button', { name: 'Accept All Remote (5)' }));
    expect(await screen.findByText('store refused c.md')).toBeInTheDocument();
    expect(resolvedPaths(bridge)).toEqual(['a.md:keep_remote', 'b.md:keep_remote', 'c.md:keep_remote']);
    const pills = within(screen.getByRole('group', { name: 'Conflicted files' })).getAllByRole('button');
    expect(pills.map((pill) => pill.textContent)).toEqual(['#1 c.md', '#2 d.md', '#3 e.md']);
    expect(title()).toBe('Conflict Resolution (1 of 3): c.md');
    await screen.findByText('local c.md');
    expect(view.onClose).not.toHaveBeenCalled();
    expect(view.onResolved).not.toHaveBeenCalled();
  });

  // Fault: the batch's failure was all it said, though the files resolved before it had their text moved aside.
  it('names where the text of the files resolved before a failing one in a batch is kept', async () => {
    setUp({ failResolveOf: { 'b.md': { code: 'PROVIDER_ERROR', message: 'store refused b.md.' } }, keptAs: { 'a.md': 'a.md.conflict.1766000000-dev1' } });
    renderDialog({ conflicts: ['a.md', 'b.md'], relativePath: 'a.md' });
    await screen.findByText('local a.md');
    fireEvent.click(screen.getByRole('button', { name: 'Accept All Remote (2)' }));
    expect(await screen.findByText("store refused b.md. Resolved by accepting remote version; this device's text is kept as 'a.md.conflict.1766000000-dev1'")).toBeInTheDocument();
  });

  // Fault: closed part-way, the dialog handed no answer on, and the opener could not say where the resolved files' text went.
  it.each([
    ['Cancel', () => screen.getByRole('button', { name: 'Cancel' })],
    ['Close', () => screen.getByRole('button', { name: 'Close' })],
  ])('closed with %s after resolving some files, hands their answers over with the close', async (_, button) => {
    setUp({ keptAs: { 'a.md': 'a.md.conflict.1766000000-dev1' } });
    const view = renderDialog({ conflicts: ['a.md', 'b.md'], relativePath: 'a.md' });
    await screen.findByText('local a.md');
    fireEvent.click(keepRemote());
    await screen.findByText('local b.md');
    fireEvent.click(button());
    expect(view.onClose).toHaveBeenCalledWith([expect.objectContaining({ relativePath: 'a.md', backupPath: 'a.md.conflict.1766000000-dev1' })]);
    expect(view.onResolved).not.toHaveBeenCalled();
  });

  it('disables every control while a resolution runs', async () => {
    const held = deferred<unknown>();
    const bridge = setUp();
    bridge.respond('resolve_project_conflict', () => held.promise);
    renderDialog({ conflicts: ['a.md', 'b.md'], relativePath: 'a.md' });
    await screen.findByText('local a.md');
    fireEvent.click(keepLocal());
    const buttons = within(dialog()).getAllByRole('button');
    expect(buttons.filter((button) => !(button as HTMLButtonElement).disabled).map((button) => button.textContent)).toEqual([]);
    expect(screen.getByRole('button', { name: 'Close' })).toBeDisabled();
    await act(async () => held.reject('later'));
  });

  it('does not offer a resolved file again when the opener hands the same conflicts over anew', async () => {
    setUp();
    const view = renderDialog({ conflicts: ['a.md', 'b.md'], relativePath: 'a.md' });
    await screen.findByText('local a.md');
    fireEvent.click(keepLocal());
    await screen.findByText('local b.md');
    view.rerenderWith({ conflicts: [{ relativePath: 'a.md' }, { relativePath: 'b.md' }, { relativePath: 'c.md' }] });
    await flushAsync();
    const pills = within(screen.getByRole('group', { name: 'Conflicted files' })).getAllByRole('button');
    expect(pills.map((pill) => pill.textContent)).toEqual(['#1 b.md', '#2 c.md']);
    expect(title()).toBe('Conflict Resolution (1 of 2): b.md');
  });

  it('reads every diff again when it opens once more', async () => {
    const bridge = setUp();
    const view = renderDialog();
    await screen.findByText('local a.md');
    view.rerenderWith({ isOpen: false });
    await flushAsync();
    bridge.respond('get_conflict_diff', (args: Record<string, unknown>) => diffOf(String(args.relativePath), { localContent: 'edited again' }));
    view.rerenderWith({ isOpen: true });
    expect(await screen.findByText('edited again')).toBeInTheDocument();
    expect(bridge.callsNamed('get_conflict_diff')).toHaveLength(2);
  });
});
