import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { CanonicalSyncState, CommitResult, Project, StorageConnection, SyncActivity } from '../../api/types';
import { AuthProvider } from '../../state/AuthProvider';
import { SyncStateProvider } from '../../state/SyncStateProvider';
import { FakeBridge, flushAsync } from '../../test/fakeBridge';
import { commitResult, projectRecord } from '../../test/records';
import { NoMotion } from '../../test/noMotion';
import { DASHBOARD_REFRESH_MS, DashboardView, type DashboardViewProps } from './DashboardView';
import { clickWhenEnabled } from '../../test/kit';
import { WAIT_NOTE_AFTER_MS, syncWaitText } from '../common/SyncWaitNote';

const project = (id: string, name: string, fields: Partial<Project> = {}) =>
  projectRecord(id, name, { canonicalIdentity: `github.com/me/${name}`, pausedUntil: null, ...fields });

const ALPHA = project('a', 'alpha');
const BETA = project('b', 'beta');
const GAMMA = project('g', 'gamma');

const connection = (providerType = 'github', fields: Partial<StorageConnection> = {}): StorageConnection => ({
  id: 'c1',
  providerType,
  accountName: 'me',
  isActive: true,
  createdAt: '2026-01-01T00:00:00Z',
  updatedAt: '2026-01-01T00:00:00Z',
  ...fields,
});

const synced = (projectId: string, fields: Partial<CanonicalSyncState> = {}): CanonicalSyncState => ({
  projectId,
  overallStatus: 'synced',
  items: [],
  pendingPushCount: 0,
  pendingPullCount: 0,
  conflictCount: 0,
  lastSyncedAt: '2026-06-01T10:00:00Z',
  ...fields,
});

const result = commitResult;

interface Backend {
  connection?: StorageConnection | null;
  health?: { state: string; message?: string };
  states?: Record<string, Partial<CanonicalSyncState>>;
  network?: string;
  activities?: SyncActivity[];
  /** Answers of sync_project_to_remote per project, in order; then success. */
  syncs?: Record<string, CommitResult[]>;
}

function backend(options: Backend = {}) {
  const syncs = options.syncs ?? {};
  return FakeBridge.install()
    .respond('get_active_storage_connection', options.connection === undefined ? connection() : options.connection)
    .respond('get_github_connection_health', options.health ?? { state: 'healthy', message: 'Connected', latencyMs: 5 })
    .respond('get_google_drive_connection_health', options.health ?? { state: 'healthy', message: 'Connected', latencyMs: 5 })
    .respond('get_canonical_sync_state', (args: Record<string, unknown>) => synced(String(args.projectId), options.states?.[String(args.projectId)]))
    .respond('get_network_state', options.network ?? 'online')
    .respond('list_sync_activities', options.activities ?? [])
    .respond('sync_project_to_remote', (args: Record<string, unknown>) => syncs[String(args.projectId)]?.shift() ?? result(String(args.projectId)))
    .respond('get_conflict_diff', (args: Record<string, unknown>) => ({
      relativePath: args.relativePath,
      localContent: `local ${String(args.relativePath)}`,
      remoteContent: 'remote',
      baseContent: null,
      localHash: 'a'.repeat(64),
      remoteHash: 'b'.repeat(64),
      baseHash: null,
      reason: 'divergent_modifications',
      diffLines: [],
    }))
    .respond('resolve_project_conflict', (args: Record<string, unknown>) => ({ projectId: args.projectId, relativePath: args.relativePath, resolvedHash: 'c'.repeat(64), choice: 'keep_remote', status: 'resolved', message: 'ok' }))
    .respond('resolve_reconciliation_items', (args: Record<string, unknown>) => result(String(args.projectId)))
    .respond('reveal_in_file_manager', null);
}

