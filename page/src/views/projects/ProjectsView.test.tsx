import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { ConfigProvider } from 'antd';
import type { ReactNode } from 'react';
import { describe, expect, it, vi } from 'vitest';
import type { FolderInspection, Project, StorageConnection } from '../../api/types';
import { AuthProvider } from '../../state/AuthProvider';
import { SyncStateProvider } from '../../state/SyncStateProvider';
import { FakeBridge, flushAsync } from '../../test/fakeBridge';
import { MIN_REFRESH_MS, REFRESHED_FLAG_MS, ProjectsView, type ProjectsViewProps } from './ProjectsView';

const CONNECTION: StorageConnection = {
  id: 'conn-1',
  providerType: 'github',
  accountName: 'me',
  destinationPath: 'me/ctx',
  isActive: true,
  createdAt: '2026-01-01T00:00:00Z',
  updatedAt: '2026-01-01T00:00:00Z',
};

const project = (id: string, fields: Partial<Project> = {}): Project => ({
  id,
  name: id,
  localPath: `/home/me/${id}`,
  storageConnectionId: 'conn-1',
  syncPolicy: { type: 'interval', seconds: 900 },
  syncEnabled: true,
  createdAt: '2026-01-01T00:00:00Z',
  updatedAt: '2026-01-01T00:00:00Z',
  ...fields,
});

const CLOUD_ONLY = project('team-agents', { localPath: null });

function backend(connection: StorageConnection | null) {
  return FakeBridge.install()
    .respond('get_active_storage_connection', connection)
    .respond('get_github_connection_health', { state: 'healthy' })
    .respond('register_project', (args: Record<string, unknown>) => project('new-one', { localPath: String(args.localPath) }));
}

function renderView(props: Partial<ProjectsViewProps> = {}, { withAuth = true, withSyncState = false } = {}) {
  const handlers = {
    onSelectProject: vi.fn(),
    onRefreshProjects: vi.fn(),
    onNavigateToStorage: vi.fn(),
    onDiscoverRemote: vi.fn(),
  };
  const view = <ProjectsView projects={[]} isDiscovering={false} {...handlers} {...props} />;
  // Without style sheets no animation ends in the test document, so dialogs close at once.
  const withStates = (node: ReactNode) => (withSyncState ? <SyncStateProvider initialProjectIds={(props.projects ?? []).map((entry) => entry.id)}>{node}</SyncStateProvider> : node);
  const wrap = (node: ReactNode) => <ConfigProvider theme={{ token: { motion: false } }}>{withAuth ? <AuthProvider>{withStates(node)}</AuthProvider> : withStates(node)}</ConfigProvider>;
  render(wrap(view));
  return handlers;
}

const pathField = () => screen.getByLabelText('Project directory path');
const trackButton = () => screen.getByRole('button', { name: '+ Track Project' });

