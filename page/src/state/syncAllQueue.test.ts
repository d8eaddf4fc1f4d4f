import { describe, expect, it, vi } from 'vitest';
import type { CommitResult } from '../api/types';
import { FakeBridge } from '../test/fakeBridge';
import { commitResult, projectRecord } from '../test/records';
import { FEEDBACK_CLEAR_MS, SyncAllQueue, type SyncAllState } from './syncAllQueue';

const project = (id: string, name: string, remoteIngestPolicy = 'prompt_always') => projectRecord(id, name, { remoteIngestPolicy });

const ALPHA = project('a', 'alpha');
const BETA = project('b', 'beta');
const GAMMA = project('g', 'gamma');

const result = commitResult;

const conflicts = (...paths: string[]) => result('x', { status: 'conflict', conflicts: paths.map((relativePath) => ({ relativePath })) });
const awaitingReview = (...paths: string[]) => result('x', { committedFiles: paths, message: `Fetched ${paths.length} remote change(s) awaiting user review` });

/** A queue over the fake bridge: each project answers from its own list, in order. */
function setUp(answers: Record<string, Array<CommitResult | { fail: unknown }>>) {
  const bridge = FakeBridge.install().respond('sync_project_to_remote', (args: Record<string, unknown>) => {
    const next = answers[String(args.projectId)]?.shift() ?? result(String(args.projectId));
    return 'fail' in next ? Promise.reject(next.fail) : next;
  });
  const feedback: Array<string | null> = [];
  const refresh = vi.fn();
  let state!: SyncAllState;
  const queue = new SyncAllQueue({
    refresh,
    onChange: (next) => {
      if (next.feedback !== (state ? state.feedback : null)) feedback.push(next.feedback);
      state = next;
    },
  });
  const sent = () => bridge.callsNamed('sync_project_to_remote').map((call) => `${call.args.projectId}:${call.args.customCommitMsg}`);
  return { queue, feedback, refresh, sent, state: () => state };
}

