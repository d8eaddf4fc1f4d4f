import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { ConfigProvider } from 'antd';
import { describe, expect, it, vi } from 'vitest';
import type { GitHubRepo, StorageConnection } from '../../api/types';
import { AuthProvider } from '../../state/AuthProvider';
import { SyncStateProvider } from '../../state/SyncStateProvider';
import { FakeBridge, flushAsync } from '../../test/fakeBridge';
import { StorageProviderScreen, type StorageViewProps } from './StorageProviderScreen';
import { clickWhenEnabled } from '../../test/kit';
import { WAIT_NOTE_AFTER_MS, syncWaitText } from '../common/SyncWaitNote';

const connection = (fields: Partial<StorageConnection> = {}): StorageConnection => ({
  id: 'gh-1',
  providerType: 'github',
  accountName: 'octo',
  destinationPath: 'octo/ctx',
  isActive: true,
  createdAt: '2026-01-01T00:00:00Z',
  updatedAt: '2026-01-01T00:00:00Z',
  ...fields,
});

const repo = (fullName: string, isPrivate = true): GitHubRepo => ({
  id: fullName.length,
  name: fullName.split('/')[1],
  full_name: fullName,
  private: isPrivate,
  html_url: `https://github.com/${fullName}`,
  default_branch: 'main',
  description: null,
});

const CODE = { device_code: 'dev-1', user_code: 'WXYZ-9876', verification_uri: 'https://github.com/login/device', expires_in: 900, interval: 5 };

function backend(active: StorageConnection | null, { repos = [repo('octo/ctx'), repo('octo/site', false)] } = {}) {
  return FakeBridge.install()
    .respond('get_active_storage_connection', active)
    .respond('list_storage_connections', active ? [active] : [])
    .respond('get_provider_config_statuses', [{ providerType: 'google_drive', isConfigured: false, statusLabel: 'NOT CONFIGURED', details: '' }])
    .respond('get_icloud_platform_status', { status: 'platform_not_supported', isSupported: false, message: 'macOS only' })
    .respond('get_provider_capabilities', { supportsBatchAtomicCommit: true, supportsNativeHistory: true, supportsConcurrencyToken: true, supportsDirectFileWatch: false })
    .respond('list_projects', [])
    .respond('list_github_repositories', repos)
    .respond('probe_github_repository', { type: 'brand_new' })
    .respond('get_github_connection_health', { state: 'healthy', message: 'Connected', latencyMs: 31 })
    .respond('get_google_drive_connection_health', { state: 'healthy', latencyMs: 12 })
    .respond('start_github_device_flow', CODE)
    .respond('poll_github_device_flow', { status: { status: 'pending' } });
}

function renderScreen(props: Partial<StorageViewProps> = {}) {
  const host = { onConnectionUpdated: vi.fn(), onNavigateTab: vi.fn(), onTriggerDiscovery: vi.fn(), projectsCount: 0, ...props };
  render(
    <ConfigProvider theme={{ token: { motion: false } }}>
      <AuthProvider>
        <StorageProviderScreen {...host} />
      </AuthProvider>
    </ConfigProvider>,
  );
  return host;
}

const banner = (variant: 'error' | 'warning' | 'success') => document.querySelector(`.mq-alert--${variant}`);

