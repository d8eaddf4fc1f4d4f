import type { GitHubRepo, StorageConnection } from '../../api/types';
import type { PolicyChoice } from '../projects/projectsModel';

export const CURRENT_ONBOARDING_VERSION = 1;

export type WizardStep = 1 | 2 | 3 | 4;
export const STEP_LABELS = ['Environment', 'Storage', 'Project & Rules', 'Launch'] as const;

export interface ContextPreset {
  id: string;
  name: string;
  description: string;
}

export const CONTEXT_PRESETS: ContextPreset[] = [
  { id: 'agents', name: '.agents/', description: 'Standard AGENTS.md, skills, workflows, and prompts' },
  { id: 'cursor', name: '.cursor/rules/', description: 'Cursor IDE rules, instructions, and MDC configs' },
  { id: 'github', name: '.github/instructions/', description: 'GitHub Copilot custom workspace instructions' },
  { id: 'claude', name: 'CLAUDE.md', description: 'Claude Code CLI instructions & guide' },
  { id: 'gemini', name: 'GEMINI.md', description: 'Gemini / Antigravity workspace instructions' },
];

export const SCHEDULE_CHOICES: Array<{ value: PolicyChoice; label: string; review: string }> = [
  { value: '15m', label: 'Automatic (Every 15 minutes - Recommended)', review: 'Automatic (Every 15m)' },
  { value: 'immediate', label: 'Immediate (On detected file changes)', review: 'Immediate (File Watcher)' },
  { value: 'manual', label: 'Manual Only (Sync on button click)', review: 'Manual Sync Only' },
];

export const DEFAULT_REPO_NAME = 'marrowquill-context';
export const NEW_TOKEN_URL = 'https://github.com/settings/tokens/new?scopes=repo,workflow&description=Marrowquill%20Sync';

export type RepoMode = 'create' | 'select';

/** The repository the finish would link: the one to create, or the one chosen. */
export function stagedRepository(connection: StorageConnection | null, repoMode: RepoMode, newRepoName: string, selectedRepoFullName: string): string {
  if (repoMode === 'create') {
    const name = newRepoName.trim();
    return name ? `${connection?.accountName || 'user'}/${name}` : '';
  }
  return selectedRepoFullName || connection?.destinationPath || '';
}

/**
 * The account's repository of that full name (GitHub names ignore case), as the account lists
 * it: another device made it already, so the finish links it instead of creating it.
 */
export function listedRepository(repos: readonly Pick<GitHubRepo, 'full_name'>[], fullName: string): string | null {
  if (!fullName) return null;
  const wanted = fullName.toLowerCase();
  return repos.find((repo) => typeof repo.full_name === 'string' && repo.full_name.toLowerCase() === wanted)?.full_name ?? null;
}

// A connection of the iCloud Drive type is the local-folder store: no system this runs on has iCloud Drive.
/**
 * The repository a name typed for a new one stands for already: the connection's linked one, or
 * the account's own of that name. The finish links it rather than creating one.
 */
export function takenRepository(connection: StorageConnection | null, repos: readonly Pick<GitHubRepo, 'full_name'>[], newRepoName: string): string | null {
  const wanted = stagedRepository(connection, 'create', newRepoName, '');
  if (!wanted) return null;
  const linked = connection?.destinationPath;
  if (linked && linked.toLowerCase() === wanted.toLowerCase()) return linked;
  return listedRepository(repos, wanted);
}

const PROVIDER_NAMES: Record<string, string> = { google_drive: 'Google Drive', dropbox: 'Dropbox', icloud_drive: 'Local folder' };

/** The review's storage line. Without a connection nothing would be created, so none is named. */
export function storageSummary(selectedProvider: string, connection: StorageConnection | null, staged: string): string {
  if (selectedProvider === 'github') {
    const repository = connection ? staged || connection.destinationPath : '';
    return `GitHub ${repository ? `(${repository})` : '(Git-Backed)'}`;
  }
  return PROVIDER_NAMES[selectedProvider] ?? 'Local-Only Mode';
}

export interface PresetSummary {
  activeText: string;
  customText?: string;
  names: string[];
  moreText?: string;
}

export function presetSummary(selectedPresets: string[], customRuleCount: number): PresetSummary {
  const ticked = CONTEXT_PRESETS.filter((preset) => selectedPresets.includes(preset.id));
  return {
    activeText: `${ticked.length} Presets Active`,
    customText: customRuleCount > 0 ? `+${customRuleCount} Custom Rules` : undefined,
    names: ticked.slice(0, 4).map((preset) => preset.name),
    moreText: ticked.length > 4 ? `+${ticked.length - 4} more` : undefined,
  };
}

/** "Dark Mode", "Light Mode", "System Mode". */
export function themeWord(theme: string): string {
  return `${theme.charAt(0).toUpperCase()}${theme.slice(1)} Mode`;
}

/**
 * A browsed rule path inside the project folder becomes relative to it; anything else stays
 * whole. Only a whole folder name counts: "/code/app" does not contain "/code/app2/x".
 */
export function relativeRulePath(projectPath: string, chosen: string): string {
  const root = projectPath.trim().replace(/\/+$/, '');
  if (!root || !(chosen === root || chosen.startsWith(`${root}/`))) return chosen;
  return chosen.slice(root.length).replace(/^\/+/, '');
}
