/**
 * Preview memory of the storage connection and the project list: signing out, signing in,
 * choosing or creating a repository, registering, binding and removing projects change what
 * the read commands answer afterwards, as they would in the application window.
 */
import type { CommitResult, GitHubConnectResult, GitHubRepo, GitHubRepositoryProbe, Project, StorageConnection, SyncPolicy } from '../types';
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
const text = (value: unknown): string => (typeof value === 'string' ? value : '');

function projects(): Project[] {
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

/** A freshly signed-in GitHub account has no context repository chosen yet. */
function signInGithub(): GitHubConnectResult {
  const connection = connect({ ...PREVIEW_CONNECTION, destinationPath: null, createdAt: now(), updatedAt: now() });
  return { status: { status: 'complete' }, connection, user: { login: PREVIEW_CONNECTION.accountName ?? 'preview-user' } };
}

function linkRepository(fullName: string): StorageConnection | null {
  const current = state();
  if (!current.connection) return null;
  current.connection = { ...current.connection, destinationPath: fullName, updatedAt: now() };
  return { ...current.connection };
}

function createRepository(name: string): GitHubRepo {
  const owner = state().connection?.accountName ?? 'preview-user';
  const fullName = `${owner}/${name}`;
  const existing = repositories().find((repo) => repo.full_name === fullName);
  const repo: GitHubRepo = existing ?? { ...PREVIEW_REPOSITORIES[0], id: 7100100 + state().createdRepos.length, name, full_name: fullName, html_url: `https://github.com/${fullName}` };
  if (!existing) state().createdRepos.push(repo);
  linkRepository(fullName);
  return { ...repo };
}

function repositories(): GitHubRepo[] {
  return [...PREVIEW_REPOSITORIES, ...state().createdRepos].map((repo) => ({ ...repo }));
}

function probe(): GitHubRepositoryProbe {
  const destination = state().connection?.destinationPath;
  if (state().createdRepos.some((repo) => repo.full_name === destination)) return { type: 'brand_new' };
  return { type: 'existing_marrowquill_repo', project_ids: ['github.com/preview-user/marrowquill-docs', 'github.com/preview-org/team-agents'] };
}

function register(args: Record<string, unknown>): Project {
  const connectionId = text(args.storageConnectionId) || null;
  const project: Project = {
    id: `preview-proj-${Date.now()}-${state().registered.length}`,
    name: null,
    canonicalIdentity: null,
    localPath: text(args.localPath),
    storageConnectionId: connectionId,
    syncPolicy: (args.syncPolicy as SyncPolicy | null) ?? { type: 'manual' },
    syncEnabled: true,
    pausedUntil: null,
    remoteIngestPolicy: 'prompt_always',
    createdAt: now(),
    updatedAt: now(),
  };
  state().registered.push(project);
  return { ...project };
}

function remove(id: string): void {
  const current = state();
  current.registered = current.registered.filter((project) => project.id !== id);
  current.removed.add(id);
}

function bind(projectId: string, localPath: string): Project {
  state().boundPaths.set(projectId, localPath);
  return projects().find((project) => project.id === projectId) ?? { ...PREVIEW_PROJECTS[0], id: projectId, localPath };
}

/** Without a project: every registered project with a local folder, in registration order. */
function syncAll(): CommitResult[] {
  return projects()
    .filter((project) => project.localPath)
    .map((project) => previewSync(project.id, '[Manual Sync]'));
}

function otherConnection(providerType: string, destination: unknown, fallback: string): StorageConnection {
  return connect({
    id: `preview-conn-${providerType}`,
    providerType,
    accountName: 'preview-user@example.test',
    destinationPath: text(destination) || fallback,
    isActive: true,
    createdAt: now(),
    updatedAt: now(),
  });
}

type Answer = { value: unknown } | undefined;

/** The preview answer of a storage or project command, or nothing for any other command. */
export function workspacePreview(name: string, args: Record<string, unknown>): Answer {
  const current = state();
  switch (name) {
    case 'get_active_storage_connection':
      return { value: current.connection ? { ...current.connection } : null };
    case 'list_storage_connections':
      return { value: current.connection ? [{ ...current.connection }] : [] };
    case 'disconnect_github':
    case 'disconnect_storage_connection':
      if (current.connection?.id === args.connectionId) current.connection = null;
      return { value: null };
    case 'authenticate_github_pat':
      return { value: signInGithub() };
    case 'poll_github_device_flow': {
      const memory = previewMemory();
      memory.devicePolls += 1;
      return { value: memory.devicePolls < 2 ? { status: { status: 'pending' } } : signInGithub() };
    }
    case 'list_github_repositories':
      return { value: repositories() };
    case 'create_github_context_repository':
      return { value: createRepository(text(args.repoName) || 'marrowquill-context') };
    case 'select_github_repository':
      return { value: linkRepository(text(args.repoFullName)) };
    case 'probe_github_repository':
      return { value: probe() };
    case 'start_google_drive_oauth_flow':
    case 'authenticate_google_drive_token':
      return { value: otherConnection('google_drive', args.destinationFolder, '/Marrowquill') };
    case 'start_dropbox_oauth_flow':
    case 'authenticate_dropbox_token':
      return { value: otherConnection('dropbox', args.destinationFolder, '/Apps/Marrowquill') };
    case 'list_projects':
    case 'discover_remote_workspaces':
      return { value: projects() };
    case 'register_project':
      return { value: register(args) };
    case 'remove_project':
      remove(text(args.id));
      return { value: null };
    case 'bind_local_folder':
      return { value: bind(text(args.projectId), text(args.localPath)) };
    case 'trigger_immediate_sync':
      return 'projectId' in args ? undefined : { value: syncAll() };
    default:
      return undefined;
  }
}
