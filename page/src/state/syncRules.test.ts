import { describe, expect, it } from 'vitest';
import type { CanonicalFileState, CommitResult } from '../api/types';
import { commitResult } from '../test/records';
import { fileSyncLabel, fileSyncStatus, partialSyncText, syncResultKind, type SyncResultKind } from './syncRules';

const item = (fields: Partial<CanonicalFileState>): CanonicalFileState => ({ relativePath: 'AGENTS.md', status: 'synced', localHash: 'a', baseHash: 'a', remoteHash: 'a', ...fields });

describe('a file badge', () => {
  // Fault: "Synced" for a file the state does not list and for one saved since the state was read.
  it.each<[string, CanonicalFileState | undefined, string | undefined, string, string]>([
    ['no entry: never recorded by a pass', undefined, 'a', 'not_synced', 'Not yet synced'],
    ['all three agree', item({}), 'a', 'synced', 'Synced'],
    ['saved since the state was read', item({}), 'b', 'local_changes', 'Modified locally'],
    ['saved back to the synced bytes', item({ status: 'local_changes', localHash: 'b' }), 'a', 'synced', 'Synced'],
    ['a new file saved again', item({ status: 'local_only', localHash: 'b', baseHash: null, remoteHash: null }), 'c', 'local_only', 'Not yet synced'],
    ['edited, as the state says', item({ status: 'local_changes', localHash: 'b' }), undefined, 'local_changes', 'Modified locally'],
    ['a conflict stays one whatever the disk holds', item({ status: 'conflict', localHash: 'b', remoteHash: 'c' }), 'd', 'conflict', 'Conflict'],
    ['too large to carry', item({ status: 'error', errorMessage: 'Not synced — too large (3.0 MiB, limit 2 MiB)' }), 'a', 'error', 'Not synced — too large'],
    ['changed on the store', item({ status: 'remote_changes', remoteHash: 'r' }), 'a', 'remote_changes', 'Changed remotely'],
  ])('%s', (_, entry, currentHash, status, label) => {
    expect(fileSyncStatus(entry, currentHash)).toBe(status);
    expect(fileSyncLabel(status, entry)).toBe(label);
  });
});

describe('what a synchronisation answer means', () => {
  const prompt = { remoteIngestPolicy: 'prompt_always' };
  const tooLarge = { relativePath: 'big.md', reason: 'too_large', sizeBytes: 9_000_000, message: 'big.md is 8.6 MiB (limit 5 MiB)' };
  it.each<[string, Partial<CommitResult>, SyncResultKind]>([
    ['a finished run', {}, 'done'],
    ['another run holds the project', { status: 'already_syncing' }, 'busy'],
    ['conflicts', { status: 'conflict', conflicts: [{ relativePath: 'AGENTS.md' }] }, 'conflict'],
    ['remote changes to review', { committedFiles: ['AGENTS.md'], message: 'Incoming remote updates detected (1 file(s), awaiting user review)' }, 'review'],
    ['too many deletions', { message: "Sync halted for 'docs': 12 deletion(s) exceed the limit of 10 without confirmation (awaiting user review)" }, 'halted'],
    ['a failed status', { status: 'failed' }, 'halted'],
    ['a file left out', { skippedFiles: [tooLarge] }, 'partial'],
    ['a file left out, as the core says it', { status: 'warning', skippedFiles: [tooLarge] }, 'partial'],
    ['a warning without the list', { status: 'warning' }, 'partial'],
  ])('%s: %s', (_, fields, kind) => {
    expect(syncResultKind(prompt, commitResult('p1', fields))).toBe(kind);
  });
});


describe('what a run that left files out says', () => {
  const skipped = (reason: string, message = '', relativePath = 'Notes.md') => ({ relativePath, reason, sizeBytes: null, message });
  // The core's own sentences first; without them each reason reads in words, never as its code.
  it.each<[string, Parameters<typeof partialSyncText>[0], string]>([
    ['the result\'s message', { message: 'Successfully synced: 1 file uploaded. 1 file not synced: big.md is 8.6 MiB (limit 5 MiB)', skippedFiles: [skipped('too_large')] }, 'Successfully synced: 1 file uploaded. 1 file not synced: big.md is 8.6 MiB (limit 5 MiB)'],
    ['each file\'s message', { message: '', skippedFiles: [skipped('too_large', 'big.md is 8.6 MiB (limit 5 MiB)')] }, '1 file not synced: big.md is 8.6 MiB (limit 5 MiB)'],
    ['too large', { message: '', skippedFiles: [skipped('too_large')] }, '1 file not synced: Notes.md: too large to sync'],
    ['unreadable', { message: ' ', skippedFiles: [skipped('unreadable')] }, "1 file not synced: Notes.md: cannot be read here, so the store's copy is kept"],
    ['changed here', { message: '', skippedFiles: [skipped('changed_here')] }, '1 file not synced: Notes.md: changed on this device meanwhile, so it was left as it is'],
    [
      'a name clash, beside an unknown reason and one that names no file',
      { message: '', skippedFiles: [skipped('name_clash'), skipped('cosmic_ray', '', 'b.md'), skipped('__proto__', '', '')] },
      "3 files not synced: Notes.md: its name differs from another file's only in letter case, which one side holds as one file; rename one of them; b.md: left as it is on both sides; a file was left as it is on both sides",
    ],
    ['no list', { message: '' }, 'fallback'],
  ])('%s', (_, result, text) => {
    expect(partialSyncText(result, 'fallback')).toBe(text);
  });
});
