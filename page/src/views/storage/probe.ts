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
  variant: 'success' | 'info';
  icon: string;
  title: string;
  text: string;
  /** Only while no project is registered here: how to restore the found context. */
  showRestoreHint: boolean;
  unregisteredLine?: string;
  upToDateLine?: string;
  /** The label of the button that runs Sync Now, when the banner has one. */
  syncLabel?: string;
}

export interface ProbeBannerInput {
  probe: GitHubRepositoryProbe;
  localProjects: Array<Pick<Project, 'id' | 'name' | 'canonicalIdentity'>>;
  projectsCount: number;
  syncStates: Record<string, Pick<CanonicalSyncState, 'pendingPushCount' | 'pendingPullCount'>>;
}

export const BRAND_NEW_TEXT = 'This repository is clean. Your first sync will initialize the Marrowquill context structure.';

/** What the banner of an existing repository says; null for a brand-new one. */
export function probeBanner({ probe, localProjects, projectsCount, syncStates }: ProbeBannerInput): ProbeBannerModel | null {
  if (probe.type !== 'existing_marrowquill_repo') return null;
  const keys = Array.isArray(probe.project_ids) ? probe.project_ids : [];
  const localCount = localProjects.length > 0 ? localProjects.length : projectsCount;
  const unregistered = keys.filter((key) => !isRemoteKeyRegistered(key, localProjects));
  const pending = Object.values(syncStates).some((state) => (state.pendingPushCount ?? 0) + (state.pendingPullCount ?? 0) > 0);
  const incoming = Object.values(syncStates).some((state) => (state.pendingPullCount ?? 0) > 0);
  const upToDate = localCount > 0 && !pending;
  return {
    variant: upToDate ? 'success' : 'info',
    icon: upToDate ? '✅' : '📦',
    title: localCount === 0 ? 'Existing Context Found in Cloud:' : upToDate ? 'Cloud Storage Synced & Up to Date:' : 'Existing Context Found:',
    text: upToDate
      ? `This repository contains AI context for ${plural(keys.length, 'project')}. All registered local projects on this device are synchronized.`
      : `This repository contains AI context data for ${plural(keys.length, 'project')}: ${keys.join(', ')}.`,
    showRestoreHint: localCount === 0,
    unregisteredLine:
      localCount > 0 && unregistered.length > 0 ? `💡 ${plural(unregistered.length, 'cloud project')} not registered on this device (${unregistered.join(', ')}).` : undefined,
    upToDateLine: upToDate && unregistered.length === 0 ? '✓ Everything is up to date. No pull or restoration required.' : undefined,
    // Only changes waiting in the store are pulled and restored: a device whose own changes wait
    // (the one that made the store, say) has nothing to restore, only changes to send.
    syncLabel: localCount > 0 ? (upToDate ? 'Pull / Refresh' : incoming ? 'Pull & Restore Context' : 'Sync Pending Changes') : undefined,
  };
}
