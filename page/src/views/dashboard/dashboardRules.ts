import type { CanonicalSyncState, Project, StorageConnection, SyncActivity } from '../../api/types';
import { countOf } from '../../lib/plural';
import { getProjectDisplayName } from '../../lib/projects';
import { SYNC_STATUS_LABELS, conflictEntryPath, stillConflicted, type ConflictEntry } from '../../state/syncRules';

export type CardStatus = 'disabled' | 'paused' | 'syncing' | 'conflict' | 'error' | 'files_not_synced' | 'not_synced' | 'synced' | string;

function isLaterThanNow(timestamp: string | null | undefined, now: number): boolean {
  if (!timestamp) return false;
  const time = Date.parse(timestamp);
  return Number.isFinite(time) && time > now;
}

export function isPaused(project: Pick<Project, 'pausedUntil'>, now = Date.now()): boolean {
  return isLaterThanNow(project.pausedUntil, now);
}

/** The status a project card shows; the first rule that matches wins. */
export function projectCardStatus(project: Pick<Project, 'syncEnabled' | 'pausedUntil'>, state: CanonicalSyncState | undefined, isSyncing: boolean, now = Date.now()): CardStatus {
  if (project.syncEnabled === false) return 'disabled';
  if (isPaused(project, now)) return 'paused';
  if (isSyncing || state?.overallStatus === 'syncing') return 'syncing';
  if (state && (state.overallStatus === 'conflict' || state.conflictCount > 0)) return 'conflict';
  if (state?.overallStatus === 'error') return notSyncedCount(state) > 0 ? 'files_not_synced' : 'error';
  if (!state || !state.lastSyncedAt) return 'not_synced';
  // A file that exists only here is not backed up: the card must not say "Synced".
  return state.overallStatus || 'synced';
}

/** The tracked files no pass can carry (too large, unreadable); the core marks them "error". */
export function notSyncedCount(state: Pick<CanonicalSyncState, 'items'> | undefined): number {
  return state?.items.filter((item) => item.status === 'error').length ?? 0;
}

export interface BadgeCounts {
  conflictCount?: number;
  pendingPushCount?: number;
  pendingPullCount?: number;
  notSyncedCount?: number;
}

/** Files found here that the store holds no copy of: never synced (a queued change is counted as queued). */
export function notInStoreCount(state: Pick<CanonicalSyncState, 'items'> | undefined): number {
  return state?.items.filter((item) => (item.status === 'local_only' || item.status === 'not_synced') && !item.remoteHash).length ?? 0;
}

/** Whether the store holds every file of the project as it is here. */
function allInSync(state: CanonicalSyncState | undefined): boolean {
  return state !== undefined && Boolean(state.lastSyncedAt) && state.overallStatus === 'synced' && state.items.every((item) => item.status === 'synced');
}

export interface PendingChangesMetric {
  value: number;
  note: string;
}

/**
 * The pending-changes card: what is queued and what is not in the store yet. "All files in sync"
 * only when every project's files are; a conflict is never "in sync", though nothing is queued for it.
 */
export function pendingChangesMetric(projects: readonly Pick<Project, 'id'>[], states: Record<string, CanonicalSyncState | undefined>): PendingChangesMetric {
  const listed = projects.map((project) => states[project.id]);
  const sum = (count: (state: CanonicalSyncState) => number) => listed.reduce((total, state) => total + (state ? count(state) : 0), 0);
  const queued = sum((state) => state.pendingPushCount + state.pendingPullCount);
  const notInStore = sum(notInStoreCount);
  const conflicts = sum((state) => state.conflictCount);
  const value = queued + notInStore;
  // The note says what the figure counts; conflicts, not counted in it, are named beside it.
  const conflictText = conflicts === 1 ? '1 conflict to resolve' : `${conflicts} conflicts to resolve`;
  const counted = [queued > 0 ? (notInStore > 0 || conflicts > 0 ? `${queued} queued` : 'Queued for sync') : '', notInStore > 0 ? `${countOf(notInStore, 'file')} not in the store yet` : ''];
  const parts = [...counted, conflicts > 0 ? conflictText : ''].filter(Boolean);
  if (parts.length > 0) return { value, note: parts.join(', ') };
  return { value, note: listed.length > 0 && listed.every(allInSync) ? 'All files in sync' : 'Nothing queued' };
}

