/** Texts and values of the explorer's header controls and completion notices. */
import type { CanonicalSyncState, FolderCopyResult, ScannedResource, SkippedCopy, SyncPolicy } from '../../api/types';
import { conflictEntryPath, type ConflictEntry } from '../../state/syncRules';

export interface PolicyOption {
  value: string;
  label: string;
}

export const POLICY_OPTIONS: PolicyOption[] = [
  { value: 'manual', label: 'Policy: Manual' },
  { value: 'immediate', label: 'Policy: Immediate (1s debounce)' },
  { value: 'interval:300', label: 'Policy: 5m Interval' },
  { value: 'interval:900', label: 'Policy: 15m Interval (Default)' },
  { value: 'interval:1800', label: 'Policy: 30m Interval' },
  { value: 'interval:3600', label: 'Policy: 1h Interval' },
];

/** What the select shows for a folder too large to watch: no policy runs, the user syncs it. */
export const ON_DEMAND_ONLY: PolicyOption = { value: 'on_demand', label: 'Policy: On Demand Only' };

const DEFAULT_INTERVAL_SECONDS = 900;

/** The select's value for a policy: "interval:" and the seconds, the type, else "manual". */
export function policySelectValue(policy: SyncPolicy | null | undefined): string {
  if (!policy || typeof policy !== 'object') return 'manual';
  if (policy.type === 'interval') return `interval:${policy.seconds}`;
  if (policy.type === 'manual' || policy.type === 'immediate') return policy.type;
  return 'manual';
}

export function policyFromSelectValue(value: string): SyncPolicy {
  if (value === 'immediate') return { type: 'immediate' };
  if (value.startsWith('interval:')) {
    const seconds = Number.parseInt(value.slice('interval:'.length), 10);
    return { type: 'interval', seconds: Number.isNaN(seconds) ? DEFAULT_INTERVAL_SECONDS : seconds };
  }
  return { type: 'manual' };
}

export const PAUSE_CHOICES: Array<{ label: string; seconds: number | null }> = [
  { label: 'Pause for 15 minutes', seconds: 900 },
  { label: 'Pause for 1 hour', seconds: 3600 },
  { label: 'Pause until manually resumed', seconds: null },
];

export function pausedText(seconds: number | null): string {
  if (seconds === null) return 'Synchronization paused until manually resumed';
  return `Synchronization paused for ${Math.round(seconds / 60)} minutes`;
}

/**
 * The core holds a pause without end until the last second of the year 9999 and cuts any longer
 * duration to 100 years: what remains beyond that is a pause until resumed, not billions of minutes.
 */
const LONGEST_TIMED_PAUSE_SECONDS = 100 * 365 * 24 * 3600;

export function pauseBannerText(remainingPauseSeconds: number | null | undefined): string {
  if (typeof remainingPauseSeconds === 'number' && remainingPauseSeconds > 0 && remainingPauseSeconds <= LONGEST_TIMED_PAUSE_SECONDS) {
    return `Paused with ~${Math.ceil(remainingPauseSeconds / 60)} minute(s) remaining.`;
  }
  return 'Paused until manually resumed.';
}

/** How many files of a folder copy were not written: the longer of the answer's list and its count. */
export function folderCopySkippedCount(result: FolderCopyResult): number {
  const listed = Array.isArray(result.skippedFiles) ? result.skippedFiles.length : 0;
  return Math.max(listed, Number.isFinite(result.filesSkipped) ? result.filesSkipped : 0);
}

/** The files a folder copy left out, each with the reason the backend gave (none from an older one). */
export function folderCopySkips(result: FolderCopyResult): SkippedCopy[] {
  const reasons = new Map<string, string>();
  for (const entry of Array.isArray(result.skipReasons) ? result.skipReasons : []) {
    if (entry && typeof entry.relativePath === 'string' && typeof entry.reason === 'string') reasons.set(entry.relativePath, entry.reason);
  }
  const paths = Array.isArray(result.skippedFiles) ? result.skippedFiles : [];
  return paths.map((relativePath) => ({ relativePath, reason: reasons.get(relativePath) ?? '' }));
}

/** A file copied into a folder no registered project holds: written, but never tracked or synced. */
export function untrackedCopyText(destinationPath: string): string {
  return `Copied context to ${destinationPath}, but no registered project holds that folder, so Marrowquill does not track or sync the copy.`;
}

/** A copy that left files out says which and why, and is no success. */
export function folderCopiedText(result: FolderCopyResult): string {
  const plural = result.filesCopied === 1 ? '' : 's';
  const target = result.targetProjectPath ? result.targetProjectPath : result.targetFolder;
  const skipped = folderCopySkippedCount(result);
  if (skipped === 0) return `✓ Successfully copied folder '${result.sourceFolder}' (${result.filesCopied} file${plural}) to ${target}`;
  const skips = folderCopySkips(result);
  const names = skips.length > 0 ? `: ${skips.map((entry) => (entry.reason ? `${entry.relativePath} (${entry.reason})` : entry.relativePath)).join(', ')}` : '';
  const left = skipped === 1 ? '1 file was not copied' : `${skipped} files were not copied`;
  const why =
    skips.length > 0 && skips.every((entry) => entry.reason !== '')
      ? `Nothing was written in ${skipped === 1 ? 'its' : 'their'} place.`
      : 'A file already stood there (copy again with overwrite to replace it), was too large to copy, or may not be written there; nothing there was changed.';
  return `Copied ${result.filesCopied} file${plural} of folder '${result.sourceFolder}' to ${target}; ${left}${names}. ${why}`;
}

/** Lifetimes of the success notices, in milliseconds. */
export const NOTICE_MS = { alreadySyncing: 3_000, standard: 4_000, folderCopied: 5_000 } as const;

/** Polling periods of the view. */
export const LIVE_CHECK_MS = 1_500;
export const STATUS_REFRESH_MS = 5_000;

/**
 * The conflicts still open: those a synchronisation named, unless the project's state now lists
 * that file as settled, and any other file the state lists in conflict. A conflict left for later
 * is still one, so the explorer keeps offering it until it is resolved.
 */
export function openConflicts(named: readonly ConflictEntry[], state: Pick<CanonicalSyncState, 'items'> | undefined): ConflictEntry[] {
  const statusOf = new Map((state?.items ?? []).map((item) => [item.relativePath, item.status]));
  const settled = (path: string) => {
    const status = statusOf.get(path);
    return status !== undefined && status !== 'conflict' && status !== 'syncing';
  };
  const kept = named.filter((entry) => conflictEntryPath(entry) !== '' && !settled(conflictEntryPath(entry)));
  const keptPaths = new Set(kept.map(conflictEntryPath));
  const more = (state?.items ?? []).filter((item) => item.status === 'conflict' && !keptPaths.has(item.relativePath)).map((item) => item.relativePath);
  return [...kept, ...more];
}

/** What an empty tree says when the scan that should have filled it failed: nothing is known of the folder's files. */
export const SCAN_FAILED_TREE_TEXT = "The project's context files could not be scanned.";

export function conflictNoticeText(count: number): string {
  return `⚡ Remote conflict detected on ${count} file(s). Resolution required.`;
}

/** The file the explorer selects in a fresh list: the first it can show as text, else the first. */
export function firstShownResource(resources: readonly ScannedResource[]): ScannedResource | undefined {
  return resources.find((resource) => !resource.isBinary && !resource.isOversized) ?? resources.find((resource) => !resource.isBinary) ?? resources[0];
}