describe('Sync All', () => {
  it('halts at a conflict, keeps the rest, and goes on after the dialog resolves', async () => {
    vi.useFakeTimers();
    const run = setUp({ b: [conflicts('rules.mdc', 'AGENTS.md'), result('b')] });
    await run.queue.syncAll([ALPHA, BETA, GAMMA]);

    expect(run.sent()).toEqual(['a:manual_sync_all', 'b:manual_sync_all']);
    expect(run.state()).toMatchObject({ busy: false, feedback: "Sync halted: 2 conflict(s) detected in 'beta'. Please resolve to continue.", feedbackTone: 'warning' });
    expect(run.state().conflict).toMatchObject({ project: BETA, relativePath: 'rules.mdc' });
    expect(run.feedback.slice(0, 2)).toEqual(['Syncing project 1 of 3 (alpha)...', 'Syncing project 2 of 3 (beta)...']);

    await run.queue.conflictResolved();
    expect(run.sent()).toEqual(['a:manual_sync_all', 'b:manual_sync_all', 'b:manual_sync', 'g:manual_sync_all']);
    expect(run.feedback).toContain("Conflict resolved for 'beta'. Finalizing synchronization...");
    expect(run.feedback).toContain('Syncing project 3 of 3 (gamma)...');
    expect(run.state()).toMatchObject({ busy: false, conflict: null, feedback: 'Successfully synced all 3 projects.', feedbackTone: 'success' });
    expect(run.refresh).toHaveBeenCalled();

    await vi.advanceTimersByTimeAsync(FEEDBACK_CLEAR_MS);
    expect(run.state().feedback).toBeNull();
  });

  it('ends the run when the conflict dialog is closed instead', async () => {
    const run = setUp({ b: [conflicts('rules.mdc')] });
    await run.queue.syncAll([ALPHA, BETA, GAMMA]);
    run.queue.dialogClosed();
    expect(run.state()).toMatchObject({ busy: false, conflict: null });
    await run.queue.conflictResolved();
    expect(run.sent()).toEqual(['a:manual_sync_all', 'b:manual_sync_all']);
  });

  it('reopens the dialog when the push after resolving conflicts again, the halt replacing the "Finalizing" line', async () => {
    const run = setUp({ b: [conflicts('one.md'), conflicts('two.md')] });
    await run.queue.syncAll([BETA, GAMMA]);
    await run.queue.conflictResolved();
    expect(run.state().conflict).toMatchObject({ project: BETA, relativePath: 'two.md' });
    expect(run.state().busy).toBe(false);
    expect(run.state().feedback).toBe("Sync halted: 1 conflict(s) detected in 'beta'. Please resolve to continue.");
    expect(run.sent()).toEqual(['b:manual_sync_all', 'b:manual_sync']);
  });

  it('opens the review when the push after resolving brings remote changes, and goes on after it', async () => {
    const run = setUp({ b: [conflicts('one.md'), awaitingReview('AGENTS.md')] });
    await run.queue.syncAll([BETA, GAMMA]);
    await run.queue.conflictResolved();
    expect(run.state()).toMatchObject({ busy: false, conflict: null, feedback: "Remote updates detected in 'beta'. Please review to continue." });
    expect(run.state().incoming).toMatchObject({ project: BETA, items: [{ relativePath: 'AGENTS.md' }] });
    expect(run.feedback).not.toContain("✓ 'beta' resolved and synced successfully.");
    await run.queue.incomingApplied();
    expect(run.sent()).toEqual(['b:manual_sync_all', 'b:manual_sync', 'g:manual_sync_all']);
    expect(run.state()).toMatchObject({ busy: false, incoming: null, feedback: 'Successfully synced all 2 projects.' });
  });

  it('says so when the push after resolving fails, never that it synced', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const run = setUp({ b: [conflicts('one.md'), { fail: { code: 'PROVIDER_ERROR', message: 'rate limited' } }] });
    await run.queue.syncOne(BETA);
    await run.queue.conflictResolved();
    expect(run.state()).toMatchObject({ busy: false, feedback: "Sync failed for 'beta': rate limited", feedbackTone: 'error' });
  });

  it('goes on past a failed project and ends with the partial summary', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const run = setUp({ a: [{ fail: { code: 'PROVIDER_ERROR', message: 'rate limited' } }] });
    await run.queue.syncAll([ALPHA, BETA]);
    expect(run.feedback).toContain("Sync failed for 'alpha': rate limited");
    expect(run.sent()).toEqual(['a:manual_sync_all', 'b:manual_sync_all']);
    expect(run.state().feedback).toBe('Synced 1 of 2 projects.');
    expect(run.state().feedbackTone).toBe('warning');
    expect(log).toHaveBeenCalledWith('Failed to sync project a:', { code: 'PROVIDER_ERROR', message: 'rate limited' });
  });

  it('halts for remote changes awaiting review and counts the applied review as a success', async () => {
    const run = setUp({ a: [awaitingReview('AGENTS.md', 'CLAUDE.md')] });
    await run.queue.syncAll([ALPHA, BETA]);
    expect(run.state().feedback).toBe("Remote updates detected in 'alpha'. Please review to continue.");
    expect(run.state().incoming?.items).toEqual([
      { relativePath: 'AGENTS.md', remoteHash: '', baseHash: null, remoteVersionId: 'v2', sizeBytes: null },
      { relativePath: 'CLAUDE.md', remoteHash: '', baseHash: null, remoteVersionId: 'v2', sizeBytes: null },
    ]);
    await run.queue.incomingApplied();
    expect(run.feedback).toContain("Applied remote updates for 'alpha'. Finalizing synchronization...");
    expect(run.sent()).toEqual(['a:manual_sync_all', 'b:manual_sync_all']);
    expect(run.state()).toMatchObject({ incoming: null, busy: false, feedback: 'Successfully synced all 2 projects.' });
  });

  it('never opens the review for a project that applies remote changes itself, nor calls changes awaiting review synced', async () => {
    const run = setUp({ l: [awaitingReview('AGENTS.md')] });
    await run.queue.syncAll([project('l', 'local-first', 'apply_to_local')]);
    expect(run.state()).toMatchObject({ incoming: null, feedback: 'Synced 0 of 1 projects.', feedbackTone: 'warning' });
  });

  const busy = (id: string) => result(id, { status: 'already_syncing', message: 'Synchronization already in progress for this project' });
  const deletionHalt = (id: string) => result(id, { message: "Sync halted for 'x': 12 deletion(s) exceed the limit of 10 without confirmation (awaiting user review)" });
  const leftOut = (id: string) =>
    result(id, {
      message: 'Successfully synced: 1 file uploaded. 1 file not synced: big.md is 8.6 MiB (limit 5 MiB)',
      skippedFiles: [{ relativePath: 'big.md', reason: 'too_large', sizeBytes: 9_000_000, message: 'big.md is 8.6 MiB (limit 5 MiB)' }],
    });

  // A run refused because another holds the project, a halt on deletions and a run that left
  // files out leave the copies apart: none is counted as synced.
  it.each([
    ['an already running synchronisation', busy('a'), "A synchronization of 'alpha' was already running, so this one did not start; try again once it has finished."],
    ['a halt on too many deletions', deletionHalt('a'), "Sync halted for 'x': 12 deletion(s) exceed the limit of 10 without confirmation (awaiting user review)"],
    ['a run that left a file out', leftOut('a'), 'Successfully synced: 1 file uploaded. 1 file not synced: big.md is 8.6 MiB (limit 5 MiB)'],
    [
      'a run that left a file out without a sentence',
      result('a', { status: 'warning', message: '', skippedFiles: [{ relativePath: 'Agents.md', reason: 'too_large', sizeBytes: 9_000_000, message: '' }] }),
      '1 file not synced: Agents.md: too large to sync',
    ],
  ])('does not count %s as synced', async (_, answer, text) => {
    const batch = setUp({ a: [answer] });
    await batch.queue.syncAll([ALPHA, BETA]);
    expect(batch.feedback).toContain(text);
    expect(batch.state()).toMatchObject({ feedback: 'Synced 1 of 2 projects.', feedbackTone: 'warning' });

    const single = setUp({ a: [{ ...answer }] });
    await single.queue.syncOne(ALPHA);
    expect(single.state()).toMatchObject({ feedback: text, feedbackTone: 'warning' });

    const resolved = setUp({ a: [conflicts('one.md'), { ...answer }] });
    await resolved.queue.syncOne(ALPHA);
    await resolved.queue.conflictResolved();
    expect(resolved.state()).toMatchObject({ feedback: text, feedbackTone: 'warning' });
  });

  it('counts an applied review that left files as they are as not synced, naming them', async () => {
    const text = 'Applied 1 remote preview change(s) to local disk. 1 file not synced: CLAUDE.md changed on this device since the review, so it was left as it is';
    const left = result('a', { message: text, committedFiles: ['AGENTS.md'], skippedFiles: [{ relativePath: 'CLAUDE.md', reason: 'changed_here', sizeBytes: null, message: '' }] });
    const batch = setUp({ a: [awaitingReview('AGENTS.md', 'CLAUDE.md')] });
    await batch.queue.syncAll([ALPHA, BETA]);
    await batch.queue.incomingApplied(left);
    expect(batch.state()).toMatchObject({ incoming: null, busy: false, feedback: 'Synced 1 of 2 projects.', feedbackTone: 'warning' });

    const single = setUp({ a: [awaitingReview('AGENTS.md', 'CLAUDE.md')] });
    await single.queue.syncOne(ALPHA);
    await single.queue.incomingApplied(left);
    expect(single.state()).toMatchObject({ feedback: text, feedbackTone: 'warning' });
  });

  // Fault: a preview that left a file in conflict out read "✓ 'alpha' updated and synced successfully."
  it('counts an applied review that left a file in conflict out as not synced, counting it', async () => {
    const text = 'Ingested 1 change(s) into App Preview Mode (local disk untouched)';
    const left = result('a', { message: text, committedFiles: ['AGENTS.md'], conflicts: [{ relativePath: 'CLAUDE.md' }] });
    const single = setUp({ a: [awaitingReview('AGENTS.md', 'CLAUDE.md')] });
    await single.queue.syncOne(ALPHA);
    await single.queue.incomingApplied(left);
    expect(single.state()).toMatchObject({ feedback: `${text}. 1 conflict(s) in 'alpha' still to resolve.`, feedbackTone: 'warning' });
  });

  it('does nothing without projects', async () => {
    const run = setUp({});
    await run.queue.syncAll([]);
    expect(run.sent()).toEqual([]);
    expect(run.refresh).not.toHaveBeenCalled();
  });
});

