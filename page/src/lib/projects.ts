import type { Project } from '../api/types';

export type ProjectKind = 'LOCAL_ONLY' | 'LOCAL_AND_CLOUD' | 'CLOUD_ONLY';

type NamedProject = Pick<Project, 'id'> & Partial<Pick<Project, 'name' | 'canonicalIdentity' | 'localPath'>>;

function lastNonEmpty(parts: string[]): string {
  for (let i = parts.length - 1; i >= 0; i -= 1) {
    if (parts[i]) return parts[i];
  }
  return '';
}

function nameFromLocalPath(localPath: string): string {
  const trimmed = localPath.replace(/[/\\]+$/, '');
  const last = trimmed.split(/[/\\]/).pop() ?? '';
  return last || localPath;
}

/** The name a person knows the project by: its own name, its identity's last part, its folder. */
export function getProjectDisplayName(project: NamedProject): string {
  if (project.name) return project.name;
  if (project.canonicalIdentity) {
    const fromIdentity = lastNonEmpty(project.canonicalIdentity.split('/'));
    if (fromIdentity) return fromIdentity;
  }
  if (project.localPath) {
    const fromPath = nameFromLocalPath(project.localPath);
    if (fromPath) return fromPath;
  }
  return project.id;
}

export function getProjectKind(project: Pick<Project, 'localPath' | 'storageConnectionId'>): ProjectKind {
  if (project.localPath) return project.storageConnectionId ? 'LOCAL_AND_CLOUD' : 'LOCAL_ONLY';
  return 'CLOUD_ONLY';
}

export type IngestPolicyName = 'PromptAlways' | 'ApplyToLocal' | 'AppPreviewOnly';

function foldPolicy(policy: string | null | undefined): string {
  return (policy ?? '').toLowerCase().replace(/_/g, '');
}

export function isPromptAlwaysPolicy(policy: string | null | undefined): boolean {
  const folded = foldPolicy(policy);
  return folded === '' || folded === 'promptalways';
}

export function isApplyToLocalPolicy(policy: string | null | undefined): boolean {
  return foldPolicy(policy) === 'applytolocal';
}

export function isAppPreviewOnlyPolicy(policy: string | null | undefined): boolean {
  return foldPolicy(policy) === 'apppreviewonly';
}

export function toIngestPolicyName(policy: string | null | undefined): IngestPolicyName {
  if (isApplyToLocalPolicy(policy)) return 'ApplyToLocal';
  if (isAppPreviewOnlyPolicy(policy)) return 'AppPreviewOnly';
  return 'PromptAlways';
}
