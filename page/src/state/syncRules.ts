import type { CanonicalSyncState, CommitResult, Project } from '../api/types';
import { isPromptAlwaysPolicy } from '../lib/projects';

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