function renderDashboard(projects: Project[], overrides: Partial<DashboardViewProps> = {}) {
  const props: DashboardViewProps = {
    projects,
    onSelectProject: vi.fn(),
    onNavigateToProjects: vi.fn(),
    onNavigateToStorage: vi.fn(),
    onNavigateToActivity: vi.fn(),
    onNavigateToDiagnostics: vi.fn(),
    onNavigateToSettings: vi.fn(),
    onLaunchOnboarding: vi.fn(),
    onRefreshData: vi.fn(),
    ...overrides,
  };
  const tree = (current: DashboardViewProps) => (
    <NoMotion>
      <AuthProvider>
        <SyncStateProvider initialProjectIds={current.projects.map((entry) => entry.id)}>
          <DashboardView {...current} />
        </SyncStateProvider>
      </AuthProvider>
    </NoMotion>
  );
  const view = render(tree(props));
  return { props, rerenderWith: (next: Partial<DashboardViewProps>) => view.rerender(tree({ ...props, ...next })) };
}

const card = (name: string) => screen.getByRole('article', { name });
const metric = (label: string) => screen.getByText(label).closest('.mq-dash-metric') as HTMLElement;
const syncAll = () => screen.getByRole('button', { name: /Sync All|Syncing\.\.\./ });
const sentSyncs = (bridge: FakeBridge) => bridge.callsNamed('sync_project_to_remote').map((call) => `${call.args.projectId}:${call.args.customCommitMsg}`);

/** Waits until the connection and every project's state have arrived. */
async function settled() {
  await waitFor(() => expect(screen.queryByText('Connected & Active') ?? screen.queryByText('Connect Provider →')).not.toBeNull());
  await act(async () => flushAsync());
}