export function syncBadgeLabel(status: CardStatus, counts: BadgeCounts = {}): string {
  const { conflictCount = 0, pendingPushCount = 0, pendingPullCount = 0, notSyncedCount: notSynced = 0 } = counts;
  switch (status) {
    case 'disabled':
      return 'Sync Disabled';
    case 'paused':
      return 'Paused';
    case 'syncing':
      return 'Syncing...';
    case 'conflict':
      return conflictCount > 0 ? `Conflict (${conflictCount})` : 'Conflict';
    case 'error':
      return 'Error';
    case 'files_not_synced':
      return notSynced === 1 ? '1 File Not Synced' : `${notSynced} Files Not Synced`;
    case 'not_synced':
      return 'Not Synced Yet';
    case 'local_changes':
      return pendingPushCount > 0 ? `${pendingPushCount} Pending Push` : SYNC_STATUS_LABELS.local_changes;
    case 'remote_changes':
      return pendingPullCount > 0 ? `${pendingPullCount} Pending Pull` : SYNC_STATUS_LABELS.remote_changes;
    case 'local_only':
      return 'Local only';
    case 'synced':
      return 'Synced';
    default:
      // Only a project whose copies agree reads "Synced"; anything else says what it is.
      return SYNC_STATUS_LABELS[status] ?? status;
  }
}

const PROVIDER_NAMES: Record<string, string> = {
  github: 'GitHub',
  google_drive: 'Google Drive',
  dropbox: 'Dropbox',
  // No system this runs on has the iCloud Drive container: a connection of that type is the
  // local-folder store over the folder it names.
  icloud_drive: 'Local folder',
};

export function getProviderDisplayName(providerType: string | null | undefined): string {
  if (!providerType) return 'Storage Provider';
  return (
    PROVIDER_NAMES[providerType] ??
    providerType
      .replace(/_/g, ' ')
      .split(' ')
      .map((word) => (word ? word[0].toUpperCase() + word.slice(1) : word))
      .join(' ')
  );
}

/** The "Cloud Storage" card's value: GITHUB, GOOGLE DRIVE, LOCAL FOLDER, or None without a connection. */
export function cloudStorageValue(connection: Pick<StorageConnection, 'providerType'> | null | undefined): string {
  if (!connection) return 'None';
  if (connection.providerType === 'icloud_drive') return getProviderDisplayName(connection.providerType).toUpperCase();
  return connection.providerType.replace('_', ' ').toUpperCase();
}

/** The details of an activity when they are a JSON list; anything else gives none. */
export function parseActivityDetails(detailsJson: string | null | undefined): unknown[] | null {
  if (!detailsJson) return null;
  try {
    const parsed: unknown = JSON.parse(detailsJson);
    return Array.isArray(parsed) ? parsed : null;
  } catch {
    return null;
  }
}

function textForm(entry: unknown): string {
  if (typeof entry === 'object' && entry !== null) return JSON.stringify(entry);
  return String(entry);
}

/** A detail entry as a path: a text as it is, else its relativePath, else its path. */
export function detailPath(entry: unknown): string {
  if (typeof entry === 'string') return entry;
  if (typeof entry === 'object' && entry !== null) {
    const record = entry as { relativePath?: unknown; path?: unknown };
    if (typeof record.relativePath === 'string') return record.relativePath;
    if (typeof record.path === 'string') return record.path;
  }
  return textForm(entry);
}