describe('single-project sync', () => {
  it('sends manual_sync and reports success', async () => {
    const run = setUp({});
    await run.queue.syncOne(ALPHA);
    expect(run.sent()).toEqual(['a:manual_sync']);
    expect(run.feedback).toEqual(['Syncing alpha...', '✓ Project synced successfully.']);
  });

  it('keeps the failure text as the final feedback', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const run = setUp({ a: [{ fail: 'network down' }] });
    await run.queue.syncOne(ALPHA);
    expect(run.state().feedback).toBe("Sync failed for 'alpha': network down");
    expect(run.state().feedbackTone).toBe('error');
  });

  it('ignores a second press while the project is still running', async () => {
    const run = setUp({});
    const first = run.queue.syncOne(ALPHA);
    await run.queue.syncOne(ALPHA);
    await first;
    expect(run.sent()).toEqual(['a:manual_sync']);
    await run.queue.syncOne(ALPHA);
    expect(run.sent()).toEqual(['a:manual_sync', 'a:manual_sync']);
  });

  it('halts at a conflict with the single-run text and finishes after resolving', async () => {
    const run = setUp({ a: [conflicts('rules.mdc')] });
    await run.queue.syncOne(ALPHA);
    expect(run.state().feedback).toBe('Sync halted: 1 conflict(s) detected with remote.');
    await run.queue.conflictResolved();
    expect(run.state().feedback).toBe("✓ 'alpha' resolved and synced successfully.");
    expect(run.state().feedbackTone).toBe('success');
    expect(run.sent()).toEqual(['a:manual_sync', 'a:manual_sync']);
  });

  // Fault: the dashboard said only that the file was resolved, not where this device's text went.
  it('names where each replaced text is kept after resolving', async () => {
    const run = setUp({ a: [conflicts('rules.mdc')] });
    await run.queue.syncOne(ALPHA);
    const kept = "Resolved by accepting remote version; this device's text is kept as 'rules.mdc.conflict.1766000000-dev1'";
    const answer = { projectId: 'a', relativePath: 'rules.mdc', resolvedHash: '', choice: 'keep_remote', status: 'success', message: kept, backupPath: 'rules.mdc.conflict.1766000000-dev1' };
    await run.queue.conflictResolved([answer]);
    expect(run.state()).toMatchObject({ feedback: `✓ 'alpha' resolved and synced successfully. ${kept}`, feedbackTone: 'success' });
  });

  // Fault: each of these lines dropped the kept copies; the summary of Sync All took the place of the line that named them.
  const KEPT = "Resolved by accepting remote version; this device's text is kept as 'rules.mdc.conflict.1766000000-dev1'";
  const keptAnswer = { projectId: 'a', relativePath: 'rules.mdc', resolvedHash: '', choice: 'keep_remote', status: 'success', message: KEPT, backupPath: 'rules.mdc.conflict.1766000000-dev1' };
  it.each<[string, Record<string, CommitResult[]>, (queue: SyncAllQueue) => Promise<void>, string]>([
    ['the summary of Sync All', { a: [conflicts('rules.mdc')] }, (queue) => queue.syncAll([ALPHA, BETA]), 'Successfully synced all 2 projects.'],
    ['a follow-up sync that halts on a new conflict', { a: [conflicts('rules.mdc'), conflicts('AGENTS.md')] }, (queue) => queue.syncOne(ALPHA), "Sync halted: 1 conflict(s) detected in 'alpha'. Please resolve to continue."],
    ['a follow-up sync that halts for a review', { a: [conflicts('rules.mdc'), awaitingReview('AGENTS.md')] }, (queue) => queue.syncOne(ALPHA), "Remote updates detected in 'alpha'. Please review to continue."],
  ])('%s names where the replaced text is kept', async (_, answers, start, line) => {
    const run = setUp(answers);
    await start(run.queue);
    await run.queue.conflictResolved([keptAnswer]);
    expect(run.state().feedback).toBe(`${line} ${KEPT}`);
  });

  it('names where the text is kept when the conflict dialog is closed after resolving some files, and ends the run', async () => {
    const run = setUp({ a: [conflicts('rules.mdc', 'AGENTS.md')] });
    await run.queue.syncAll([ALPHA, BETA]);
    run.queue.dialogClosed([keptAnswer]);
    expect(run.state()).toMatchObject({ busy: false, conflict: null, feedback: `Sync halted: 2 conflict(s) detected in 'alpha'. Please resolve to continue. ${KEPT}`, feedbackTone: 'warning' });
    expect(run.sent()).toEqual(['a:manual_sync_all']);
  });

  it('finishes after an applied review with the single-run text', async () => {
    const run = setUp({ a: [awaitingReview('AGENTS.md')] });
    await run.queue.syncOne(ALPHA);
    await run.queue.incomingApplied();
    expect(run.state().feedback).toBe("✓ 'alpha' updated and synced successfully.");
  });
});