describe('signed out of GitHub', () => {
  it('starts the device flow, shows the code, polls after 5 s, and "Cancel / Start Over" sends no later poll', async () => {
    vi.useFakeTimers();
    const bridge = backend(null).respond('open_external_url', null);
    renderScreen();
    await act(() => vi.advanceTimersByTimeAsync(0));
    fireEvent.click(screen.getByRole('button', { name: 'Start GitHub Device Flow' }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(screen.getAllByText('WXYZ-9876').length).toBeGreaterThan(0);
    expect(screen.getByText('Expires in 15 minutes')).toBeInTheDocument();
    expect(bridge.callsNamed('open_external_url')).toEqual([{ name: 'open_external_url', args: { url: 'https://github.com/login/device' } }]);
    expect(bridge.callsNamed('start_github_device_flow')[0].args).toEqual({ clientId: null });
    await act(() => vi.advanceTimersByTimeAsync(5_000));
    expect(bridge.callsNamed('poll_github_device_flow')).toEqual([{ name: 'poll_github_device_flow', args: { clientId: null, deviceCode: 'dev-1' } }]);

    fireEvent.click(screen.getByRole('button', { name: 'Cancel / Start Over' }));
    expect(screen.getByRole('button', { name: 'Start GitHub Device Flow' })).toBeEnabled();
    await act(() => vi.advanceTimersByTimeAsync(1_000_000));
    expect(bridge.callsNamed('poll_github_device_flow')).toHaveLength(1);
    expect(screen.queryByText(/The device code has expired/)).toBeNull();

    // A new start polls with its own code only.
    bridge.respond('start_github_device_flow', { ...CODE, device_code: 'dev-2' });
    fireEvent.click(screen.getByRole('button', { name: 'Start GitHub Device Flow' }));
    await act(() => vi.advanceTimersByTimeAsync(5_000));
    expect(bridge.callsNamed('poll_github_device_flow').map((call) => call.args.deviceCode)).toEqual(['dev-1', 'dev-2']);
  });

  it('completes a device sign-in: reports the connection, loads its repositories and checks its health', async () => {
    vi.useFakeTimers();
    const signedIn = connection({ id: 'gh-2', destinationPath: null });
    const bridge = backend(null).respond('open_external_url', null).respond('poll_github_device_flow', { status: { status: 'complete' }, connection: signedIn, user: { login: 'octo' } });
    const host = renderScreen();
    await act(() => vi.advanceTimersByTimeAsync(0));
    fireEvent.click(screen.getByRole('button', { name: 'Start GitHub Device Flow' }));
    await act(() => vi.advanceTimersByTimeAsync(5_000));
    expect(banner('success')).toHaveTextContent("Authenticated successfully as 'octo'!");
    expect(host.onConnectionUpdated).toHaveBeenCalledWith(signedIn);
    expect(bridge.callsNamed('list_github_repositories').map((call) => call.args)).toEqual([{ connectionId: 'gh-2' }]);
    expect(screen.getByText('Configure Context Repository')).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(1_500));
    expect(bridge.callsNamed('get_github_connection_health').map((call) => call.args)).toEqual([{ connectionId: 'gh-2' }]);
  });

  it('shows the expired text when the code runs out, keeping the code with "Polling completed or idle."', async () => {
    vi.useFakeTimers();
    backend(null).respond('open_external_url', null).respond('start_github_device_flow', { ...CODE, expires_in: 10 });
    renderScreen();
    await act(() => vi.advanceTimersByTimeAsync(0));
    fireEvent.click(screen.getByRole('button', { name: 'Start GitHub Device Flow' }));
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(banner('error')).toHaveTextContent('The device code has expired. Please try again.');
    expect(screen.getByText('Polling completed or idle.')).toBeInTheDocument();
    expect(screen.getAllByText('WXYZ-9876').length).toBeGreaterThan(0);
  });

  it('refuses a blank token without sending it', async () => {
    const bridge = backend(null);
    renderScreen();
    await clickWhenEnabled('button', { name: /Personal Access Token/ });
    const field = screen.getByLabelText('GitHub Personal Access Token (classic or fine-grained)');
    fireEvent.change(field, { target: { value: '   ' } });
    expect(screen.getByRole('button', { name: 'Connect with GitHub PAT' })).toBeDisabled();
    fireEvent.submit(field.closest('form')!);
    expect(banner('error')).toHaveTextContent('Please enter a valid GitHub Personal Access Token.');
    expect(bridge.callsNamed('authenticate_github_pat')).toEqual([]);
  });
});

describe('signed in to GitHub', () => {
  it('a token re-sign-in links the old repository to a new connection that has none', async () => {
    const fresh = connection({ id: 'gh-2', destinationPath: null });
    const bridge = backend(connection())
      .respond('authenticate_github_pat', { status: { status: 'complete' }, connection: fresh, user: { login: 'octo' } })
      .respond('select_github_repository', (args: Record<string, unknown>) => ({ ...fresh, destinationPath: args.repoFullName }));
    const host = renderScreen();
    await clickWhenEnabled('button', { name: 'Re-authenticate' });
    const reauth = screen.getByRole('region', { name: 'Re-authenticate GitHub' });
    fireEvent.click(within(reauth).getByRole('button', { name: /Personal Access Token/ }));
    fireEvent.change(within(reauth).getByLabelText('GitHub Personal Access Token'), { target: { value: ' ghp_new ' } });
    fireEvent.click(within(reauth).getByRole('button', { name: 'Update Token & Re-authenticate' }));
    await waitFor(() => expect(host.onConnectionUpdated).toHaveBeenCalled());
    expect(bridge.callsNamed('authenticate_github_pat')[0].args).toEqual({ token: 'ghp_new' });
    expect(bridge.callsNamed('select_github_repository')[0].args).toEqual({ connectionId: 'gh-2', repoFullName: 'octo/ctx' });
    expect(host.onConnectionUpdated).toHaveBeenCalledWith({ ...fresh, destinationPath: 'octo/ctx' });
    expect(banner('success')).toHaveTextContent("Successfully authenticated as GitHub user 'octo'");
    expect(screen.queryByRole('region', { name: 'Re-authenticate GitHub' })).toBeNull();
  });

  it('an account without repositories shows "No repositories found." and asks for the list once', async () => {
    const bridge = backend(connection({ destinationPath: null }), { repos: [] });
    renderScreen();
    await clickWhenEnabled('tab', { name: 'Select Existing Repository' });
    await screen.findByText('No repositories found.');
    fireEvent.click(screen.getByRole('tab', { name: 'Create Dedicated Private Repo' }));
    fireEvent.click(screen.getByRole('tab', { name: 'Select Existing Repository' }));
    await flushAsync();
    expect(bridge.callsNamed('list_github_repositories')).toHaveLength(1);
    expect(screen.getByRole('button', { name: 'Link Selected Repository' })).toBeDisabled();
  });

  it('creates and links the context repository, then discovers and probes it', async () => {
    const bridge = backend(connection({ destinationPath: null })).respond('create_github_context_repository', repo('octo/team-context'));
    const host = renderScreen();
    const name = await screen.findByLabelText('Repository Name');
    fireEvent.change(name, { target: { value: '   ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Create & Link Context Repository' }));
    expect(banner('error')).toHaveTextContent('Please enter a repository name.');
    expect(bridge.callsNamed('create_github_context_repository')).toEqual([]);

    fireEvent.change(name, { target: { value: ' team-context ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Create & Link Context Repository' }));
    await waitFor(() => expect(banner('success')).toHaveTextContent("Created and linked private repository 'octo/team-context'"));
    expect(bridge.callsNamed('create_github_context_repository')[0].args).toEqual({ connectionId: 'gh-1', repoName: 'team-context', private: true });
    expect(host.onConnectionUpdated).toHaveBeenCalledWith(connection({ destinationPath: 'octo/team-context' }));
    expect(host.onTriggerDiscovery).toHaveBeenCalledWith('gh-1');
    await waitFor(() => expect(bridge.callsNamed('probe_github_repository')).toHaveLength(1));
    expect(await screen.findByText(/This repository is clean/)).toBeInTheDocument();
  });

  it('shows the probe banner of an existing repository and offers the Projects tab when nothing is registered', async () => {
    backend(connection()).respond('probe_github_repository', { type: 'existing_marrowquill_repo', project_ids: ['github.com/octo/app'] });
    const host = renderScreen();
    const found = await screen.findByText('📦 Existing Context Found in Cloud:');
    const alert = found.closest('[role="alert"]') as HTMLElement;
    expect(alert).toHaveTextContent('This repository contains AI context data for 1 project: github.com/octo/app.');
    fireEvent.click(within(alert).getByRole('button', { name: 'Go to Projects Tab' }));
    expect(host.onNavigateTab).toHaveBeenCalledWith('projects');
  });

  it.each([
    ['an empty answer with nothing registered', [], 0, 'error', 'No local projects are registered on this machine yet.'],
    ['an empty answer with projects', [], 3, 'success', 'Sync completed: all tracked context files are up to date.'],
    ['a conflict among the results', [{ status: 'success', operationsCount: 1, message: 'ok' }, { status: 'conflict', operationsCount: 0, message: '' }], 2, 'error', 'Sync completed with 1 conflict.'],
    ['results without messages', [{ status: 'success', operationsCount: 2, message: '' }], 1, 'success', 'Successfully synchronized 2 changes.'],
    [
      'a run another one held',
      [{ projectId: 'p1', status: 'already_syncing', operationsCount: 0, message: 'Synchronization already in progress for this project' }],
      1,
      'warning',
      'was already running, so this one did not start',
    ],
  ] as const)('Sync Now reports %s', async (_name, results, projectsCount, variant, text) => {
    const bridge = backend(connection()).respond('trigger_immediate_sync', results);
    renderScreen({ projectsCount });
    await clickWhenEnabled('button', { name: 'Sync Now' });
    await waitFor(() => expect(banner(variant)).toHaveTextContent(text));
    expect(bridge.callsNamed('trigger_immediate_sync')[0].args).toEqual({});
  });

  it('says on whom a Sync Now that runs long waits, as the explorer does, until it ends', async () => {
    let answer: (value: unknown[]) => void = () => undefined;
    backend(connection())
      .respond('get_provider_config_statuses', [{ providerType: 'github', isConfigured: true, statusLabel: 'CONFIGURED', details: '', requestTimeoutSeconds: 20 }])
      .respond('trigger_immediate_sync', () => new Promise<unknown[]>((resolve) => (answer = resolve)));
    renderScreen({ projectsCount: 1 });
    const syncNow = await screen.findByRole('button', { name: 'Sync Now' });
    vi.useFakeTimers();
    fireEvent.click(syncNow);
    await act(() => vi.advanceTimersByTimeAsync(WAIT_NOTE_AFTER_MS));
    expect(screen.getByRole('button', { name: 'Syncing...' })).toBeDisabled();
    expect(screen.getByText(/Waiting for GitHub/)).toHaveTextContent(syncWaitText('GitHub', 20));
    await act(async () => answer([]));
    expect(screen.getByRole('button', { name: 'Sync Now' })).toBeEnabled();
    expect(screen.queryByText(/Waiting for GitHub/)).toBeNull();
  });

  it('signs out after the confirmation and shows the sign-in panel', async () => {
    const bridge = backend(connection()).respond('disconnect_github', null);
    const host = renderScreen();
    await clickWhenEnabled('button', { name: 'Sign Out' });
    const dialog = screen.getByRole('dialog');
    expect(dialog).toHaveTextContent('Sign Out of Storage Provider?');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Confirm Sign Out' }));
    await waitFor(() => expect(host.onConnectionUpdated).toHaveBeenCalledWith(null));
    expect(bridge.callsNamed('disconnect_github')[0].args).toEqual({ connectionId: 'gh-1' });
    expect(banner('success')).toHaveTextContent('Signed out from storage provider. Tokens removed from the desktop keyring.');
    expect(await screen.findByRole('button', { name: 'Start GitHub Device Flow' })).toBeInTheDocument();
  });

  it('keeps the sign-out dialog open with the failure', async () => {
    backend(connection()).fail('disconnect_github', { code: 'SECRET_STORE_ERROR', message: 'keyring locked' });
    const host = renderScreen();
    await clickWhenEnabled('button', { name: 'Sign Out' });
    fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Confirm Sign Out' }));
    await waitFor(() => expect(banner('error')).toHaveTextContent('keyring locked'));
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    expect(host.onConnectionUpdated).not.toHaveBeenCalled();
  });

  it('renders outside text as text', async () => {
    const hostile = '<img src=x onerror=alert(1)>';
    backend(connection({ accountName: hostile })).respond('get_github_connection_health', { state: 'error', message: hostile });
    renderScreen();
    await waitFor(() => expect(screen.getAllByText(hostile)).toHaveLength(2));
    expect(document.querySelector('img[src="x"]')).toBeNull();
  });
});

// Fault: the project states the page holds are read without the store, so a device that had
// not looked at the store (a second device before its first pull) read "Synced & Up to Date".
describe('the banner of an existing repository with a project registered here', () => {
  const local = { id: 'p1', name: 'app', canonicalIdentity: 'github.com/octo/app', localPath: '/home/me/app', storageConnectionId: 'c1', syncPolicy: { type: 'manual' }, syncEnabled: true, pausedUntil: null, remoteIngestPolicy: 'prompt_always', createdAt: '', updatedAt: '' };
  const syncedState = { projectId: 'p1', overallStatus: 'synced', items: [], pendingPushCount: 0, pendingPullCount: 0, conflictCount: 0, lastSyncedAt: '2026-06-01T10:00:00Z' };

  function renderWithStates() {
    render(
      <ConfigProvider theme={{ token: { motion: false } }}>
        <AuthProvider>
          <SyncStateProvider initialProjectIds={['p1']}>
            <StorageProviderScreen onConnectionUpdated={vi.fn()} onNavigateTab={vi.fn()} onTriggerDiscovery={vi.fn()} projectsCount={1} />
          </SyncStateProvider>
        </AuthProvider>
      </ConfigProvider>,
    );
  }
  const probeBanner = async () => (await screen.findByText(/Existing Context Found:|Synced & Up to Date:/)).closest('[role="alert"]') as HTMLElement;

  it('says the store is not checked yet, and is up to date only once a check read it', async () => {
    let restoreRead: () => Promise<unknown> = () => Promise.reject({ code: 'PROVIDER_ERROR', message: 'GitHub API rate limit exceeded' });
    const bridge = backend(connection({ destinationPath: 'octo/ctx' }))
      .respond('list_projects', [local])
      .respond('probe_github_repository', { type: 'existing_marrowquill_repo', project_ids: ['github.com/octo/app'] })
      .respond('get_canonical_sync_state', syncedState)
      .respond('preview_project_restore', () => restoreRead())
      .respond('preview_project_sync', { projectId: 'p1', downloads: [], localDeletions: [], conflicts: [] });
    renderWithStates();
    await waitFor(async () => expect(await probeBanner()).toHaveTextContent('Whether the store holds changes for this device is not checked yet.'));
    expect(await probeBanner()).not.toHaveTextContent(/up to date/i);

    fireEvent.click(within(await probeBanner()).getByRole('button', { name: 'Check Now' }));
    await waitFor(async () => expect(await probeBanner()).toHaveTextContent("Not checked: the store could not be read for 'app': GitHub API rate limit exceeded."));
    expect(await probeBanner()).not.toHaveTextContent(/up to date/i);

    restoreRead = () => Promise.resolve({ projectId: 'p1', items: [], totalFiles: 1, newFilesCount: 0, identicalFilesCount: 1, divergentFilesCount: 0, requiresConfirmation: false });
    fireEvent.click(within(await probeBanner()).getByRole('button', { name: 'Check Again' }));
    expect(await screen.findByText('✅ Cloud Storage Synced & Up to Date:')).toBeInTheDocument();
    expect(bridge.callsNamed('preview_project_sync')).toEqual([{ name: 'preview_project_sync', args: { projectId: 'p1' } }]);
  });

  it('names the files a check found waiting in the store and offers to pull them', async () => {
    backend(connection({ destinationPath: 'octo/ctx' }))
      .respond('list_projects', [local])
      .respond('probe_github_repository', { type: 'existing_marrowquill_repo', project_ids: ['github.com/octo/app'] })
      .respond('get_canonical_sync_state', syncedState)
      .respond('preview_project_restore', { projectId: 'p1', items: [], totalFiles: 2, newFilesCount: 1, identicalFilesCount: 1, divergentFilesCount: 0, requiresConfirmation: false })
      .respond('preview_project_sync', { projectId: 'p1', downloads: [{ relativePath: 'CLAUDE.md', remoteHash: 'e5'.repeat(32), baseHash: null, remoteVersionId: null, sizeBytes: 3 }], localDeletions: [], conflicts: [] });
    renderWithStates();
    await clickWhenEnabled('button', { name: 'Check Now' });
    await waitFor(async () => expect(await probeBanner()).toHaveTextContent('1 file in the store differs from this device.'));
    expect(within(await probeBanner()).getByRole('button', { name: 'Pull & Restore Context' })).toBeInTheDocument();
  });
});

describe('opening the view after the page has loaded', () => {
  /** The provider has settled before the view opens, as when the user comes from another view. */
  async function openLater() {
    const host = { onConnectionUpdated: vi.fn(), onNavigateTab: vi.fn(), onTriggerDiscovery: vi.fn(), projectsCount: 0 };
    const tree = (shown: boolean) => (
      <ConfigProvider theme={{ token: { motion: false } }}>
        <AuthProvider>{shown && <StorageProviderScreen {...host} />}</AuthProvider>
      </ConfigProvider>
    );
    const view = render(tree(false));
    await act(async () => flushAsync());
    return () => view.rerender(tree(true));
  }

  it.each([
    ['dropbox', 'Dropbox'],
    ['google_drive', 'Google Drive'],
  ])('shows the connected panel of a %s connection made through the commands meanwhile', async (providerType, title) => {
    const bridge = backend(null)
      .respond('get_dropbox_connection_health', { state: 'healthy', latencyMs: 9 })
      .respond('get_provider_config_statuses', []);
    const show = await openLater();
    const made = connection({ id: 'c-2', providerType, accountName: 'me@example.com', destinationPath: '/Marrowquill' });
    bridge.respond('get_active_storage_connection', made).respond('list_storage_connections', [made]);
    show();
    const panel = await screen.findByRole('region', { name: `${title} Storage Provider` });
    expect(await within(panel).findByRole('button', { name: 'Sign Out' })).toBeInTheDocument();
    expect(within(panel).queryByRole('button', { name: new RegExp(`^Connect ${title}`) })).toBeNull();
  });

  it('asks GitHub for the repository list once', async () => {
    const bridge = backend(connection());
    const show = await openLater();
    show();
    await screen.findByRole('region', { name: 'GitHub Storage Provider' });
    await act(async () => flushAsync());
    await act(async () => flushAsync());
    expect(bridge.callsNamed('list_github_repositories')).toHaveLength(1);
  });
});

describe('with a Google Drive connection', () => {
  const drive = connection({ id: 'gd-1', providerType: 'google_drive', accountName: 'me@example.test', destinationPath: null });

  it('opens on its panel; the GitHub card offers to sign out of it, never switching a project', async () => {
    const bridge = backend(drive).respond('disconnect_storage_connection', null);
    renderScreen();
    expect(await screen.findByRole('heading', { name: 'Google Drive Storage Provider' })).toBeInTheDocument();
    expect(screen.getByText('/Marrowquill')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: /^GitHub:/ }));
    const dialog = await screen.findByRole('dialog');
    expect(dialog).toHaveTextContent('Sign out of Google Drive to connect GitHub.');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Sign Out of Google Drive' }));
    await waitFor(() => expect(bridge.callsNamed('disconnect_storage_connection')).toEqual([{ name: 'disconnect_storage_connection', args: { connectionId: 'gd-1' } }]));
    expect(await screen.findByRole('heading', { name: 'GitHub Storage Provider' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Start GitHub Device Flow' })).toBeInTheDocument();
    expect(bridge.callsNamed('switch_storage_provider')).toEqual([]);
  });

  it('after signing out, the folder field falls back to /Marrowquill and the sign-in uses it', async () => {
    const bridge = backend(drive).respond('disconnect_storage_connection', null).respond('start_google_drive_oauth_flow', drive);
    renderScreen();
    await clickWhenEnabled('button', { name: 'Sign Out' });
    fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Confirm Sign Out' }));
    const folder = await screen.findByLabelText('Destination Folder Path');
    expect(folder).toHaveValue('/Marrowquill');
    expect(screen.getByText(/Google Drive integration is not configured/)).toBeInTheDocument();
    fireEvent.change(folder, { target: { value: '/Team' } });
    expect(folder).toHaveValue('/Team');
    fireEvent.change(folder, { target: { value: '' } });
    expect(folder).toHaveValue('/Marrowquill');
    fireEvent.click(screen.getByRole('button', { name: 'Connect Google Drive (OAuth PKCE)' }));
    await waitFor(() => expect(bridge.callsNamed('start_google_drive_oauth_flow')).toHaveLength(1));
    expect(bridge.callsNamed('start_google_drive_oauth_flow')[0].args).toEqual({ redirectPort: 8080, destinationFolder: '/Marrowquill' });
    expect(await screen.findByText('Successfully connected Google Drive (me@example.test)!')).toBeInTheDocument();
  });
});

// Fault: a working local folder showed the GitHub sign-in as if nothing were connected, and
// elsewhere read "Apple iCloud Drive".
describe('with a local-folder connection', () => {
  const folder = connection({ id: 'lf-1', providerType: 'icloud_drive', accountName: 'Apple iCloud Drive', destinationPath: '/mnt/shared/mq-store' });

  it('shows the folder as the connected store, with its path and nothing to sign in to', async () => {
    const bridge = backend(folder).respond('get_icloud_connection_health', { state: 'healthy', latencyMs: 0 }).respond('disconnect_storage_connection', null);
    renderScreen();
    const panel = await screen.findByRole('region', { name: 'Local folder Storage Provider' });
    expect(screen.getByRole('button', { name: 'Local folder: ● Active Sync' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: /^GitHub:/ })).toBeInTheDocument();
    const details = within(panel).getByRole('region', { name: 'Connection' });
    expect(details).toHaveTextContent('AccountLocal folder');
    expect(details).toHaveTextContent('Folder/mnt/shared/mq-store');
    expect(details).not.toHaveTextContent(/iCloud|keyring/);
    expect(within(panel).queryByRole('button', { name: 'Start GitHub Device Flow' })).toBeNull();
    expect(within(panel).queryByRole('button', { name: 'Re-authenticate' })).toBeNull();

    await clickWhenEnabled('button', { name: 'Sign Out' });
    const dialog = screen.getByRole('dialog');
    expect(dialog).toHaveTextContent('This disconnects the local folder from Marrowquill.');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Confirm Sign Out' }));
    await waitFor(() => expect(bridge.callsNamed('disconnect_storage_connection')).toEqual([{ name: 'disconnect_storage_connection', args: { connectionId: 'lf-1' } }]));
    expect(await screen.findByText('Disconnected the local folder /mnt/shared/mq-store. The folder and the files in it stay as they are.')).toBeInTheDocument();
    // New connections are offered GitHub alone, as before.
    expect(await screen.findByRole('button', { name: 'Start GitHub Device Flow' })).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: /^Local folder:/ })).toBeNull();
  });

  it('a folder that cannot be reached is said to be so, and no sign-in is offered for it', async () => {
    const missing = "The storage folder '/mnt/shared/mq-store' does not exist or is not a folder. Create it (or mount the disk that holds it), or connect a folder that exists.";
    backend(folder).respond('get_icloud_connection_health', { state: 'disconnected', message: missing });
    renderScreen();
    const panel = await screen.findByRole('region', { name: 'Local folder Storage Provider' });
    expect(await screen.findByRole('button', { name: 'Local folder: ⚠️ Not reachable' })).toBeInTheDocument();
    expect(await within(panel).findByText(missing)).toBeInTheDocument();
    expect(within(panel).queryByRole('region', { name: /Re-authenticate/ })).toBeNull();
    expect(panel).not.toHaveTextContent(/Re-authenticate|Renew your credentials|iCloud/);
  });
});