describe('registering a project', () => {
  it('refuses a path of only blanks: the button stays disabled and Enter sends nothing', async () => {
    const bridge = backend(null);
    renderView();
    fireEvent.change(pathField(), { target: { value: '   ' } });
    expect(trackButton()).toBeDisabled();
    fireEvent.submit(pathField().closest('form')!);
    await flushAsync();
    expect(bridge.callsNamed('register_project')).toEqual([]);
  });

  it.each([
    ['Automatic (15m interval)', { type: 'interval', seconds: 900 }],
    ['Immediate (File Watcher)', { type: 'immediate' }],
    ['Manual Sync Only', { type: 'manual' }],
  ])('without a connection registers with "%s" and null storage, then opens the project', async (label, policy) => {
    const bridge = backend(null);
    const handlers = renderView();
    await flushAsync();
    const select = screen.getByLabelText('Starting sync policy') as HTMLSelectElement;
    const option = within(select).getByRole('option', { name: label }) as HTMLOptionElement;
    fireEvent.change(select, { target: { value: option.value } });
    fireEvent.change(pathField(), { target: { value: '  /home/me/app  ' } });
    fireEvent.click(trackButton());
    await waitFor(() => expect(handlers.onSelectProject).toHaveBeenCalled());
    expect(bridge.callsNamed('register_project')).toEqual([{ name: 'register_project', args: { localPath: '/home/me/app', storageConnectionId: null, syncPolicy: policy } }]);
    expect(handlers.onSelectProject.mock.calls[0][0]).toMatchObject({ id: 'new-one', localPath: '/home/me/app' });
    expect(handlers.onRefreshProjects).toHaveBeenCalled();
    expect(pathField()).toHaveValue('');
  });

  it('registers with the active connection', async () => {
    const bridge = backend(CONNECTION);
    renderView();
    await flushAsync();
    fireEvent.change(pathField(), { target: { value: '/home/me/app' } });
    fireEvent.submit(pathField().closest('form')!);
    await waitFor(() => expect(bridge.callsNamed('register_project')).toHaveLength(1));
    expect(bridge.callsNamed('register_project')[0].args.storageConnectionId).toBe('conn-1');
  });

  it.each([
    [{ code: 'VALIDATION_ERROR', message: 'Project already registered' }, 'Project already registered'],
    ['', 'Failed to register project'],
  ])('shows a failure (%j) under the form and keeps the path', async (failure, text) => {
    backend(null).fail('register_project', failure);
    const handlers = renderView();
    fireEvent.change(pathField(), { target: { value: '/home/me/app' } });
    fireEvent.click(trackButton());
    expect(await screen.findByRole('alert')).toHaveTextContent(text);
    expect(pathField()).toHaveValue('/home/me/app');
    expect(handlers.onSelectProject).not.toHaveBeenCalled();
  });

  it('fills the field from the folder picker, starting at the typed path', async () => {
    const bridge = backend(null).respond('pick_project_directory', '/home/me/chosen');
    renderView();
    fireEvent.change(pathField(), { target: { value: ' /home/me ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Browse folder' }));
    await waitFor(() => expect(pathField()).toHaveValue('/home/me/chosen'));
    expect(bridge.callsNamed('pick_project_directory')[0].args).toEqual({ defaultPath: '/home/me' });
  });
});

const inspected = (fields: Partial<FolderInspection> = {}): FolderInspection => ({
  localPath: '/root',
  isHome: false,
  holdsHome: false,
  entryCount: 120,
  entryLimit: 200_000,
  overEntryLimit: false,
  overlaps: [],
  ...fields,
});

