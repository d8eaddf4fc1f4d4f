import type { ProjectSyncSummary } from '../../api/types';

export type BadgeTone = 'success' | 'info' | 'warning' | 'danger' | 'secondary' | 'neutral';

const TONES: Record<string, BadgeTone> = { synced: 'success', syncing: 'info', pending: 'warning', conflict: 'danger', paused: 'secondary' };

export function aggregateTone(state: string): BadgeTone {
  return TONES[state] ?? 'neutral';
}

/** One project's line in the tray preview: the first status that applies. */
export function projectStatusText(project: Pick<ProjectSyncSummary, 'isPaused' | 'state' | 'pendingChangesCount'>): string {
  if (project.isPaused) return 'Paused';
  if (project.state === 'conflict') return '! Conflict';
  if (project.pendingChangesCount > 0) return `↑ ${project.pendingChangesCount} pending`;
  return '✓ Synced';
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
