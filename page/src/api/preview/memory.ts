import type { ShortcutSetting, SyncActivity, SyncPolicy, UserSettings } from '../types';
import { defaultShortcutSettings, defaultUserSettings, previewActivities } from './data';

export interface PreviewProjectSync {
  syncPolicy?: SyncPolicy;
  syncEnabled?: boolean;
  pausedUntil?: string | null;
  lastSyncAt?: string | null;
}

/** What preview mode remembers between calls; lost when the page reloads. */
export interface PreviewMemory {
  onboardingVersion: number;
  projectSync: Map<string, PreviewProjectSync>;
  shortcuts: ShortcutSetting[];
  userSettings: UserSettings;
  activities: SyncActivity[];
  networkState: 'online' | 'offline';
  /** "projectId\u0000path" of conflicts resolved in this session. */
  resolvedConflicts: Set<string>;
  /** "projectId\u0000path" of incoming remote changes the user has reviewed. */
  reviewedIncoming: Set<string>;
  devicePolls: number;
}

export function createPreviewMemory(): PreviewMemory {
  return {
    onboardingVersion: 0,
    projectSync: new Map(),
    shortcuts: defaultShortcutSettings(),
    userSettings: defaultUserSettings(new Date().toISOString()),
    activities: previewActivities(),
    networkState: 'online',
    resolvedConflicts: new Set(),
    reviewedIncoming: new Set(),
    devicePolls: 0,
  };
}

let memory = createPreviewMemory();

export function previewMemory(): PreviewMemory {
  return memory;
}

/** Starts preview mode afresh, as a page reload would. */
export function resetPreviewMemory(): void {
  memory = createPreviewMemory();
}

export function fileKey(projectId: string, relativePath: string): string {
  return `${projectId}\u0000${relativePath}`;
}
