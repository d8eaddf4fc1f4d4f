import type { CanonicalFileState, CanonicalSyncState, CommitResult, ConflictResolutionResult, PlannedConflict, Project } from '../api/types';
import { countOf } from '../lib/plural';
import { joinSentences } from '../lib/sentences';
import { isPromptAlwaysPolicy } from '../lib/projects';

/** A conflict as a sync result or an activity record names it: the record, or its path alone. */
export type ConflictEntry = PlannedConflict | string;

export function conflictEntryPath(entry: unknown): string {
  if (typeof entry === 'string') return entry;
  if (entry !== null && typeof entry === 'object') {
    const path = (entry as { relativePath?: unknown }).relativePath;
    if (typeof path === 'string') return path;
  }
  return '';
}

/**
 * The conflicts of a record that are still open: those whose file the project's state lists in
 * conflict now. A record naming no file stands for every file in conflict now.
 */
export function stillConflicted(entries: readonly ConflictEntry[], state: Pick<CanonicalSyncState, 'items'>): ConflictEntry[] {
  const open = state.items.filter((item) => item.status === 'conflict').map((item) => item.relativePath);
  const named = entries.filter((entry) => conflictEntryPath(entry) !== '');
  if (named.length === 0) return open;
  const openPaths = new Set(open);
  return named.filter((entry) => openPaths.has(conflictEntryPath(entry)));
}

export const SYNC_STATUS_LABELS: Record<string, string> = {
  local_only: 'Local only',
  synced: 'Synced',
  local_changes: 'Pending push',
  remote_changes: 'Pending pull',
  syncing: 'Syncing...',
  conflict: 'Conflict',
  error: 'Error',
  offline: 'Offline',
};

export function syncStatusLabel(status: string): string {
  return SYNC_STATUS_LABELS[status] ?? status;
}

/** One file's badge: what is true of this file, never "Synced" unless its copies agree. */
export const FILE_STATUS_LABELS: Record<string, string> = {
  ...SYNC_STATUS_LABELS,
  local_only: 'Not yet synced',
  not_synced: 'Not yet synced',
  local_changes: 'Modified locally',
  remote_changes: 'Changed remotely',
  error: 'Not synced',
};

/**
 * A file's status from its entry in the project's state and, when the caller knows it, the
 * hash of the file as it is now: a state read before the last save still holds the old hash.
 * No entry means no pass has recorded the file yet.
 */
export function fileSyncStatus(item: CanonicalFileState | undefined, currentLocalHash?: string | null): string {
  if (!item) return 'not_synced';
  const { status } = item;
  if (status === 'syncing' || status === 'offline' || status === 'error' || status === 'conflict') return status;
  if (!currentLocalHash || currentLocalHash === item.localHash) return status;
  if (!item.baseHash) return 'local_only';
  return currentLocalHash === item.baseHash && item.remoteHash === item.baseHash ? 'synced' : 'local_changes';
}

