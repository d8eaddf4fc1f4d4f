import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { STORAGE_KEYS } from '../../lib/storage';
import { FakeBridge } from '../../test/fakeBridge';
import { projectRecord } from '../../test/records';
import { NoMotion } from '../../test/noMotion';
import { IncomingChangesDialog, type IncomingChangesDialogProps } from './IncomingChangesDialog';
import { INCOMING_CONFLICT_TEXT, buildResolutions, type IncomingItem } from './incomingRules';

const PROJECT = projectRecord('p1', 'docs');

const HASH = 'e5'.repeat(32);
const item = (relativePath: string, remoteHash: string | null = '', remoteVersionId: string | null = 'v7'): IncomingItem => ({ relativePath, remoteHash, baseHash: null, remoteVersionId, sizeBytes: null });
const THREE = [item('a.md', HASH), item('b.md'), item('c.md', null, null)];

const COMMANDS = ['set_global_ingest_policy', 'ingest_remote_preview_only', 'apply_remote_preview_to_disk', 'resolve_reconciliation_items'];

function setUp() {
  const bridge = FakeBridge.install();
  for (const name of COMMANDS) bridge.respond(name, { projectId: 'p1', status: 'success', committedFiles: [], deletedFiles: [], conflicts: [], newRemoteVersion: null, operationsCount: 0, message: 'ok' });
  return bridge;
}

function renderDialog(props: Partial<IncomingChangesDialogProps> = {}) {
  const onClose = vi.fn();
  const onApplied = vi.fn();
  const all: IncomingChangesDialogProps = { project: PROJECT, isOpen: true, items: THREE, onClose, onApplied, ...props };
  const view = render(<IncomingChangesDialog {...all} />, { wrapper: NoMotion });
  return { onClose, onApplied, rerenderWith: (next: Partial<IncomingChangesDialogProps>) => view.rerender(<IncomingChangesDialog {...all} {...next} />) };
}

const chooseMode = (title: RegExp) => fireEvent.click(screen.getByRole('radio', { name: title }));
const decide = (path: string, choice: string) => fireEvent.change(screen.getByRole('combobox', { name: `Decision for ${path}` }), { target: { value: choice } });
const applyButton = () => screen.getByRole('button', { name: /^Apply/ });
const sent = (bridge: FakeBridge) => bridge.commandCalls().map((call) => [call.name, call.args]);

describe('reconciliation resolutions', () => {
  it('sends the expected remote hash and version only when known', () => {
    expect(buildResolutions(THREE, () => 'keep_remote_only')).toEqual([
      { relativePath: 'a.md', choice: 'keep_remote_only', expectedRemoteHash: HASH, expectedRemoteVersion: 'v7' },
      { relativePath: 'b.md', choice: 'keep_remote_only', expectedRemoteVersion: 'v7' },
      { relativePath: 'c.md', choice: 'keep_remote_only' },
    ]);
  });

  // Fault: a resolution named no local file, so a save made after the review counted as the
  // file the user decided on once the watcher had seen it.
  it('sends the local file the review was made against when known, none here included', () => {
    const reviewed = [{ ...item('a.md', HASH), localHash: 'b5'.repeat(32) }, { ...item('b.md'), localHash: null }, item('c.md')];
    expect(buildResolutions(reviewed, () => 'restore_locally').map((resolution) => resolution.localHash)).toEqual(['b5'.repeat(32), null, undefined]);
    expect(buildResolutions(reviewed, () => 'delete_from_both')[1]).toEqual({ relativePath: 'b.md', choice: 'delete_from_both', expectedRemoteVersion: 'v7', localHash: null });
  });
});

