import type { CanonicalSyncState, GitHubRepositoryProbe, Project } from '../../api/types';

/**
 * One spelling for a repository however a remote names it: no scheme, no "git@", ":" as "/",
 * no ".git" suffix, lower case. "git@github.com:Me/Ctx.git" and "https://github.com/me/ctx"
 * both become "github.com/me/ctx".
 */
export function normalizeRemoteIdentity(text: string): string {
  return text
    .trim()
    .replace(/^https?:\/\//i, '')
    .replace(/^git@/i, '')
    .replace(/:/g, '/')
    .replace(/\.git$/i, '')
    .toLowerCase()
    .trim();
}

/** Whether a project key found in the store belongs to a project registered on this device. */
export function isRemoteKeyRegistered(key: string, projects: Array<Pick<Project, 'id' | 'name' | 'canonicalIdentity'>>): boolean {
  const remote = normalizeRemoteIdentity(key);
  return projects.some((project) => {
    const identity = project.canonicalIdentity ? normalizeRemoteIdentity(project.canonicalIdentity) : '';
    if (identity && (identity === remote || remote.includes(identity) || identity.includes(remote))) return true;
    if (project.name && remote.endsWith(`/${project.name.toLowerCase()}`)) return true;
    return project.id === key;
  });
}

const plural = (count: number, word: string) => `${count} ${word}${count === 1 ? '' : 's'}`;

export interface ProbeBannerModel {
  variant: 'success' | 'info' | 'warning';
  icon: string;
  title: string;
  text: string;
  /** Only while no project is registered here: how to restore the found context. */
  showRestoreHint: boolean;
  unregisteredLine?: string;
  upToDateLine?: string;
  /** What is known of the store's side: not checked yet, being checked, what the check found. */
  checkLine?: string;
  /** Whether the banner offers to check the store (again; it shows "Checking..." while one runs). */
  offerCheck: boolean;
  /** The label of the button that runs Sync Now, when the banner has one. */
  syncLabel?: string;
}

/**
 * The store read for each project registered here. The state of a project the page holds is
 * read without the store (it shows this device's changes, never the store's), so only this
 * check can say that nothing waits there.
 */
export type StoreCheck =
  | { state: 'checking' }
  | {
      state: 'done';
      /** Files the store holds for the projects that differ from this device: to download, delete here, or in conflict. */
      waiting: number;
      /** Projects whose store could not be read, with why. */
      failed: Array<{ name: string; message: string }>;
    };

type ProjectState = Pick<CanonicalSyncState, 'pendingPushCount' | 'pendingPullCount'> & Partial<Pick<CanonicalSyncState, 'conflictCount' | 'lastSyncedAt' | 'items'>>;

export interface ProbeBannerInput {
  probe: GitHubRepositoryProbe;
  localProjects: Array<Pick<Project, 'id' | 'name' | 'canonicalIdentity'> & Partial<Pick<Project, 'localPath'>>>;
  projectsCount: number;
  syncStates: Record<string, ProjectState>;
  /** The check of the store, none until one ran. */
  check?: StoreCheck | null;
}

export const BRAND_NEW_TEXT = 'This repository is clean. Your first sync will initialize the Marrowquill context structure.';

/** Changes of this device the store does not hold yet: queued edits, files never synced, conflicts. */
function hasLocalWork(state: ProjectState): boolean {
  return (state.pendingPushCount ?? 0) > 0 || (state.conflictCount ?? 0) > 0 || (state.items ?? []).some((item) => item.status === 'local_only' || item.status === 'local_changes');
}

const CHECK_PROMPT = 'Whether the store holds changes for this device is not checked yet.';

/** What the check of the store says, or, before one, that there is none. */
function checkLine(check: StoreCheck | null | undefined): string {
  if (!check) return CHECK_PROMPT;
  if (check.state === 'checking') return 'Checking the store for changes…';
  const failed = check.failed.map((entry) => `'${entry.name}': ${entry.message}`).join('; ');
  if (check.failed.length > 0) return `Not checked: the store could not be read for ${failed}.`;
  return `${plural(check.waiting, 'file')} in the store ${check.waiting === 1 ? 'differs' : 'differ'} from this device.`;
}

/** What the banner of an existing repository says; null for a brand-new one. */
export function probeBanner({ probe, localProjects, projectsCount, syncStates, check = null }: ProbeBannerInput): ProbeBannerModel | null {
  if (probe.type !== 'existing_marrowquill_repo') return null;
  const keys = Array.isArray(probe.project_ids) ? probe.project_ids : [];
  const localCount = localProjects.length > 0 ? localProjects.length : projectsCount;
  const unregistered = keys.filter((key) => !isRemoteKeyRegistered(key, localProjects));
  // The projects with a folder here: a cloud-only workspace has no copies on this device to compare.
  const withFolder = localProjects.filter((project) => project.localPath !== null);
  const states = withFolder.map((project) => syncStates[project.id]);
  const localWork = states.some((state) => state !== undefined && hasLocalWork(state));
  // A project that never synced (or whose state has not arrived) has yet to take the store's copies.
  const neverSynced = withFolder.length === 0 || states.some((state) => state === undefined || !state.lastSyncedAt);
  const checked = check?.state === 'done' && check.failed.length === 0 ? check : null;
  const incoming = states.some((state) => (state?.pendingPullCount ?? 0) > 0) || (checked !== null && checked.waiting > 0);
  // Up to date only when the store was read for every project and nothing differs on either side.
  const upToDate = localCount > 0 && !localWork && !neverSynced && checked !== null && checked.waiting === 0;
  // The store is worth checking once this device has nothing of its own to send and every project synced before.
  const checkable = localCount > 0 && !localWork && !neverSynced;
  // Before the store was checked, the pull is not said to restore anything.
  const syncLabel = localCount === 0 ? undefined : incoming || neverSynced ? 'Pull & Restore Context' : localWork ? 'Sync Pending Changes' : 'Pull / Refresh';
  return {
    variant: upToDate ? 'success' : checkable && check?.state === 'done' && check.failed.length > 0 ? 'warning' : 'info',
    icon: upToDate ? '✅' : '📦',
    title: localCount === 0 ? 'Existing Context Found in Cloud:' : upToDate ? 'Cloud Storage Synced & Up to Date:' : 'Existing Context Found:',
    text: upToDate
      ? `This repository contains AI context for ${plural(keys.length, 'project')}. All registered local projects on this device are synchronized.`
      : `This repository contains AI context data for ${plural(keys.length, 'project')}: ${keys.join(', ')}.`,
    showRestoreHint: localCount === 0,
    unregisteredLine:
      localCount > 0 && unregistered.length > 0 ? `💡 ${plural(unregistered.length, 'cloud project')} not registered on this device (${unregistered.join(', ')}).` : undefined,
    upToDateLine: upToDate && unregistered.length === 0 ? '✓ Everything is up to date. No pull or restoration required.' : undefined,
    checkLine: checkable && !upToDate ? checkLine(check) : undefined,
    offerCheck: checkable,
    // Only changes waiting in the store are pulled and restored: a device whose own changes wait
    // (the one that made the store, say) has nothing to restore, only changes to send.
    syncLabel,
  };
}