describe('capabilities', () => {
  const rows = (panel: HTMLElement) => within(panel).getAllByRole('listitem').map((item) => [item.querySelector('strong')?.textContent, item.getAttribute('data-supported'), item.querySelector('.mq-muted')?.textContent]);

  it('ticks only what the app does with the store: no history it does not offer', async () => {
    backend(null);
    renderScreen();
    const panel = await screen.findByRole('region', { name: 'GitHub Capabilities' });
    expect(rows(panel).map(([label, supported]) => [label, supported])).toEqual([
      ['Atomic Batch Commits', 'true'],
      ['Concurrency Tokens', 'true'],
      ['Direct Container Watch', 'false'],
    ]);
  });

  // Fault: GitHub read "Filesystem atomic replacement" beside its concurrency tokens, and a local
  // folder would have been ticked as watched, which the app never does.
  it.each([
    ['github', connection(), 'GitHub', { supportsBatchAtomicCommit: true, supportsNativeHistory: true, supportsConcurrencyToken: false, supportsDirectFileWatch: false }, 'No per-file token: a push based on an older commit than the branch holds is refused', 'Scheduled & manual cloud pull'],
    ['a local folder', connection({ providerType: 'icloud_drive', destinationPath: '/srv/store' }), 'Local folder', { supportsBatchAtomicCommit: false, supportsNativeHistory: false, supportsConcurrencyToken: false, supportsDirectFileWatch: true }, 'Filesystem atomic replacement', 'Scheduled & manual pull from the folder'],
  ])('says what %s does in place of what it lacks', async (_name, active, title, capabilities, concurrency, watch) => {
    backend(active).respond('get_provider_capabilities', capabilities).respond('get_icloud_connection_health', { state: 'healthy', latencyMs: 0 });
    renderScreen();
    const panel = await screen.findByRole('region', { name: `${title} Capabilities` });
    expect(rows(panel).slice(1)).toEqual([
      ['Concurrency Tokens', 'false', concurrency],
      ['Direct Container Watch', 'false', watch],
    ]);
  });
});
