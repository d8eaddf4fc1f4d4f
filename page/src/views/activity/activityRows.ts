/** How one recorded sync activity reads in the history table. */
import type { CanonicalSyncState, PlannedConflict, Project, SyncActivity } from '../../api/types';
import { getProjectDisplayName } from '../../lib/projects';
import { stillConflicted, type ConflictEntry } from '../../state/syncRules';
import { NOT_SYNCED_PHRASE } from '../dashboard/dashboardRules';

export type StatusFilter = 'all' | 'success' | 'warning' | 'conflict' | 'failed' | 'in_progress';

export const STATUS_FILTERS: Array<{ value: StatusFilter; label: string }> = [
  { value: 'all', label: 'All Statuses' },
  { value: 'success', label: 'Success' },
  { value: 'warning', label: 'Warning' },
  { value: 'conflict', label: 'Conflict' },
  { value: 'failed', label: 'Failed' },
  { value: 'in_progress', label: 'In Progress' },
];

// "already_syncing" is the answer of a run the guard refused, never a recorded row, so it has no
// filter of its own; should a row ever carry it, it still reads as words.
const STATUS_LABELS: Record<string, string> = { success: 'Success', warning: 'Warning', conflict: 'Conflict', failed: 'Failed', in_progress: 'In Progress', already_syncing: 'Already Syncing' };

export function statusLabel(status: string): string {
  return STATUS_LABELS[status] ?? status;
}

/**
 * The status a row is shown and filtered by: a row recorded as a success before runs that left
 * files out were warnings says so in its summary alone, and reads as the warning it was (as the
 * dashboard's dot of the same row does).
 */
export function shownStatus(activity: Pick<SyncActivity, 'status' | 'summary'>): string {
  if (activity.status === 'success' && String(activity.summary ?? '').includes(NOT_SYNCED_PHRASE)) return 'warning';
  return activity.status;
}

export function findProject(projectId: string | null | undefined, projects: Project[]): Project | undefined {
  if (!projectId) return undefined;
  return projects.find((project) => project.id === projectId || project.canonicalIdentity === projectId);
}

/** A long identifier of a project that no longer exists reads as "Project". */
const OPAQUE_ID_LENGTH = 32;

export function projectLabel(projectId: string | null | undefined, projects: Project[]): string {
  if (!projectId) return 'Global';
  const project = findProject(projectId, projects);
  if (project) return getProjectDisplayName(project);
  if (projectId.includes('/')) {
    const last = projectId
      .split('/')
      .filter((part) => part !== '')
      .pop();
    if (last) return last;
  }
  if (projectId.length >= OPAQUE_ID_LENGTH) return 'Project';
  return projectId;
}

const REVISION_GROUP = /\(revision:[ \t]*[0-9a-f]{20,40}\)/gi;

/** Commit hashes in a summary give way to the project's name. */
export function readableSummary(summary: string, label: string): string {
  return summary.replace(REVISION_GROUP, () => `for '${label}'`);
}

/** Details larger than this are not read: the table shows nothing for them. */
const MAX_DETAILS_CHARS = 64 * 1024;

function parseDetails(detailsJson: string | null | undefined): unknown {
  if (typeof detailsJson !== 'string' || detailsJson.length > MAX_DETAILS_CHARS) return undefined;
  try {
    return JSON.parse(detailsJson);
  } catch {
    return undefined;
  }
}

export interface ActivityFacts {
  durationMs?: number;
  filesCount?: number;
  provider?: string;
}

export function activityFacts(detailsJson: string | null | undefined): ActivityFacts | null {
  const parsed = parseDetails(detailsJson);
  if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) return null;
  const record = parsed as Record<string, unknown>;
  const facts: ActivityFacts = {};
  if (typeof record.durationMs === 'number') facts.durationMs = record.durationMs;
  if (typeof record.filesCount === 'number') facts.filesCount = record.filesCount;
  if (typeof record.provider === 'string') facts.provider = record.provider;
  return facts;
}

/** The conflicted files a conflict activity recorded: paths, or records carrying a path. */
export function conflictList(detailsJson: string | null | undefined): Array<string | PlannedConflict> | null {
  const parsed = parseDetails(detailsJson);
  if (!Array.isArray(parsed)) return null;
  return parsed.filter(
    (entry): entry is string | PlannedConflict =>
      typeof entry === 'string' || (entry !== null && typeof entry === 'object' && typeof (entry as { relativePath?: unknown }).relativePath === 'string'),
  );
}

/** The registered projects whose conflict activities are listed: their states decide the rows' actions. */
export function conflictProjectIds(activities: readonly SyncActivity[], projects: Project[]): string[] {
  const ids = new Set<string>();
  for (const activity of activities) {
    if (activity.status !== 'conflict') continue;
    const project = findProject(activity.projectId, projects);
    if (project) ids.add(project.id);
  }
  return [...ids];
}

/**
 * The conflicts of a conflict activity that still wait for a resolution, as its project's state
 * tells now; none without the state, so a resolved conflict is never offered again.
 */
export function openConflictsOf(activity: Pick<SyncActivity, 'status' | 'detailsJson'>, state: Pick<CanonicalSyncState, 'items'> | undefined): ConflictEntry[] {
  if (activity.status !== 'conflict' || !state) return [];
  return stillConflicted(conflictList(activity.detailsJson) ?? [], state);
}

export function filterActivities(activities: SyncActivity[], status: StatusFilter, search: string): SyncActivity[] {
  const needle = search.trim() === '' ? null : search.toLowerCase();
  return activities.filter((activity) => {
    if (status !== 'all' && shownStatus(activity) !== status) return false;
    if (needle === null) return true;
    return String(activity.summary ?? '').toLowerCase().includes(needle) || String(activity.id ?? '').toLowerCase().includes(needle);
  });
}

export function formatTimestamp(createdAt: string): string {
  const date = new Date(createdAt);
  return Number.isNaN(date.getTime()) ? createdAt : date.toLocaleString();
}