/** The badge text of a file status; a file no pass can carry says why ("Not synced — too large"). */
export function fileSyncLabel(status: string, item: CanonicalFileState | undefined): string {
  if (status === 'error' && item?.errorMessage) return item.errorMessage.replace(/\s*\(.*$/, '');
  return FILE_STATUS_LABELS[status] ?? status;
}

export function emptySyncState(projectId: string): CanonicalSyncState {
  return { projectId, overallStatus: 'synced', items: [], pendingPushCount: 0, pendingPullCount: 0, conflictCount: 0 };
}

/** The page's own answer while a synchronisation it started for the project is still pending. */
export function alreadySyncingResult(projectId: string): CommitResult {
  return {
    projectId,
    status: 'already_syncing',
    committedFiles: [],
    deletedFiles: [],
    conflicts: [],
    operationsCount: 0,
    newRemoteVersion: null,
    message: 'Synchronization already in progress',
  };
}

export const AWAITING_REVIEW_PHRASE = 'awaiting user review';

/** Remote changes wait for the user's review only under the prompt-always policy. */
export function needsIncomingReview(project: Pick<Project, 'remoteIngestPolicy'>, result: Pick<CommitResult, 'committedFiles' | 'message'>): boolean {
  return (
    isPromptAlwaysPolicy(project.remoteIngestPolicy) &&
    Array.isArray(result.committedFiles) &&
    result.committedFiles.length > 0 &&
    typeof result.message === 'string' &&
    result.message.includes(AWAITING_REVIEW_PHRASE)
  );
}

/**
 * What a synchronisation's answer means for the user. Only "done" is a success: a run
 * refused because another one holds the project ("busy"), a halt for conflicts, for remote
 * changes or for deletions waiting on the user, and a run that left tracked files out
 * ("partial") each leave the copies apart.
 */
export type SyncResultKind = 'busy' | 'conflict' | 'review' | 'halted' | 'partial' | 'done';

export function syncResultKind(project: Pick<Project, 'remoteIngestPolicy'>, result: CommitResult): SyncResultKind {
  if (result.status === 'already_syncing') return 'busy';
  if (result.status === 'conflict' && Array.isArray(result.conflicts) && result.conflicts.length > 0) return 'conflict';
  if (needsIncomingReview(project, result)) return 'review';
  // A halt that brings nothing in (too many deletions) still waits for the user.
  if (result.status === 'failed' || (typeof result.message === 'string' && result.message.includes(AWAITING_REVIEW_PHRASE))) return 'halted';
  if (result.status === 'warning' || (Array.isArray(result.skippedFiles) && result.skippedFiles.length > 0)) return 'partial';
  return 'done';
}

// Why a pass left a file out, in words, for an entry that came without its own sentence.
const SKIP_REASON_WORDS: Record<string, string> = {
  too_large: 'too large to sync',
  unreadable: 'cannot be read here, so the store\'s copy is kept',
  changed_here: 'changed on this device meanwhile, so it was left as it is',
  name_clash: 'its name differs from another file\'s only in letter case, which one side holds as one file; rename one of them',
};
const UNKNOWN_SKIP_WORDS = 'left as it is on both sides';

/** One file a pass left out: the core's sentence, else its path and the reason in words, never the reason's code. */
export function skippedFileText(entry: unknown): string {
  const record = entry !== null && typeof entry === 'object' ? (entry as Record<string, unknown>) : {};
  if (typeof record.message === 'string' && record.message.trim() !== '') return record.message;
  const why = (typeof record.reason === 'string' && Object.hasOwn(SKIP_REASON_WORDS, record.reason) && SKIP_REASON_WORDS[record.reason]) || UNKNOWN_SKIP_WORDS;
  return typeof record.relativePath === 'string' && record.relativePath !== '' ? `${record.relativePath}: ${why}` : `a file was ${why}`;
}

/**
 * What a run that left files out says: its own message, else its list in the core's form
 * ("1 file not synced: ..."), else `fallback`.
 */
export function partialSyncText(result: Pick<CommitResult, 'message' | 'skippedFiles'>, fallback: string): string {
  if (typeof result.message === 'string' && result.message.trim() !== '') return result.message;
  const skipped = Array.isArray(result.skippedFiles) ? result.skippedFiles : [];
  if (skipped.length === 0) return fallback;
  return `${countOf(skipped.length, 'file')} not synced: ${skipped.map(skippedFileText).join('; ')}`;
}

/** The notice for a synchronisation refused because another one holds the project. */
export function busySyncText(projectName?: string): string {
  const subject = projectName ? `'${projectName}'` : 'this project';
  return `A synchronization of ${subject} was already running, so this one did not start; try again once it has finished.`;
}

/**
 * What a review, conflict or restore action shows while the backend holds it until the running
 * sync pass of its project has finished.
 */
export const WAITING_FOR_RUNNING_SYNC_TEXT = 'Waiting for the running sync to finish…';

/**
 * An action the user asked for that the backend refused because the project's running sync
 * outlasted the wait: the backend's own words, which say that nothing was changed.
 */
export function syncWaitRefusalText(result: Pick<CommitResult, 'message'>): string {
  const message = typeof result.message === 'string' ? result.message.trim() : '';
  return message !== '' ? message : 'The sync running for this project did not finish in time, so nothing was changed. Try again once it has finished.';
}

export interface IncomingReviewItem {
  relativePath: string;
  remoteHash: string;
  baseHash: null;
  remoteVersionId: string | null;
  sizeBytes: null;
}

export function toIncomingReviewItems(result: Pick<CommitResult, 'committedFiles' | 'newRemoteVersion'>): IncomingReviewItem[] {
  return result.committedFiles.map((relativePath) => ({
    relativePath,
    remoteHash: '',
    baseHash: null,
    remoteVersionId: result.newRemoteVersion ?? null,
    sizeBytes: null,
  }));
}

/**
 * What the resolutions of one opening said, each different answer once: a file whose text on
 * this device was moved aside names where it is kept, so no answer is dropped for the last one.
 */
export function resolvedConflictsText(results: readonly ConflictResolutionResult[]): string {
  return joinSentences([...new Set(results.map((result) => result.message.trim()).filter((message) => message !== ''))]);
}

/** What the resolutions that moved this device's text aside said, each naming where it is kept; empty when none did. */
export function keptTextsOf(results: readonly ConflictResolutionResult[]): string {
  return resolvedConflictsText(results.filter((result) => typeof result.backupPath === 'string' && result.backupPath !== ''));
}