describe('asking before a folder is tracked', () => {
  const question = () => screen.queryByRole('dialog', { name: /Track this folder\?/ });

  it('says what a home folder holds and which project already holds its files; Cancel tracks nothing, Track Anyway registers it', async () => {
    const api = project('api', { localPath: '/root/code/api' });
    const bridge = backend(null).respond('inspect_project_folder', inspected({ isHome: true, entryCount: 200_000, overEntryLimit: true, overlaps: [{ relation: 'around', project: api }] }));
    const handlers = renderView({ projects: [api] });
    fireEvent.change(pathField(), { target: { value: ' /root ' } });
    fireEvent.click(trackButton());
    const dialog = await screen.findByRole('dialog', { name: /Track this folder\?/ });
    expect(bridge.callsNamed('inspect_project_folder')[0].args).toEqual({ localPath: '/root' });
    expect(within(dialog).getByText('/root')).toBeInTheDocument();
    const findings = within(dialog).getAllByRole('listitem').map((item) => item.textContent);
    expect(findings).toEqual([
      'This is your home folder: everything in it would be searched for context files.',
      'It holds more than 200,000 folders and files (build and dependency folders not counted): too many to watch, so changes there would not be noticed as they happen, and it would be synced on demand only.',
      'It holds the folder of the project "api" (/root/code/api), which already tracks those files. Tracking it too would sync those files twice, once for each project.',
    ]);
    expect(bridge.callsNamed('register_project')).toEqual([]);
    expect(trackButton()).not.toHaveTextContent('Registering...');

    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(question()).toBeNull());
    await flushAsync();
    expect(bridge.callsNamed('register_project')).toEqual([]);
    expect(pathField()).toHaveValue(' /root ');
    expect(handlers.onSelectProject).not.toHaveBeenCalled();

    fireEvent.click(trackButton());
    fireEvent.click(within(await screen.findByRole('dialog', { name: /Track this folder\?/ })).getByRole('button', { name: 'Track Anyway' }));
    await waitFor(() => expect(handlers.onSelectProject).toHaveBeenCalled());
    expect(bridge.callsNamed('register_project').map((call) => call.args.localPath)).toEqual(['/root']);
  });

  it('asks nothing about an ordinary folder, and shows a folder that cannot be registered under the form', async () => {
    const bridge = backend(null).respond('inspect_project_folder', inspected({ localPath: '/home/me/app' }));
    const handlers = renderView();
    fireEvent.change(pathField(), { target: { value: '/home/me/app' } });
    fireEvent.click(trackButton());
    await waitFor(() => expect(handlers.onSelectProject).toHaveBeenCalled());
    expect(question()).toBeNull();

    bridge.fail('inspect_project_folder', { code: 'VALIDATION_ERROR', message: 'Project path does not exist: /home/me/gone' });
    fireEvent.change(pathField(), { target: { value: '/home/me/gone' } });
    fireEvent.click(trackButton());
    expect(await screen.findByRole('alert')).toHaveTextContent('Project path does not exist: /home/me/gone');
    expect(bridge.callsNamed('register_project')).toHaveLength(1);
  });

  it('asks before a cloud-only workspace takes a folder inside another project', async () => {
    const api = project('api');
    const bridge = backend(null)
      .respond('pick_project_directory', '/home/me/api/agents')
      .respond('inspect_project_folder', inspected({ localPath: '/home/me/api/agents', overlaps: [{ relation: 'inside', project: api }] }))
      .respond('bind_local_folder', CLOUD_ONLY);
    renderView({ projects: [api, CLOUD_ONLY] });
    fireEvent.click(within(screen.getByRole('article', { name: 'Project team-agents' })).getByRole('button', { name: 'Connect Folder' }));
    const dialog = await screen.findByRole('dialog', { name: /Track this folder\?/ });
    expect(dialog).toHaveTextContent('It lies inside the folder of the project "api" (/home/me/api)');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(question()).toBeNull());
    await flushAsync();
    expect(bridge.callsNamed('bind_local_folder')).toEqual([]);
  });

  it('says on its card that a project too large to watch runs no policy and is synced on demand', async () => {
    const said = 'The folder holds more than 200,000 folders and files: too large to watch, so it is synced on demand only';
    backend(null).respond('get_canonical_sync_state', (args: Record<string, unknown>) => ({
      projectId: args.projectId,
      overallStatus: 'synced',
      items: [],
      pendingPushCount: 0,
      pendingPullCount: 0,
      conflictCount: 0,
      tooLargeToWatch: args.projectId === 'home' ? said : null,
    }));
    renderView({ projects: [project('home', { syncPolicy: { type: 'immediate' } }), project('small', { syncPolicy: { type: 'immediate' } })] }, { withSyncState: true });
    const card = (name: string) => screen.getByRole('article', { name: `Project ${name}` });
    expect(await within(card('home')).findByRole('status')).toHaveTextContent(said);
    expect(card('home')).toHaveTextContent('Sync Policy:on demand only');
    expect(card('home')).not.toHaveTextContent('immediate');
    expect(card('small')).toHaveTextContent('Sync Policy:immediate');
    expect(within(card('small')).queryByRole('status')).toBeNull();
  });
});

