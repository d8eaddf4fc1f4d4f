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

declare global {
  interface Window {
    /**
     * The onboarding version preview mode starts with (0 when unset: the first-run wizard
     * shows). The browser tests set it before the page loads to start past the wizard.
     */
    __MARROWQUILL_PREVIEW_ONBOARDING__?: number;
  }
}

function startingOnboardingVersion(): number {
  const version = typeof window === 'undefined' ? undefined : window.__MARROWQUILL_PREVIEW_ONBOARDING__;
  return typeof version === 'number' && Number.isSafeInteger(version) && version > 0 ? version : 0;
}

export function createPreviewMemory(): PreviewMemory {
  return {
    onboardingVersion: startingOnboardingVersion(),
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