describe('IncomingChangesDialog', () => {
  it('names the project and counts one file in the singular', () => {
    setUp();
    renderDialog({ items: [item('AGENTS.md')] });
    expect(screen.getByText('Incoming Remote Changes & Reconciliation — docs', { exact: false })).toBeInTheDocument();
    expect(screen.getByText('Files Affected (1 file)')).toBeInTheDocument();
    expect(screen.getByText('Restore to Disk')).toBeInTheDocument();
    expect(screen.getByRole('radio', { name: /Restore Locally \(Apply All to Disk\)/ })).toBeChecked();
  });

  it.each([
    ['restore all', /Restore Locally/, [['apply_remote_preview_to_disk', { projectId: 'p1', relativePaths: ['a.md', 'b.md', 'c.md'] }]]],
    ['preview only', /Update App Only/, [['ingest_remote_preview_only', { projectId: 'p1' }]]],
    [
      'keep remote all',
      /Keep Remote Only \(Suppress/,
      [
        [
          'resolve_reconciliation_items',
          {
            projectId: 'p1',
            resolutions: [
              { relativePath: 'a.md', choice: 'keep_remote_only', expectedRemoteHash: HASH, expectedRemoteVersion: 'v7' },
              { relativePath: 'b.md', choice: 'keep_remote_only', expectedRemoteVersion: 'v7' },
              { relativePath: 'c.md', choice: 'keep_remote_only' },
            ],
          },
        ],
      ],
    ],
  ])('%s sends its one command, then reports applied and closes', async (_, mode, expected) => {
    const bridge = setUp();
    const view = renderDialog();
    chooseMode(mode);
    fireEvent.click(applyButton());
    await waitFor(() => expect(view.onClose).toHaveBeenCalled());
    expect(sent(bridge)).toEqual(expected);
    expect(view.onApplied.mock.invocationCallOrder[0]).toBeLessThan(view.onClose.mock.invocationCallOrder[0]);
    // The answer goes along: one that names files left as they are is no success for the caller.
    expect(view.onApplied).toHaveBeenCalledWith(expect.objectContaining({ projectId: 'p1', message: 'ok' }));
  });

  it('asks before deleting two of three files, lists exactly those, and sends the per-file choices once confirmed', async () => {
    const bridge = setUp();
    const view = renderDialog();
    chooseMode(/Custom Per-File Decisions/);
    decide('a.md', 'delete_from_both');
    decide('c.md', 'delete_from_both');
    decide('b.md', 'keep_remote_only');
    expect(applyButton()).toHaveTextContent('Apply (2 Deletions)');
    fireEvent.click(applyButton());

    const confirmation = await screen.findByRole('dialog', { name: /Confirm Destructive Deletion/ });
    expect(within(confirmation).getByText('2 file(s)')).toBeInTheDocument();
    expect(within(within(confirmation).getByRole('list', { name: 'Paths to delete' })).getAllByRole('listitem').map((entry) => entry.textContent)).toEqual(['a.md', 'c.md']);
    expect(bridge.commandCalls()).toEqual([]);

    fireEvent.click(within(confirmation).getByRole('button', { name: 'Confirm & Delete from Both' }));
    await waitFor(() => expect(view.onClose).toHaveBeenCalled());
    expect(sent(bridge)).toEqual([
      [
        'resolve_reconciliation_items',
        {
          projectId: 'p1',
          resolutions: [
            { relativePath: 'a.md', choice: 'delete_from_both', expectedRemoteHash: HASH, expectedRemoteVersion: 'v7' },
            { relativePath: 'b.md', choice: 'keep_remote_only', expectedRemoteVersion: 'v7' },
            { relativePath: 'c.md', choice: 'delete_from_both' },
          ],
        },
      ],
    ]);
  });

  it('goes back to the choices from the confirmation without sending anything', async () => {
    const bridge = setUp();
    renderDialog();
    chooseMode(/Custom Per-File Decisions/);
    decide('b.md', 'delete_from_both');
    fireEvent.click(applyButton());
    fireEvent.click(within(await screen.findByRole('dialog', { name: /Confirm Destructive Deletion/ })).getByRole('button', { name: 'Cancel' }));
    expect(await screen.findByRole('combobox', { name: 'Decision for b.md' })).toHaveValue('delete_from_both');
    expect(bridge.commandCalls()).toEqual([]);
  });

  it('drops the deletions when another mode is chosen', async () => {
    const bridge = setUp();
    renderDialog();
    chooseMode(/Custom Per-File Decisions/);
    decide('a.md', 'delete_from_both');
    chooseMode(/Restore Locally/);
    expect(applyButton()).toHaveTextContent('Apply Selection');
    fireEvent.click(applyButton());
    await waitFor(() => expect(bridge.callsNamed('apply_remote_preview_to_disk')).toHaveLength(1));
    expect(screen.queryByRole('dialog', { name: /Confirm Destructive Deletion/ })).toBeNull();
  });

  it('sets every choice with the "All" buttons; "All Skip" sends decide_later for each file', async () => {
    const bridge = setUp();
    renderDialog();
    chooseMode(/Custom Per-File Decisions/);
    decide('a.md', 'delete_from_both');
    fireEvent.click(screen.getByRole('button', { name: 'All Remote-Only' }));
    expect(screen.getByRole('combobox', { name: 'Decision for a.md' })).toHaveValue('keep_remote_only');
    fireEvent.click(screen.getByRole('button', { name: 'All Skip' }));
    fireEvent.click(applyButton());
    await waitFor(() => expect(bridge.callsNamed('resolve_reconciliation_items')).toHaveLength(1));
    const resolutions = bridge.callsNamed('resolve_reconciliation_items')[0].args.resolutions as Array<{ choice: string }>;
    expect(resolutions.map((resolution) => resolution.choice)).toEqual(['decide_later', 'decide_later', 'decide_later']);
  });

  it.each([
    [/Update App Only/, 'AppPreviewOnly', 'ingest_remote_preview_only'],
    [/Restore Locally/, 'ApplyToLocal', 'apply_remote_preview_to_disk'],
    [/Keep Remote Only \(Suppress/, 'PromptAlways', 'resolve_reconciliation_items'],
  ])('with "Remember" set, %s stores %s globally and locally before it runs', async (mode, policy, command) => {
    const bridge = setUp();
    let storedWhenRun: string | null = 'not run';
    bridge.respond(command, () => {
      storedWhenRun = window.localStorage.getItem(STORAGE_KEYS.defaultIngestPolicy);
      return null;
    });
    const view = renderDialog();
    chooseMode(mode);
    fireEvent.click(screen.getByRole('checkbox', { name: 'Remember default ingest mode globally in Settings' }));
    fireEvent.click(applyButton());
    await waitFor(() => expect(view.onClose).toHaveBeenCalled());
    expect(bridge.commandCalls().map((call) => call.name)).toEqual(['set_global_ingest_policy', command]);
    expect(bridge.callsNamed('set_global_ingest_policy')[0].args).toEqual({ ingestPolicy: policy, ingest_policy: policy, policy });
    expect(storedWhenRun).toBe(policy);
  });

  it('stays open with the error when applying fails, and keeps a policy already stored', async () => {
    const bridge = setUp().fail('resolve_reconciliation_items', { code: 'VALIDATION_ERROR', message: 'bad path' });
    const view = renderDialog();
    chooseMode(/Keep Remote Only \(Suppress/);
    fireEvent.click(screen.getByRole('checkbox', { name: /Remember/ }));
    fireEvent.click(applyButton());
    expect(await screen.findByText('bad path')).toBeInTheDocument();
    expect(view.onClose).not.toHaveBeenCalled();
    expect(bridge.callsNamed('set_global_ingest_policy')).toHaveLength(1);
    expect(window.localStorage.getItem(STORAGE_KEYS.defaultIngestPolicy)).toBe('PromptAlways');
  });

  it.each([
    [/Restore Locally/, 'apply_remote_preview_to_disk'],
    [/Update App Only/, 'ingest_remote_preview_only'],
    [/Custom Per-File Decisions/, 'resolve_reconciliation_items'],
  ])('stays open when the running sync was too long to wait for (%s)', async (mode, command) => {
    const busy = { projectId: 'p1', status: 'already_syncing', committedFiles: [], deletedFiles: [], conflicts: [], newRemoteVersion: null, operationsCount: 0, message: 'The sync running for this project did not finish in time, so nothing was changed. Try again once it has finished.' };
    setUp().respond(command, busy);
    const view = renderDialog();
    chooseMode(mode);
    fireEvent.click(applyButton());
    expect(await screen.findByText(busy.message)).toBeInTheDocument();
    expect(view.onApplied).not.toHaveBeenCalled();
    expect(view.onClose).not.toHaveBeenCalled();
  });

  it('stays open and says nothing was applied when the incoming files were changed here too', async () => {
    const halted = {
      projectId: 'p1',
      status: 'conflict',
      committedFiles: [],
      deletedFiles: [],
      conflicts: [{ relativePath: 'a.md' }],
      newRemoteVersion: null,
      operationsCount: 0,
      message: 'Cannot apply remote preview: conflicts detected with local changes',
    };
    setUp().respond('apply_remote_preview_to_disk', halted);
    const view = renderDialog();
    chooseMode(/Restore Locally/);
    fireEvent.click(applyButton());
    expect(await screen.findByText(INCOMING_CONFLICT_TEXT)).toBeInTheDocument();
    expect(view.onApplied).not.toHaveBeenCalled();
    expect(view.onClose).not.toHaveBeenCalled();
  });

  it('starts again from "restore everything" when the items change, keeping the remember flag', () => {
    setUp();
    const view = renderDialog();
    chooseMode(/Custom Per-File Decisions/);
    decide('a.md', 'delete_from_both');
    fireEvent.click(screen.getByRole('checkbox', { name: /Remember/ }));
    view.rerenderWith({ items: [...THREE] });
    expect(screen.getByRole('combobox', { name: 'Decision for a.md' })).toHaveValue('delete_from_both');
    view.rerenderWith({ items: [item('z.md')] });
    expect(screen.getByRole('radio', { name: /Restore Locally/ })).toBeChecked();
    expect(applyButton()).toHaveTextContent('Apply Selection');
    expect(screen.getByRole('checkbox', { name: /Remember/ })).toBeChecked();
  });
});
