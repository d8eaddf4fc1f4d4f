import { getErrorMessage } from '../../api/client';
import { conflictEntryPath } from '../../state/syncAllQueue';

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
  divergent_creations: 'Concurrently Created',
  local_modified_remote_deleted: 'Modified Locally, Deleted Remotely',
};

export function conflictReasonLabel(reason: string | null | undefined): string {
  return (reason && REASON_LABELS[reason]) || 'Divergent State';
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