describe('the project list', () => {
  it('shows the empty state without projects', () => {
    backend(null);
    renderView();
    expect(screen.getByText('Registered Projects (0)')).toBeInTheDocument();
    expect(screen.getByText('No Projects Registered Yet')).toBeInTheDocument();
  });

  it('offers the filter only from the fourth project, filtering by name, path or identity', () => {
    backend(null);
    const three = [project('alpha'), project('beta'), project('gamma', { canonicalIdentity: 'github.com/org/Shared-Rules' })];
    const { unmount } = render(<ProjectsView projects={three} isDiscovering={false} onSelectProject={vi.fn()} onRefreshProjects={vi.fn()} onNavigateToStorage={vi.fn()} onDiscoverRemote={vi.fn()} />);
    expect(screen.queryByLabelText('Filter projects')).toBeNull();
    unmount();

    renderView({ projects: [...three, project('delta', { localPath: '/srv/Delta-Work' })] });
    const filter = screen.getByLabelText('Filter projects');
    const shownNames = () => screen.getAllByRole('article').map((card) => card.getAttribute('aria-label'));
    fireEvent.change(filter, { target: { value: 'shared-rules' } });
    expect(shownNames()).toEqual(['Project gamma']);
    fireEvent.change(filter, { target: { value: 'delta-work' } });
    expect(shownNames()).toEqual(['Project delta']);
    fireEvent.change(filter, { target: { value: 'zzz' } });
    expect(screen.getByText('No projects match "zzz".')).toBeInTheDocument();
  });

  it('shows kind, policy, paused and disabled badges, and outside text as text', () => {
    backend(null);
    const hostile = '<img src=x onerror=alert(1)>';
    renderView({
      projects: [
        project('both', { syncPolicy: { type: 'interval', seconds: 1800 }, pausedUntil: '2999-12-31T23:59:59Z', syncEnabled: false, canonicalIdentity: hostile }),
        project('local', { storageConnectionId: null, syncPolicy: { type: 'interval', seconds: 90 } }),
        CLOUD_ONLY,
      ],
    });
    const card = (name: string) => screen.getByRole('article', { name: `Project ${name}` });
    // The kind, never a state: the card of a project that never synced must not claim "Synced".
    expect(card('both')).toHaveTextContent('Local + Store');
    expect(card('both')).not.toHaveTextContent('Synced');
    expect(card('both')).toHaveTextContent('30m interval');
    expect(within(card('both')).getByText('Paused')).toBeInTheDocument();
    expect(within(card('both')).getByText('Sync Disabled')).toBeInTheDocument();
    expect(within(card('both')).getByTitle('Git Canonical Identity')).toHaveTextContent(hostile);
    expect(card('both').querySelector('img')).toBeNull();
    expect(card('local')).toHaveTextContent('Local Only');
    expect(card('local')).toHaveTextContent('2m interval');
    expect(within(card('local')).queryByText('Paused')).toBeNull();
    expect(card('team-agents')).toHaveTextContent('Cloud Only');
    expect(card('team-agents')).toHaveTextContent('Not connected to local folder');
  });

  it('opens a card by click, Enter or Space, but not from its own buttons', async () => {
    backend(null).respond('reveal_in_file_manager', null);
    const handlers = renderView({ projects: [project('docs')] }, { withAuth: false });
    const card = screen.getByRole('article', { name: 'Project docs' });
    fireEvent.click(card);
    fireEvent.keyDown(card, { key: 'Enter' });
    fireEvent.keyDown(card, { key: ' ' });
    expect(handlers.onSelectProject).toHaveBeenCalledTimes(3);
    fireEvent.click(within(card).getByRole('button', { name: 'Reveal project in the file manager' }));
    fireEvent.click(within(card).getByRole('button', { name: 'Remove project docs' }));
    expect(handlers.onSelectProject).toHaveBeenCalledTimes(3);
  });

  it('keeps a cloud-only card shut while not connected, but lets it connect a folder', async () => {
    const bridge = backend(null).respond('pick_project_directory', '/home/me/agents').respond('bind_local_folder', CLOUD_ONLY);
    const handlers = renderView({ projects: [CLOUD_ONLY] });
    await flushAsync();
    const card = screen.getByRole('article', { name: 'Project team-agents' });
    fireEvent.click(card);
    fireEvent.keyDown(card, { key: 'Enter' });
    const explorer = within(card).getByRole('button', { name: 'Context Explorer →' });
    expect(explorer).toBeDisabled();
    expect(explorer).toHaveAttribute('title', 'Connect cloud storage in Cloud Storage tab to view this remote workspace');
    expect(handlers.onSelectProject).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: 'Discover remote workspaces' })).toBeDisabled();

    fireEvent.click(within(card).getByRole('button', { name: 'Connect Folder' }));
    await waitFor(() => expect(handlers.onRefreshProjects).toHaveBeenCalled());
    expect(bridge.callsNamed('pick_project_directory')[0].args).toEqual({ defaultPath: null });
    expect(bridge.callsNamed('bind_local_folder')[0].args).toEqual({ projectId: 'team-agents', localPath: '/home/me/agents' });
  });

  it('discovers with the active connection', async () => {
    backend(CONNECTION);
    const handlers = renderView({ projects: [CLOUD_ONLY] });
    const discover = await screen.findByRole('button', { name: 'Discover remote workspaces' });
    await waitFor(() => expect(discover).toBeEnabled());
    expect(discover).toHaveAttribute('title', 'Discover workspaces from connected storage');
    fireEvent.click(discover);
    expect(handlers.onDiscoverRemote).toHaveBeenCalledWith('conn-1');
    expect(within(screen.getByRole('article', { name: 'Project team-agents' })).getByRole('button', { name: 'Context Explorer →' })).toBeEnabled();
  });
});

