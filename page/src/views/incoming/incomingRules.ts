import type { ReconciliationResolutionItem } from '../../api/types';
import type { IngestPolicyName } from '../../lib/projects';

/** One remote change waiting for the user's review, as a sync result announced it. */
export interface IncomingItem {
  relativePath: string;
  remoteHash: string | null;
  baseHash: string | null;
  remoteVersionId: string | null;
  sizeBytes: number | null;
  /** The local file the review was made against (its hash, null: none here); absent when not known. */
  localHash?: string | null;
}

export type ReviewMode = 'restore_all' | 'keep_remote_all' | 'per_file' | 'preview_only';
export type ReconciliationChoice = 'restore_locally' | 'keep_remote_only' | 'delete_from_both' | 'decide_later';
export type ChoiceMap = Record<string, ReconciliationChoice>;

export const REVIEW_MODES: Array<{ mode: ReviewMode; title: string; description: string }> = [
  { mode: 'restore_all', title: 'Restore Locally (Apply All to Disk)', description: 'Downloads remote updates to local project files on disk. (Recommended)' },
  {
    mode: 'keep_remote_all',
    title: 'Keep Remote Only (Suppress Sync Notifications)',
    description: 'Retains files on cloud storage without downloading locally. The same remote revisions will not prompt you again.',
  },
  {
    mode: 'per_file',
    title: 'Custom Per-File Decisions (Restore, Delete, or Keep Remote)',
    description: 'Choose granular resolutions for each file (including deleting files from both local & cloud).',
  },
  {
    mode: 'preview_only',
    title: 'Update App Only (Cloud Preview Mode)',
    description: 'Updates Marrowquill UI tree and details view only. Local project files on disk remain untouched.',
  },
];

export const CHOICE_OPTIONS: Array<{ value: ReconciliationChoice; label: string }> = [
  { value: 'restore_locally', label: 'Restore Locally' },
  { value: 'keep_remote_only', label: 'Keep Remote Only' },
  { value: 'delete_from_both', label: 'Delete from Both' },
  { value: 'decide_later', label: 'Decide Later' },
];

export function choicesFor(items: readonly IncomingItem[], choice: ReconciliationChoice): ChoiceMap {
  return Object.fromEntries(items.map((item) => [item.relativePath, choice]));
}

/** The paths that would be deleted on both sides: only per-file decisions delete anything. */
export function deletionsOf(mode: ReviewMode, items: readonly IncomingItem[], choices: ChoiceMap): string[] {
  if (mode !== 'per_file') return [];
  return items.filter((item) => choices[item.relativePath] === 'delete_from_both').map((item) => item.relativePath);
}

export function policyForMode(mode: ReviewMode): IngestPolicyName {
  if (mode === 'preview_only') return 'AppPreviewOnly';
  if (mode === 'restore_all') return 'ApplyToLocal';
  return 'PromptAlways';
}

/**
 * One resolution per item, in item order. The expected remote hash and version are sent only
 * when known: an empty hash is not a hash, and the backend rejects a decision holding one. The
 * local file the review was made against goes too when known (null included: none here), so a
 * file saved since is neither written over nor deleted.
 */
export function buildResolutions(items: readonly IncomingItem[], choiceOf: (item: IncomingItem) => ReconciliationChoice): ReconciliationResolutionItem[] {
  return items.map((item) => {
    const resolution: ReconciliationResolutionItem = { relativePath: item.relativePath, choice: choiceOf(item) };
    if (item.remoteHash) resolution.expectedRemoteHash = item.remoteHash;
    if (item.remoteVersionId) resolution.expectedRemoteVersion = item.remoteVersionId;
    if (typeof item.localHash === 'string' || item.localHash === null) resolution.localHash = item.localHash;
    return resolution;
  });
}

export function filesAffectedLabel(count: number): string {
  return `Files Affected (${count} file${count === 1 ? '' : 's'})`;
}

/** Compares items by what the dialog shows and sends, not by the identity of the list. */
export function itemsKey(items: readonly IncomingItem[]): string {
  return JSON.stringify(items.map((item) => [item.relativePath, item.remoteHash, item.remoteVersionId]));
}

/** What the review says when the store's changes meet files changed on this device as well. */
export const INCOMING_CONFLICT_TEXT =
  'Nothing was applied: some of these files were also changed on this device, so both versions are kept; resolve the conflict from the Context Explorer, then review again.';