describe('DashboardView', () => {
  it('without projects disables Sync All and offers both ways to start', async () => {
    backend();
    const { props } = renderDashboard([]);
    await settled();
    expect(syncAll()).toBeDisabled();
    expect(screen.getByText('No Tracked Projects Yet')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: '+ Track First Project' }));
    fireEvent.click(screen.getByRole('button', { name: 'Launch Setup Wizard' }));
    expect(props.onNavigateToProjects).toHaveBeenCalledTimes(1);
    expect(props.onLaunchOnboarding).toHaveBeenCalledTimes(1);
  });

  it('shows each card with its badge, and the pending changes over all projects', async () => {
    backend({
      states: {
        a: { overallStatus: 'local_changes', pendingPushCount: 2, pendingPullCount: 3 },
        b: { overallStatus: 'conflict', conflictCount: 2 },
        g: { overallStatus: 'synced', lastSyncedAt: null },
        off: { overallStatus: 'conflict', conflictCount: 1 },
        lo: { overallStatus: 'local_only' },
      },
    });
    renderDashboard([ALPHA, BETA, GAMMA, project('off', 'switched-off', { syncEnabled: false, pausedUntil: '2999-01-01T00:00:00Z' }), project('lo', 'local', { storageConnectionId: null })]);
    await settled();
    await waitFor(() => expect(within(card('alpha')).getByText('2 Pending Push')).toBeInTheDocument());
    expect(within(card('beta')).getByText('Conflict (2)')).toBeInTheDocument();
    expect(within(card('gamma')).getByText('Not Synced Yet')).toBeInTheDocument();
    expect(within(card('gamma')).getByText('Never')).toBeInTheDocument();
    expect(within(card('switched-off')).getByText('Sync Disabled')).toBeInTheDocument();
    expect(within(card('switched-off')).getByRole('button', { name: 'Sync' })).toBeDisabled();
    // A project with a file never synchronised is not shown as synced.
    expect(within(card('local')).getByText('Local only')).toBeInTheDocument();
    expect(metric('Pending Changes')).toHaveTextContent('5');
    expect(metric('Pending Changes')).toHaveTextContent('3 conflicts to resolve');
    expect(metric('Tracked Projects')).toHaveTextContent('5');
  });

  it('counts the files never synced as pending, never saying all files are in sync beside projects not synced yet', async () => {
    const neverSynced = (projectId: string): Partial<CanonicalSyncState> => ({
      overallStatus: 'local_only',
      lastSyncedAt: null,
      items: [{ projectId, relativePath: 'AGENTS.md', status: 'local_only', localHash: 'a'.repeat(64) }],
    });
    backend({ states: { a: neverSynced('a'), b: neverSynced('b') } });
    renderDashboard([ALPHA, BETA]);
    await settled();
    await waitFor(() => expect(within(card('alpha')).getByText('Not Synced Yet')).toBeInTheDocument());
    expect(within(card('beta')).getByText('Not Synced Yet')).toBeInTheDocument();
    expect(metric('Pending Changes')).toHaveTextContent('Pending Changes2');
    expect(metric('Pending Changes')).toHaveTextContent('2 files not in the store yet');
    expect(metric('Pending Changes')).not.toHaveTextContent('All files in sync');
  });

  it('reads GOOGLE DRIVE on the Cloud Storage card of a Google Drive connection', async () => {
    backend({ connection: connection('google_drive') });
    renderDashboard([ALPHA]);
    await settled();
    expect(metric('Cloud Storage')).toHaveTextContent('GOOGLE DRIVE');
    expect(metric('Cloud Storage')).toHaveTextContent('Connected & Active');
  });

  it('without a connection: None, Sync All and Sync disabled, a cloud-only project cannot be opened', async () => {
    backend({ connection: null });
    const cloudOnly = project('co', 'remote-only', { localPath: null });
    const { props } = renderDashboard([ALPHA, cloudOnly]);
    await settled();
    expect(metric('Cloud Storage')).toHaveTextContent('None');
    expect(metric('Cloud Storage')).toHaveTextContent('Connect Provider →');
    expect(syncAll()).toBeDisabled();
    expect(syncAll()).toHaveAttribute('title', 'Connect cloud storage in Cloud Storage tab to synchronize projects');
    expect(within(card('alpha')).getByRole('button', { name: 'Sync' })).toHaveAttribute('title', 'Connect cloud storage in Cloud Storage tab to synchronize');
    const explorer = within(card('remote-only')).getByRole('button', { name: 'Context Explorer →' });
    expect(explorer).toBeDisabled();
    expect(explorer).toHaveAttribute('title', 'Connect cloud storage in Cloud Storage tab to view this remote workspace');
    fireEvent.click(card('remote-only'));
    expect(props.onSelectProject).not.toHaveBeenCalled();
    fireEvent.click(card('alpha'));
    expect(props.onSelectProject).toHaveBeenCalledWith(ALPHA);
  });

  it('shows the offline and the expired sign-in banners', async () => {
    backend({ network: 'offline', health: { state: 'error', message: 'Token expired' } });
    const { props } = renderDashboard([ALPHA]);
    await screen.findByText('Offline Mode:');
    expect(screen.getByText('Offline Mode:').closest('[role="alert"]')).toHaveTextContent(
      'Offline Mode: Network is unreachable. Changes are safely queued locally and will sync once reconnected.',
    );
    const banner = (await screen.findByText('Storage Provider Authentication Expired:')).closest('[role="alert"]') as HTMLElement;
    expect(banner).toHaveTextContent('GitHub connection failed. Please re-authenticate to resume syncing.');
    fireEvent.click(within(banner).getByRole('button', { name: 'Reconnect GitHub →' }));
    expect(props.onNavigateToStorage).toHaveBeenCalled();
    expect(metric('Cloud Storage')).toHaveTextContent('⚠️ Reconnect Required');
    expect(metric('System Health')).toHaveTextContent('Offline');
    expect(within(card('alpha')).getByRole('button', { name: 'Sync' })).toBeDisabled();
  });

  // Fault (the Sync buttons): they stayed enabled while the folder could not be reached, so a
  // click started a run that could only fail, and Sync All then read "Synced 0 of 1 projects.".
  it('says of a local folder that cannot be reached that it cannot be reached, with its path, holds the syncs with why, and checks again on request', async () => {
    let checks = 0;
    let reachable = false;
    const missing = "The storage folder '/mnt/share/store' does not exist or is not a folder.";
    const bridge = backend({ connection: connection('icloud_drive', { accountName: 'Apple iCloud Drive', destinationPath: '/mnt/share/store' }) }).respond('get_icloud_connection_health', () => {
      checks += 1;
      return reachable ? { state: 'healthy', latencyMs: 0 } : { state: 'disconnected', message: missing };
    });
    const { props } = renderDashboard([ALPHA]);
    const banner = (await screen.findByText('Storage Folder Not Reachable:')).closest('[role="alert"]') as HTMLElement;
    expect(banner).toHaveTextContent('The local folder /mnt/share/store cannot be reached: it was removed or moved, or its disk is not mounted. Syncing resumes once it is back.');
    expect(banner).not.toHaveTextContent(/authenticat|sign in/i);
    expect(metric('Cloud Storage')).toHaveTextContent('⚠️ Folder not reachable');
    const cardSync = () => within(card('alpha')).getByRole('button', { name: 'Sync' });
    for (const button of [syncAll(), cardSync()]) {
      expect(button).toBeDisabled();
      expect(button).toHaveAttribute('title', `Cannot sync now: ${missing}`);
    }

    // The folder is back: the check finds it, and the syncs are offered again.
    reachable = true;
    const before = checks;
    fireEvent.click(within(banner).getByRole('button', { name: 'Check Again' }));
    await waitFor(() => expect(checks).toBe(before + 1));
    await waitFor(() => expect(screen.queryByText('Storage Folder Not Reachable:')).toBeNull());
    expect(syncAll()).toBeEnabled();
    expect(cardSync()).toHaveAttribute('title', 'Sync this project to remote storage');
    fireEvent.click(cardSync());
    await waitFor(() => expect(sentSyncs(bridge)).toEqual(['a:manual_sync']));

    fireEvent.click(metric('Cloud Storage'));
    expect(props.onNavigateToStorage).toHaveBeenCalled();
  });

  it('offline, disables Sync All as it disables each card\'s Sync, both saying why', async () => {
    backend({ network: 'offline' });
    renderDashboard([ALPHA, BETA]);
    await settled();
    await screen.findByText('Offline Mode:');
    const offlineTitle = 'Offline: synchronization resumes once the network is reachable again';
    expect(syncAll()).toBeDisabled();
    expect(syncAll()).toHaveAttribute('title', offlineTitle);
    expect(within(card('alpha')).getByRole('button', { name: 'Sync' })).toHaveAttribute('title', offlineTitle);
  });

  it('says on whom a Sync All that runs long waits, as the explorer does, until it ends', async () => {
    let answer: (value: CommitResult) => void = () => undefined;
    backend()
      .respond('get_provider_config_statuses', [{ providerType: 'github', isConfigured: true, statusLabel: 'CONFIGURED', details: '', requestTimeoutSeconds: 20 }])
      .respond('sync_project_to_remote', () => new Promise<CommitResult>((resolve) => (answer = resolve)));
    renderDashboard([ALPHA]);
    await settled();
    vi.useFakeTimers();
    fireEvent.click(syncAll());
    await act(() => vi.advanceTimersByTimeAsync(WAIT_NOTE_AFTER_MS));
    expect(screen.getByRole('status')).toHaveTextContent(syncWaitText('GitHub', 20));
    await act(async () => answer(result('a')));
    expect(syncAll()).toHaveTextContent('Sync All');
    expect(screen.queryByText(/Waiting for GitHub/)).toBeNull();
  });

  it('refreshes at once, every 8 seconds, and at once when the project list changes', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const bridge = backend();
    const view = renderDashboard([ALPHA]);
    await settled();
    const reads = () => bridge.callsNamed('list_sync_activities').length;
    const first = reads();
    expect(first).toBeGreaterThanOrEqual(1);
    expect(bridge.callsNamed('list_sync_activities')[0].args).toEqual({ projectId: null, limit: null });
    await act(async () => vi.advanceTimersByTimeAsync(DASHBOARD_REFRESH_MS));
    expect(reads()).toBe(first + 1);
    view.rerenderWith({ projects: [ALPHA, BETA] });
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(reads()).toBe(first + 2);
    expect(bridge.callsNamed('get_canonical_sync_state').some((call) => call.args.projectId === 'b')).toBe(true);
  });

  // Fault: a failed read kept the last list with no word, so an old list read as the latest.
  it('says why the recent activity could not be read, beside the list it read before, until a read succeeds', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const activity: SyncActivity = { id: 'act-1', projectId: 'a', status: 'success', summary: 'Synchronized 2 files', detailsJson: null, createdAt: '2026-12-12T19:02:44Z' };
    const bridge = backend({ activities: [activity] });
    renderDashboard([ALPHA]);
    await settled();
    const panel = () => screen.getByRole('heading', { name: 'Recent Activity' }).closest('section') as HTMLElement;
    expect(panel()).toHaveTextContent('Synchronized 2 files');
    bridge.fail('list_sync_activities', { code: 'INTERNAL_ERROR', message: 'Failed to acquire database lock' });
    await act(async () => vi.advanceTimersByTimeAsync(DASHBOARD_REFRESH_MS));
    expect(within(panel()).getByRole('alert')).toHaveTextContent('Recent activity could not be loaded: Failed to acquire database lock');
    expect(panel()).toHaveTextContent('Synchronized 2 files');
    bridge.respond('list_sync_activities', [activity]);
    await act(async () => vi.advanceTimersByTimeAsync(DASHBOARD_REFRESH_MS));
    expect(within(panel()).queryByRole('alert')).toBeNull();
  });

  it('never calls a history it could not read empty', async () => {
    backend().fail('list_sync_activities', { code: 'INTERNAL_ERROR', message: 'Failed to acquire database lock' });
    renderDashboard([ALPHA]);
    await settled();
    expect(await screen.findByText('Recent activity could not be loaded: Failed to acquire database lock')).toBeInTheDocument();
    expect(screen.queryByText('No recent synchronization activity recorded yet.')).toBeNull();
  });

  it('halts Sync All at the second project’s conflicts and syncs the third only after they are resolved', async () => {
    const bridge = backend({ syncs: { b: [result('b', { status: 'conflict', conflicts: [{ relativePath: 'rules.mdc' }, { relativePath: 'AGENTS.md' }] })] } });
    const { props } = renderDashboard([ALPHA, BETA, GAMMA]);
    await settled();
    fireEvent.click(syncAll());
    const dialog = await screen.findByRole('dialog');
    expect(screen.getByText("Sync halted: 2 conflict(s) detected in 'beta'. Please resolve to continue.")).toBeInTheDocument();
    expect(sentSyncs(bridge)).toEqual(['a:manual_sync_all', 'b:manual_sync_all']);

    fireEvent.click(await within(dialog).findByRole('button', { name: 'Accept All Remote (2)' }));
    await screen.findByText('Successfully synced all 3 projects.');
    expect(sentSyncs(bridge)).toEqual(['a:manual_sync_all', 'b:manual_sync_all', 'b:manual_sync', 'g:manual_sync_all']);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(props.onRefreshData).toHaveBeenCalled();
  });

  it('ends the run when the conflict dialog is closed instead', async () => {
    const bridge = backend({ syncs: { a: [result('a', { status: 'conflict', conflicts: [{ relativePath: 'rules.mdc' }] })] } });
    renderDashboard([ALPHA, BETA]);
    await settled();
    fireEvent.click(syncAll());
    const dialog = await screen.findByRole('dialog');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(sentSyncs(bridge)).toEqual(['a:manual_sync_all']);
    expect(syncAll()).toBeEnabled();
  });

  it('a card sync reviews remote changes and finishes once they are applied', async () => {
    const bridge = backend({ syncs: { a: [result('a', { committedFiles: ['AGENTS.md'], message: '1 remote change(s) awaiting user review' })] } });
    renderDashboard([ALPHA]);
    await settled();
    fireEvent.click(within(card('alpha')).getByRole('button', { name: 'Sync' }));
    const dialog = await screen.findByRole('dialog', { name: /Incoming Remote Changes/ });
    expect(screen.getByText("Remote updates detected in 'alpha'. Please review to continue.")).toBeInTheDocument();
    fireEvent.click(within(dialog).getByRole('radio', { name: /Keep Remote Only/ }));
    fireEvent.click(within(dialog).getByRole('button', { name: 'Apply Selection' }));
    await screen.findByText("✓ 'alpha' updated and synced successfully.");
    expect(bridge.callsNamed('resolve_reconciliation_items')[0].args).toEqual({
      projectId: 'a',
      resolutions: [{ relativePath: 'AGENTS.md', choice: 'keep_remote_only', expectedRemoteVersion: 'v2' }],
    });
  });

  // Fault: a file over the size limit stayed out while the dashboard read "Synced".
  it('names a file the sync leaves out on its card and in the activity', async () => {
    const said = '1 file not synced: AGENTS.md is 3.0 MiB (limit 2 MiB)';
    backend({
      states: {
        a: {
          overallStatus: 'error',
          errorMessage: said,
          items: [{ relativePath: 'AGENTS.md', status: 'error', errorMessage: 'Not synced — too large (3.0 MiB, limit 2 MiB)' }],
        },
      },
      activities: [{ id: '1', projectId: 'a', status: 'success', summary: `Successfully synced: 1 file uploaded. ${said}`, detailsJson: null, createdAt: '2026-06-01T10:00:00Z' }],
    });
    renderDashboard([ALPHA]);
    await waitFor(() => expect(within(card('alpha')).getByText('1 File Not Synced')).toBeInTheDocument());
    expect(within(card('alpha')).getByText(said)).toBeInTheDocument();
    expect(within(card('alpha')).queryByText('Synced')).toBeNull();
    expect(await screen.findByText(`alpha: Successfully synced: 1 file uploaded. ${said}`)).toBeInTheDocument();
  });

  // Fault: a project at the whole disk grew the app without bound and said nothing.
  it('says on the card of a project too large to watch that it syncs on demand only', async () => {
    const said = 'The folder holds more than 200,000 folders and files: too large to watch, so it is synced on demand only';
    backend({ states: { a: { tooLargeToWatch: said } } });
    renderDashboard([ALPHA, BETA]);
    await waitFor(() => expect(within(card('alpha')).getByRole('status')).toHaveTextContent(said));
    expect(within(card('beta')).queryByRole('status')).toBeNull();
    expect(within(card('alpha')).getByRole('button', { name: 'Sync' })).toBeEnabled();
  });

  it('lists the five newest activities, cleaned, with their Resolve and Review actions', async () => {
    const activity = (id: string, fields: Partial<SyncActivity>): SyncActivity => ({ id, projectId: 'a', status: 'success', summary: 'Synchronized 1 files', detailsJson: null, createdAt: '2026-06-01T10:00:00Z', ...fields });
    backend({
      activities: [
        activity('1', { status: 'conflict', summary: 'Conflict detected (revision: 0123456789abcdef0123)', detailsJson: '["rules.mdc"]' }),
        activity('2', { summary: '2 remote change(s) awaiting user review', detailsJson: '["x.md","y.md"]' }),
        activity('3', {}),
        activity('4', {}),
        activity('5', {}),
        activity('6', { summary: 'sixth, not shown' }),
      ],
      states: { a: { overallStatus: 'conflict', conflictCount: 1, items: [{ relativePath: 'rules.mdc', status: 'conflict' }] } },
    });
    renderDashboard([ALPHA]);
    await screen.findByText("Conflict detected for 'alpha'");
    expect(screen.queryByText(/sixth/)).toBeNull();
    expect(screen.getAllByText('alpha: Synchronized 1 files')).toHaveLength(3);

    fireEvent.click(screen.getByRole('button', { name: 'Review →' }));
    const incoming = await screen.findByRole('dialog', { name: /Incoming Remote Changes/ });
    expect(within(incoming).getByText('Files Affected (2 files)')).toBeInTheDocument();
    fireEvent.click(within(incoming).getByRole('button', { name: 'Decide Later / Dismiss' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());

    fireEvent.click(screen.getByRole('button', { name: 'Resolve' }));
    const conflict = await screen.findByRole('dialog');
    expect(await within(conflict).findByText('local rules.mdc')).toBeInTheDocument();
  });

  // Fault: the resolved conflict's Resolve went with its conflict, and the focus fell to the body.
  it('gives the focus to the next Resolve once the conflicts of the one that opened the dialog are resolved', async () => {
    const conflicted: Record<string, string> = { a: 'a.md', b: 'b.md' };
    const bridge = backend({
      activities: [
        { id: '1', projectId: 'a', status: 'conflict', summary: 'Conflict detected in alpha', detailsJson: '["a.md"]', createdAt: '2026-06-01T10:00:00Z' },
        { id: '2', projectId: 'a', status: 'success', summary: 'Synchronized 1 files', detailsJson: null, createdAt: '2026-06-01T09:00:00Z' },
        { id: '3', projectId: 'b', status: 'conflict', summary: 'Conflict detected in beta', detailsJson: '["b.md"]', createdAt: '2026-06-01T08:00:00Z' },
      ],
    });
    bridge.respond('get_canonical_sync_state', (args: Record<string, unknown>) => {
      const id = String(args.projectId);
      const path = conflicted[id];
      return synced(id, path ? { overallStatus: 'conflict', conflictCount: 1, items: [{ projectId: id, relativePath: path, status: 'conflict' }] } : {});
    });
    bridge.respond('resolve_project_conflict', (args: Record<string, unknown>) => {
      delete conflicted[String(args.projectId)];
      return { projectId: args.projectId, relativePath: args.relativePath, resolvedHash: 'c'.repeat(64), choice: 'keep_local', status: 'resolved', message: 'ok' };
    });
    renderDashboard([ALPHA, BETA]);
    await waitFor(() => expect(screen.getAllByRole('button', { name: 'Resolve' })).toHaveLength(2));
    const [first, second] = screen.getAllByRole('button', { name: 'Resolve' });
    first.focus();
    fireEvent.click(first);
    const dialog = await screen.findByRole('dialog');
    fireEvent.click(await within(dialog).findByRole('button', { name: 'Keep Local (Upload)' }));
    await waitFor(() => expect(screen.getAllByRole('button', { name: 'Resolve' })).toHaveLength(1));
    await waitFor(() => expect(second).toHaveFocus());

    // The last one resolved, the list itself takes the focus.
    fireEvent.click(second);
    fireEvent.click(await within(await screen.findByRole('dialog')).findByRole('button', { name: 'Keep Local (Upload)' }));
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Resolve' })).toBeNull());
    await waitFor(() => expect(screen.getByRole('list', { name: 'Recent Activity' })).toHaveFocus());
  });

  it('reviews an activity without details by syncing, and opens the explorer when nothing waits', async () => {
    const bridge = backend({ activities: [{ id: '1', projectId: 'a', status: 'success', summary: 'remote updates found', detailsJson: null, createdAt: '2026-06-01T10:00:00Z' }] });
    const { props } = renderDashboard([ALPHA]);
    await clickWhenEnabled('button', { name: 'Review →' });
    await waitFor(() => expect(props.onSelectProject).toHaveBeenCalledWith(ALPHA));
    expect(sentSyncs(bridge)).toEqual(['a:manual_sync']);
  });

  it('reveals a project folder and only logs a failure', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const bridge = backend().fail('reveal_in_file_manager', { code: 'IO_ERROR', message: 'no file manager' });
    renderDashboard([ALPHA]);
    await settled();
    fireEvent.click(within(card('alpha')).getByRole('button', { name: 'Reveal project in the file manager' }));
    await waitFor(() => expect(log).toHaveBeenCalledWith('Failed to reveal project directory:', { code: 'IO_ERROR', message: 'no file manager' }));
    expect(bridge.callsNamed('reveal_in_file_manager')[0].args).toEqual({ projectPath: '/code/alpha', relativePath: null });
  });
});
