import { STORAGE_KEYS, readPreference, writePreference } from '../lib/storage';

export interface CustomTrackingRule {
  id: string;
  type: 'file' | 'folder';
  path: string;
}

export const PROTECTED_ROOT_FOLDERS = ['src', 'src/', 'app', 'app/', 'lib', 'lib/', 'node_modules', 'node_modules/', 'dist', 'dist/', 'build', 'build/', 'target', 'target/', '/', '.', 'vendor', 'vendor/'];

export function readTrackingRules(): CustomTrackingRule[] {
  const text = readPreference(STORAGE_KEYS.customTrackingRules);
  if (!text) return [];
  try {
    const parsed: unknown = JSON.parse(text);
    if (!Array.isArray(parsed)) return [];
    return parsed.filter(
      (rule): rule is CustomTrackingRule =>
        !!rule && typeof rule === 'object' && typeof rule.id === 'string' && typeof rule.path === 'string' && (rule.type === 'file' || rule.type === 'folder'),
    );
  } catch {
    return [];
  }
}

function storeRules(rules: CustomTrackingRule[]): void {
  // A storage failure is ignored: the list still applies until the page reloads.
  writePreference(STORAGE_KEYS.customTrackingRules, JSON.stringify(rules));
}

export type AddRuleOutcome = { rules: CustomTrackingRule[]; error?: undefined } | { rules: CustomTrackingRule[]; error: string };

export function addTrackingRule(rules: CustomTrackingRule[], typedPath: string, type: 'file' | 'folder', nowMs = Date.now()): AddRuleOutcome {
  const path = typedPath.trim().replace(/^\/+/, '');
  if (!path) return { rules, error: 'Please enter a valid file or folder path.' };
  const lower = path.toLowerCase();
  // "/src/" loses its leading slash above, so "src/" is what is checked here.
  if (PROTECTED_ROOT_FOLDERS.includes(lower) || ['src', 'app', 'lib'].includes(lower)) {
    return {
      rules,
      error: `Whole code directory '${path}' cannot be tracked directly because syncing thousands of source code files causes latency and sync bloat. Please specify a specific subfolder (e.g. 'src/modules/x') or specific file (e.g. 'prompts.json').`,
    };
  }
  if (rules.some((rule) => rule.path.toLowerCase() === lower)) return { rules, error: `Rule for '${path}' already exists.` };
  const next = [...rules, { id: `rule-${nowMs}`, type, path }];
  storeRules(next);
  return { rules: next };
}

export function removeTrackingRule(rules: CustomTrackingRule[], id: string): CustomTrackingRule[] {
  const next = rules.filter((rule) => rule.id !== id);
  storeRules(next);
  return next;
}
