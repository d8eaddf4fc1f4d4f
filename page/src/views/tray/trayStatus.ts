import type { CanonicalSyncState, Project, ProjectSyncSummary, TrayRowStatus } from '../../api/types';
import { getProjectKind } from '../../lib/projects';
import { notSyncedCount, projectCardStatus } from '../dashboard/dashboardRules';

export type BadgeTone = 'success' | 'info' | 'warning' | 'danger' | 'secondary' | 'neutral';

const TONES: Record<string, BadgeTone> = { synced: 'success', syncing: 'info', pending: 'warning', conflict: 'danger', paused: 'secondary' };

export function aggregateTone(state: string): BadgeTone {
  return TONES[state] ?? 'neutral';
}

/** The words of a row, as the tray menu shows them; a count fills in where the row has one. */
export function trayRowText(status: TrayRowStatus, count = 0): string {
  switch (status) {
    case 'synced':
      return '✓ Synced';
    case 'syncing':
      return 'Syncing...';
    case 'paused':
      return '⏸ Paused';
    case 'conflict':
      return '! Conflict';
    case 'last_sync_failed':
      return 'Last sync failed';
    case 'awaiting_review':
      return 'Awaiting your review';
    case 'files_not_synced':
      return count === 1 ? '1 file not synced' : `${count} files not synced`;
    case 'local_changes':
      return `↑ ${count} pending`;
    case 'remote_changes':
      return `↓ ${count} pending pull`;
    case 'not_on_device':
      return 'Not on this device';
    case 'unreadable':
      return 'Folder cannot be read';
    default:
      return 'Not yet synced';
  }
}

/**
 * One project's line in the tray view: "Paused" when the summary says so, else the words the
 * core gave the row from the project's per-file sync state. A row without them says what its
 * status is; none ever reads "Synced" unless its status says so.
 */
export function projectStatusText(project: Pick<ProjectSyncSummary, 'isPaused' | 'rowStatus' | 'statusText' | 'pendingChangesCount'>): string {
  if (project.isPaused) return 'Paused';
  if (project.statusText) return project.statusText;
  return trayRowText(project.rowStatus ?? 'not_yet_synced', project.pendingChangesCount);
}

/** A row's status from what the project card shows (its rule, not a second one), for the preview. */
export function trayRowFromCard(
  project: Pick<Project, 'syncEnabled' | 'pausedUntil' | 'localPath' | 'storageConnectionId'>,
  state: CanonicalSyncState | undefined,
): { status: TrayRowStatus; count: number } {
  if (getProjectKind(project) === 'CLOUD_ONLY') return { status: 'not_on_device', count: 0 };
  const card = projectCardStatus(project, state, false);
  switch (card) {
    case 'paused':
    case 'syncing':
    case 'conflict':
    case 'synced':
      return { status: card, count: card === 'conflict' ? (state?.conflictCount ?? 0) : 0 };
    case 'error':
      return { status: 'last_sync_failed', count: 0 };
    case 'files_not_synced':
      return { status: 'files_not_synced', count: notSyncedCount(state) };
    case 'local_changes':
      return { status: 'local_changes', count: state?.pendingPushCount ?? 0 };
    case 'remote_changes':
      return { status: 'remote_changes', count: state?.pendingPullCount ?? 0 };
    default:
      return { status: 'not_yet_synced', count: 0 };
  }
}

export interface TrayAction {
  label: string;
  action: string;
  durationSecs?: number;
}

export const SYNC_ACTIONS: TrayAction[] = [
  { label: 'Sync Now', action: 'sync_now' },
  { label: 'Sync to Remote', action: 'sync_to_remote' },
  { label: 'Sync from Remote', action: 'sync_from_remote' },
];

export const PAUSE_ACTIONS: TrayAction[] = [
  { label: '15m', action: 'pause_sync', durationSecs: 900 },
  { label: '1h', action: 'pause_sync', durationSecs: 3600 },
  { label: 'Until Resumed', action: 'pause_sync' },
  { label: 'Resume All', action: 'resume_sync' },
];
