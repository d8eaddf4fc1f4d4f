import type { RestoreOptions, RestorePreview, RestoreResult } from '../../api/types';
import { joinSentences } from '../../lib/sentences';

export type RestoreStrategy = 'backup_local' | 'overwrite' | 'keep_local';
export type StrategyMap = Record<string, RestoreStrategy>;

export const DEFAULT_STRATEGY: RestoreStrategy = 'backup_local';

export const STRATEGY_OPTIONS: Array<{ value: RestoreStrategy; label: string }> = [
  { value: 'backup_local', label: 'Backup local (.bak) & Restore' },
  { value: 'overwrite', label: 'Overwrite local file' },
  { value: 'keep_local', label: 'Keep local (skip remote)' },
];

const divergentPaths = (preview: RestorePreview): string[] => preview.items.filter((item) => item.status === 'divergent').map((item) => item.relativePath);

/** Every divergent file starts out backed up before the remote copy replaces it. */
export function initialStrategies(preview: RestorePreview): StrategyMap {
  return Object.fromEntries(divergentPaths(preview).map((path) => [path, DEFAULT_STRATEGY]));
}

/**
 * The local file the preview showed for each item that says (null: none), so that the restore
 * writes over only those: one saved since is left as it is. An item that does not say is left
 * out, and an overwrite of it keeps the local text as a backup.
 */
function shownLocalHashes(preview: RestorePreview): Record<string, string | null> {
  const shown: Record<string, string | null> = {};
  for (const item of preview.items) {
    if (typeof item.localHash === 'string' || item.localHash === null) shown[item.relativePath] = item.localHash;
  }
  return shown;
}

/** What the restore sends: the chosen strategies, a divergent file without one backed up, and the local files the preview showed. */
export function buildRestoreOptions(preview: RestorePreview, chosen: StrategyMap): RestoreOptions {
  const strategies: StrategyMap = { ...chosen };
  for (const path of divergentPaths(preview)) strategies[path] ??= DEFAULT_STRATEGY;
  const options: RestoreOptions = { overwriteDivergent: false };
  if (Object.keys(strategies).length > 0) options.strategies = strategies;
  const localHashes = shownLocalHashes(preview);
  if (Object.keys(localHashes).length > 0) options.localHashes = localHashes;
  return options;
}

/** Each local copy the restore moved aside before writing the store's copy, with the name it is kept under. */
function keptCopies(result: Pick<RestoreResult, 'backedUpFiles'>): Array<[string, string]> {
  if (!Array.isArray(result.backedUpFiles)) return [];
  return result.backedUpFiles.filter(
    (entry): entry is [string, string] => Array.isArray(entry) && typeof entry[0] === 'string' && typeof entry[1] === 'string',
  );
}

/** The restore's own words, then where each local copy it replaced is kept: the user's text is not at its name any more. */
export function restoredText(result: Pick<RestoreResult, 'message' | 'backedUpFiles'>): string {
  const kept = keptCopies(result).map(([file, backup]) => `The local copy of '${file}' is kept as '${backup}'.`);
  return kept.length === 0 ? result.message : joinSentences([result.message.trimEnd(), ...kept]);
}
