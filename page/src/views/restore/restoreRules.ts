import type { RestoreOptions, RestorePreview } from '../../api/types';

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

/** What the restore sends: the chosen strategies, a divergent file without one backed up. */
export function buildRestoreOptions(preview: RestorePreview, chosen: StrategyMap): RestoreOptions {
  const strategies: StrategyMap = { ...chosen };
  for (const path of divergentPaths(preview)) strategies[path] ??= DEFAULT_STRATEGY;
  const options: RestoreOptions = { overwriteDivergent: false };
  if (Object.keys(strategies).length > 0) options.strategies = strategies;
  return options;
}
