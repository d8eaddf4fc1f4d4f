import { getErrorMessage } from '../../api/client';
import type { Project, SyncPolicy } from '../../api/types';
import { getProjectDisplayName } from '../../lib/projects';

export type PolicyChoice = '15m' | 'immediate' | 'manual';

/** The starting sync policies a new project can get, as the register form names them. */
export const POLICY_CHOICES: Array<{ value: PolicyChoice; label: string }> = [
  { value: '15m', label: 'Automatic (15m interval)' },
  { value: 'immediate', label: 'Immediate (File Watcher)' },
  { value: 'manual', label: 'Manual Sync Only' },
];

export function policyFromChoice(choice: PolicyChoice): SyncPolicy {
  if (choice === 'immediate') return { type: 'immediate' };
  if (choice === 'manual') return { type: 'manual' };
  return { type: 'interval', seconds: 900 };
}

/** "15m interval" for an interval policy, the policy's type otherwise, "manual" without one. */
export function policyText(policy: SyncPolicy | null | undefined): string {
  if (!policy || typeof policy !== 'object') return 'manual';
  if (policy.type === 'interval') return `${Math.round(policy.seconds / 60)}m interval`;
  return policy.type;
}

export function isPausedNow(pausedUntil: string | null | undefined, nowMs = Date.now()): boolean {
  if (!pausedUntil) return false;
  const until = Date.parse(pausedUntil);
  return Number.isFinite(until) && until > nowMs;
}

/** Projects whose display name, local path or identity contains the filter, ignoring case. */
export function filterProjects(projects: Project[], filter: string): Project[] {
  const wanted = filter.trim().toLowerCase();
  if (!wanted) return projects;
  return projects.filter((project) =>
    [getProjectDisplayName(project), project.localPath ?? '', project.canonicalIdentity ?? ''].some((field) => field.toLowerCase().includes(wanted)),
  );
}

/** The filter field shows from this many projects on. */
export const FILTER_FROM_COUNT = 4;

/** The failure's own message, or the action's fallback when the failure says nothing. */
export function failureMessage(error: unknown, fallback: string): string {
  const text = getErrorMessage(error);
  return text === 'An unknown error occurred' ? fallback : text;
}