describe('the dialogs around the queue', () => {
  it('a dialog closing itself after its resolution leaves the continuation running', async () => {
    const run = setUp({ a: [conflicts('rules.mdc')] });
    await run.queue.syncAll([ALPHA, BETA]);
    const resolving = run.queue.conflictResolved();
    run.queue.dialogClosed();
    await resolving;
    expect(run.sent()).toEqual(['a:manual_sync_all', 'a:manual_sync', 'b:manual_sync_all']);
    expect(run.state().feedback).toBe('Successfully synced all 2 projects.');
  });

  it('names the projects still to synchronise while it runs, the current one first', async () => {
    const seen: string[][] = [];
    const run = setUp({});
    const queue = new SyncAllQueue({ refresh: vi.fn(), onChange: (state) => seen.push(state.pendingIds) });
    await queue.syncAll([ALPHA, BETA, GAMMA]);
    expect(seen).toContainEqual(['a', 'b', 'g']);
    expect(seen).toContainEqual(['g']);
    expect(seen[seen.length - 1]).toEqual([]);
    expect(run.sent()).toHaveLength(3);
  });

  it('a conflict opened from the activity list finishes like a single run, even after a batch', async () => {
    const run = setUp({});
    await run.queue.syncAll([ALPHA, BETA]);
    run.queue.openConflict(BETA, ['rules.mdc', { relativePath: 'AGENTS.md' }]);
    expect(run.state().conflict).toMatchObject({ project: BETA, relativePath: 'rules.mdc' });
    await run.queue.conflictResolved();
    expect(run.state().feedback).toBe("✓ 'beta' resolved and synced successfully.");
    expect(run.sent().slice(2)).toEqual(['b:manual_sync']);
  });

  it('opens nothing from the activity list while a run goes on or without a path', async () => {
    const run = setUp({ a: [conflicts('rules.mdc')] });
    await run.queue.syncAll([ALPHA, BETA]);
    run.queue.openIncoming(BETA, [{ relativePath: 'x.md', remoteHash: '', baseHash: null, remoteVersionId: null, sizeBytes: null }]);
    expect(run.state().incoming).toBeNull();
    run.queue.dialogClosed();
    run.queue.openConflict(BETA, [{ relativePath: '' }]);
    expect(run.state().conflict).toBeNull();
  });
});