export function findActivityProject(projects: readonly Project[], activity: Pick<SyncActivity, 'projectId'>): Project | undefined {
  if (!activity.projectId) return undefined;
  return projects.find((project) => project.id === activity.projectId || (project.canonicalIdentity && project.canonicalIdentity === activity.projectId));
}

/** The name an activity is told under: its project's, else the last part of a path-like id. */
export function activityProjectName(project: Project | undefined, projectId: string | null | undefined): string | null {
  if (project) return getProjectDisplayName(project);
  if (projectId && projectId.includes('/')) {
    const parts = projectId.split('/').filter(Boolean);
    return parts.length > 0 ? parts[parts.length - 1] : null;
  }
  return null;
}

const REVISION_GROUP = /\(revision:[ \t]*[0-9a-f]{20,40}\)/gi;
const REVISION_GROUP_WITH_BLANKS = /[ \t]*\(revision:[ \t]*[0-9a-f]{20,40}\)/gi;

/** A summary without its revision hash, named after its project when it does not say which. */
export function cleanActivitySummary(summary: string, name: string | null): string {
  if (!name) return summary.replace(REVISION_GROUP_WITH_BLANKS, '').trim();
  const text = summary.replace(REVISION_GROUP, () => `for '${name}'`).trim();
  return text.toLowerCase().includes(name.toLowerCase()) ? text : `${name}: ${text}`;
}

export type ActivityAction =
  | { kind: 'resolve'; conflicts: ConflictEntry[] }
  | { kind: 'review'; paths: string[] }
  | { kind: 'explorer' }
  | { kind: 'review-by-sync' };

export const REVIEW_PHRASES = ['awaiting user review', 'remote updates'];

/**
 * What an activity entry offers: resolving its conflicts or reviewing remote changes. With the
 * project's current state known, a conflict is offered only while its files are still in
 * conflict, and only those files.
 */
export function activityAction(
  activity: Pick<SyncActivity, 'status' | 'summary' | 'detailsJson'>,
  project: Project | undefined,
  state?: Pick<CanonicalSyncState, 'items'>,
): ActivityAction | null {
  if (!project) return null;
  const details = parseActivityDetails(activity.detailsJson) ?? [];
  if (activity.status === 'conflict') {
    const recorded = (details as ConflictEntry[]).filter((entry) => conflictEntryPath(entry) !== '');
    const open = state ? stillConflicted(recorded, state) : recorded;
    if (state && open.length === 0) return null;
    return recorded.length > 0 ? { kind: 'resolve', conflicts: open } : { kind: 'explorer' };
  }
  if (REVIEW_PHRASES.some((phrase) => activity.summary.includes(phrase))) {
    const paths = [...new Set(details.map(detailPath))].filter((path) => path !== '');
    return paths.length > 0 ? { kind: 'review', paths } : { kind: 'review-by-sync' };
  }
  return null;
}

export type ActivityTone = 'success' | 'warning' | 'conflict' | 'error' | 'info';

/** A pass that succeeded but left tracked files out says so: "1 file not synced: ...". */
export const NOT_SYNCED_PHRASE = ' not synced: ';

export function activityTone(status: string, summary = ''): ActivityTone {
  if (status === 'warning') return 'warning';
  // A row recorded before such runs were warnings says so in its summary alone.
  if (status === 'success') return summary.includes(NOT_SYNCED_PHRASE) ? 'warning' : 'success';
  if (status === 'conflict') return 'conflict';
  if (status === 'failed') return 'error';
  return 'info';
}

/** The time of day in the user's locale, or null when the timestamp does not parse. */
export function timeOfDay(timestamp: string | null | undefined): string | null {
  if (!timestamp) return null;
  const time = Date.parse(timestamp);
  return Number.isFinite(time) ? new Date(time).toLocaleTimeString() : null;
}

/** The tooltip of a sync button that waits for the network. */
export const OFFLINE_SYNC_TITLE = 'Offline: synchronization resumes once the network is reachable again';
