/**
 * Preview memory of the storage connection and the project list: signing out, signing in,
 * choosing or creating a repository, registering, binding and removing projects change what
 * the read commands answer afterwards, as they would in the application window.
 */
import type { CommitResult, FolderInspection, FolderRelation, GitHubConnectResult, GitHubRepo, GitHubRepositoryProbe, Project, StorageConnection, SyncPolicy } from '../types';
import { previewSync } from './answers';
import { PREVIEW_CONNECTION, PREVIEW_PROJECTS, PREVIEW_REPOSITORIES } from './data';
import { previewMemory, type PreviewMemory } from './memory';

interface WorkspaceState {
  connection: StorageConnection | null;
  registered: Project[];
  removed: Set<string>;
  boundPaths: Map<string, string>;
  createdRepos: GitHubRepo[];
}

// Keyed by the preview memory itself, so a reset of that memory starts this one afresh too.
const states = new WeakMap<PreviewMemory, WorkspaceState>();

function state(): WorkspaceState {
  const memory = previewMemory();
  let current = states.get(memory);
  if (!current) {
    current = { connection: { ...PREVIEW_CONNECTION }, registered: [], removed: new Set(), boundPaths: new Map(), createdRepos: [] };
    states.set(memory, current);
  }
  return current;
}

const now = (): string => new Date().toISOString();

/** The project list, with the registered, bound and removed projects as the preview left them. */
export function projects(): Project[] {
  const current = state();
  return [...PREVIEW_PROJECTS, ...current.registered]
    .filter((project) => !current.removed.has(project.id))
    .map((project) => {
      const bound = current.boundPaths.get(project.id);
      return bound ? { ...project, localPath: bound, updatedAt: now() } : { ...project };
    });
}

function connect(connection: StorageConnection): StorageConnection {
  state().connection = connection;
  return { ...connection };
}

export function activeConnection(): StorageConnection | null {
  const { connection } = state();
  return connection ? { ...connection } : null;
}

export function connections(): StorageConnection[] {
  const { connection } = state();
  return connection ? [{ ...connection }] : [];
}

/** Signing out of the active connection leaves none. */
export function disconnect(connectionId: string): void {
  const current = state();
  if (current.connection?.id === connectionId) current.connection = null;
}

/** A freshly signed-in GitHub account has no context repository chosen yet. */
export function signInGithub(): GitHubConnectResult {
  const connection = connect({ ...PREVIEW_CONNECTION, destinationPath: null, createdAt: now(), updatedAt: now() });
  return { status: { status: 'complete' }, connection, user: { login: PREVIEW_CONNECTION.accountName ?? 'preview-user' } };
}

/** The device flow completes on the second poll after it started. */
export function pollDeviceFlow(): GitHubConnectResult {
  const memory = previewMemory();
  memory.devicePolls += 1;
  return memory.devicePolls < 2 ? { status: { status: 'pending' } } : signInGithub();
}

/** Without a connection signed in the sample connection answers, and nothing is remembered. */
export function linkRepository(connectionId: string, fullName: string): StorageConnection {
  const current = state();
  if (!current.connection) return { ...PREVIEW_CONNECTION, id: connectionId, destinationPath: fullName, updatedAt: now() };
  current.connection = { ...current.connection, destinationPath: fullName, updatedAt: now() };
  return { ...current.connection };
}

export function createRepository(name: string | null): GitHubRepo {
  const owner = state().connection?.accountName ?? 'preview-user';
  const fullName = `${owner}/${name || 'marrowquill-context'}`;
  const existing = repositories().find((repo) => repo.full_name === fullName);
  const repo: GitHubRepo = existing ?? { ...PREVIEW_REPOSITORIES[0], id: 7100100 + state().createdRepos.length, name: name || 'marrowquill-context', full_name: fullName, html_url: `https://github.com/${fullName}` };
  if (!existing) state().createdRepos.push(repo);
  const { connection } = state();
  if (connection) linkRepository(connection.id, fullName);
  return { ...repo };
}

export function repositories(): GitHubRepo[] {
  return [...PREVIEW_REPOSITORIES, ...state().createdRepos].map((repo) => ({ ...repo }));
}

export function probe(): GitHubRepositoryProbe {
  const destination = state().connection?.destinationPath;
  if (state().createdRepos.some((repo) => repo.full_name === destination)) return { type: 'brand_new' };
  return { type: 'existing_marrowquill_repo', project_ids: ['github.com/preview-user/marrowquill-docs', 'github.com/preview-org/team-agents'] };
}

export function register(localPath: string, storageConnectionId: string | null, syncPolicy: SyncPolicy | null): Project {
  const project: Project = {
    id: `preview-proj-${Date.now()}-${state().registered.length}`,
    name: null,
    canonicalIdentity: null,
    localPath,
    storageConnectionId: storageConnectionId || null,
    syncPolicy: syncPolicy ?? { type: 'manual' },
    syncEnabled: true,
    pausedUntil: null,
    remoteIngestPolicy: 'prompt_always',
    createdAt: now(),
    updatedAt: now(),
  };
  state().registered.push(project);
  return { ...project };
}

const PREVIEW_HOME = '/home/preview';

/** Whether `path` is `root` or lies below it, by whole path segments. */
const liesUnder = (path: string, root: string) => path === root || path.startsWith(root.endsWith('/') ? root : `${root}/`);

/** A folder looked at by its path alone: the preview home folder, and the projects it lies inside or around. */
export function inspect(localPath: string): FolderInspection {
  const path = localPath.trim().replace(/\/+$/, '') || '/';
  const overlaps = projects().flatMap((project) => {
    const other = project.localPath;
    if (!other || other === path) return [];
    const relation: FolderRelation | null = liesUnder(path, other) ? 'inside' : liesUnder(other, path) ? 'around' : null;
    return relation ? [{ relation, project }] : [];
  });
  const holdsHome = path !== PREVIEW_HOME && liesUnder(PREVIEW_HOME, path);
  return { localPath: path, isHome: path === PREVIEW_HOME, holdsHome, entryCount: 1_240, entryLimit: 200_000, overEntryLimit: false, overlaps };
}

export function remove(id: string): void {
  const current = state();
  current.registered = current.registered.filter((project) => project.id !== id);
  current.removed.add(id);
}

export function bind(projectId: string, localPath: string): Project {
  state().boundPaths.set(projectId, localPath);
  return projects().find((project) => project.id === projectId) ?? { ...PREVIEW_PROJECTS[0], id: projectId, localPath };
}

/** Without a project: every registered project with a local folder, in registration order. */
export function syncAll(): CommitResult[] {
  return projects()
    .filter((project) => project.localPath)
    .map((project) => previewSync(project.id, '[Manual Sync]'));
}

/** A Google Drive or Dropbox sign-in: the new connection becomes the active one. */
export function otherConnection(providerType: string, destination: string | null | undefined, fallback: string): StorageConnection {
  return connect({
    id: `preview-conn-${providerType}`,
    providerType,
    accountName: 'preview-user@example.test',
    destinationPath: destination || fallback,
    isActive: true,
    createdAt: now(),
    updatedAt: now(),
  });
}