describe('refresh', () => {
  it('with no local project scans nothing and shows "Refreshed ✓" only after 550 ms, for 3.5 s', async () => {
    vi.useFakeTimers();
    const bridge = backend(null);
    const handlers = renderView({ projects: [CLOUD_ONLY] }, { withAuth: false });
    const button = screen.getByRole('button', { name: 'Refresh and reconcile local projects' });
    fireEvent.click(button);
    expect(button).toHaveTextContent('Refreshing...');
    expect(button).toBeDisabled();
    await act(() => vi.advanceTimersByTimeAsync(MIN_REFRESH_MS - 1));
    expect(button).toHaveTextContent('Refreshing...');
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(button).toHaveTextContent('Refreshed ✓');
    expect(bridge.callsNamed('scan_project_context')).toEqual([]);
    expect(handlers.onRefreshProjects).toHaveBeenCalledTimes(1);
    await act(() => vi.advanceTimersByTimeAsync(REFRESHED_FLAG_MS - 1));
    expect(button).toHaveTextContent('Refreshed ✓');
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(button).toHaveTextContent('Refresh');
  });

  it('rescans every local project side by side and goes on when one fails, naming it without a tick', async () => {
    vi.useFakeTimers();
    const bridge = backend(null).respond('scan_project_context', (args: Record<string, unknown>) =>
      args.projectId === 'broken' ? Promise.reject({ code: 'IO_ERROR', message: 'gone' }) : { resources: [] },
    );
    const handlers = renderView({ projects: [project('broken'), project('fine'), CLOUD_ONLY] }, { withAuth: false });
    const button = screen.getByRole('button', { name: 'Refresh and reconcile local projects' });
    fireEvent.click(button);
    await act(() => vi.advanceTimersByTimeAsync(MIN_REFRESH_MS));
    expect(bridge.callsNamed('scan_project_context').map((call) => call.args)).toEqual([
      { projectId: 'broken', customSelection: null },
      { projectId: 'fine', customSelection: null },
    ]);
    expect(handlers.onRefreshProjects).toHaveBeenCalled();
    expect(button).toHaveTextContent('Refresh');
    expect(screen.queryByText('Refreshed ✓')).toBeNull();
    expect(screen.getByRole('alert')).toHaveTextContent("Could not rescan 'broken' (gone); its file list may be out of date, and nothing in the folder was changed.");
  });

  it('shows the tick when every rescan went through', async () => {
    vi.useFakeTimers();
    backend(null).respond('scan_project_context', { resources: [] });
    renderView({ projects: [project('fine')] }, { withAuth: false });
    fireEvent.click(screen.getByRole('button', { name: 'Refresh and reconcile local projects' }));
    await act(() => vi.advanceTimersByTimeAsync(MIN_REFRESH_MS));
    expect(screen.getByText('Refreshed ✓')).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('removing a project', () => {
  it('asks first, says the files stay, and removes on confirmation', async () => {
    const bridge = backend(null).respond('remove_project', null);
    const handlers = renderView({ projects: [project('docs')] }, { withAuth: false });
    fireEvent.click(screen.getByRole('button', { name: 'Remove project docs' }));
    const dialog = await screen.findByRole('dialog');
    expect(dialog).toHaveTextContent('Remove Project from Marrowquill?');
    expect(dialog).toHaveTextContent('Are you sure you want to stop tracking docs?');
    expect(dialog).toHaveTextContent('/home/me/docs');
    expect(dialog).toHaveTextContent('Safe Operation: Your files remain completely untouched.');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByText('Remove Project from Marrowquill?')).toBeNull());
    expect(bridge.callsNamed('remove_project')).toEqual([]);

    fireEvent.click(screen.getByRole('button', { name: 'Remove project docs' }));
    fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Remove Project' }));
    await waitFor(() => expect(handlers.onRefreshProjects).toHaveBeenCalled());
    expect(bridge.callsNamed('remove_project')).toEqual([{ name: 'remove_project', args: { id: 'docs' } }]);
    await waitFor(() => expect(screen.queryByText('Remove Project from Marrowquill?')).toBeNull());
  });

  it('keeps the dialog open with the failure', async () => {
    backend(null).fail('remove_project', { code: 'DATABASE_ERROR', message: 'database is locked' });
    const handlers = renderView({ projects: [project('docs')] }, { withAuth: false });
    fireEvent.click(screen.getByRole('button', { name: 'Remove project docs' }));
    const dialog = await screen.findByRole('dialog');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Remove Project' }));
    expect(await within(dialog).findByRole('alert')).toHaveTextContent('database is locked');
    expect(handlers.onRefreshProjects).not.toHaveBeenCalled();
  });
});
