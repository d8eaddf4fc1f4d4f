import { getErrorMessage } from '../../api/client';
import { conflictEntryPath } from '../../state/syncRules';

/**
 * The files to resolve, in the order the conflicts name them, without empty or repeated
 * paths; a starting path they do not name goes first. Paths already settled in this
 * session stay out, so a stale conflict list cannot offer them for a second resolution.
 */
export function buildConflictQueue(conflicts: readonly unknown[], startPath: string | null | undefined, settled: ReadonlySet<string> = new Set()): string[] {
  const seen = new Set<string>();
  const queue: string[] = [];
  for (const entry of conflicts) {
    const path = conflictEntryPath(entry);
    if (path === '' || seen.has(path) || settled.has(path)) continue;
    seen.add(path);
    queue.push(path);
  }
  if (startPath && !seen.has(startPath) && !settled.has(startPath)) queue.unshift(startPath);
  return queue;
}

const REASON_LABELS: Record<string, string> = {
  divergent_modifications: 'Concurrently Modified',
  divergent_creations: 'No Common Version',
  local_modified_remote_deleted: 'Modified Locally, Deleted Remotely',
  local_deleted_remote_modified: 'Deleted Locally, Modified Remotely',
};

export function conflictReasonLabel(reason: string | null | undefined): string {
  return (reason && REASON_LABELS[reason]) || 'Divergent State';
}

const REASON_SENTENCES: Record<string, string> = {
  divergent_modifications: 'Modified on this machine and in cloud storage since the last sync',
  divergent_creations: 'Both copies exist and differ; there is no common version yet',
  local_modified_remote_deleted: 'Modified on this machine, deleted in cloud storage',
  local_deleted_remote_modified: 'Deleted on this machine, modified in cloud storage',
};

/** What is known of how the two copies came apart; nothing is claimed before the diff says. */
export function conflictReasonSentence(reason: string | null | undefined): string {
  return (reason && REASON_SENTENCES[reason]) || 'The local and cloud copies differ';
}

export function fileNameOf(path: string): string {
  const parts = path.split('/').filter(Boolean);
  return parts[parts.length - 1] ?? path;
}

/** The first characters of a content hash, or "Deleted" for a side that has no file. */
export function shortHash(hash: string | null | undefined): string {
  return hash ? hash.slice(0, 10) : 'Deleted';
}

/** The message of a failure, or the given text when the failure carries nothing. */
export function failureText(error: unknown, fallback: string): string {
  return error ? getErrorMessage(error) : fallback;
}
