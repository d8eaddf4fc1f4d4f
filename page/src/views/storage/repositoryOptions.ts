import type { GitHubRepo } from '../../api/types';

export interface RepositoryOption {
  value: string;
  label: string;
}

/** Options of the change-repository select: the linked repository first when not listed. */
export function repositoryOptions(repos: GitHubRepo[], destinationPath: string | null | undefined): RepositoryOption[] {
  const options = repos.map((repo) => ({ value: repo.full_name, label: `${repo.full_name} ${repo.private ? '🔒' : '🌐'}` }));
  if (destinationPath && !repos.some((repo) => repo.full_name === destinationPath)) options.unshift({ value: destinationPath, label: `${destinationPath} 🔒` });
  return options;
}

/** The typed text found inside an option's label or value, ignoring case. */
export function matchesRepositorySearch(input: string, option: RepositoryOption | undefined): boolean {
  if (!option) return false;
  const wanted = input.toLowerCase();
  return option.label.toLowerCase().includes(wanted) || option.value.toLowerCase().includes(wanted);
}
