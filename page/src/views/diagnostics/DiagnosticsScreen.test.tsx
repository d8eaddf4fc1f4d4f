import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { diagnosticsBundle } from '../../api/preview/answers';
import { PREVIEW_PROJECTS } from '../../api/preview/data';
import { FakeBridge } from '../../test/fakeBridge';
import { AppThemeProvider } from '../../theme/AppThemeProvider';
import { DiagnosticsScreen, exportNotice, savedExportNotice } from './DiagnosticsScreen';
import { activeLocalFolder, configRow, diagnosticsView, exportFileName, formatUptime, rebuildReport, withConnectionHealth } from './diagnosticsModel';

describe('number forms', () => {
  it.each([
    [59, '0m 59s'],
    [61, '1m 1s'],
    [3600, '1h 0m'],
    [90061, '1d 1h 1m'],
  ])('%d seconds of uptime read %s', (seconds, shown) => expect(formatUptime(seconds)).toBe(shown));

  it('names the export after the current time with file-safe separators', () => {
    expect(exportFileName(new Date('2026-09-19T06:00:00.000Z'))).toBe('marrowquill-diagnostics-2026-09-19T06-00-00-000Z.json');
  });
});

describe('reading the bundle under either of its names', () => {
  const NO_INPUTS = {};

  it('takes the backend names', () => {
    const view = diagnosticsView(
      {
        system: { appVersion: '0.1.17', osType: 'linux', osVersion: 'Debian 12', platformArch: 'x86_64', uptimeSeconds: 3600, deviceId: 'dev-b', dataDir: '/b' },
        database: { integrityOk: true, schemaVersion: 8, fileSizeBytes: 1536, lastBackupPath: '/b/backup.db', tableCounts: { tracked_contexts: 12, pending_queue: 0 } },
        watcher: { watchedProjectsCount: 2 },
        provider: { hasActiveConnection: true, providerType: 'github', isConnected: true, lastError: null },
        projects: [{}, {}],
        pendingChanges: [{ id: 'c1', projectId: 'p1', relativePath: 'AGENTS.md', changeType: 'modify', detectedAt: 'not a time', retryCount: 2 }],
        sanitizedLogs: ['INFO one', 'WARN two'],
      },
      NO_INPUTS,
      [],
    );
    expect(view.runtime).toEqual({ appVersion: '0.1.17', os: 'linux Debian 12 (x86_64)', uptime: '1h 0m', deviceId: 'dev-b', dataDir: '/b' });
    expect(view.database).toEqual({
      badge: { text: 'Schema v8', tone: 'success' },
      connection: 'Active (WAL)',
      projects: 2,
      size: '1.5 KiB',
      lastBackup: '/b/backup.db',
      trackedAndQueue: '12 files / 1 pending',
    });
    expect(view.activeWatchers).toBe(2);
    expect(view.providers).toEqual([{ type: 'GitHub', online: true, status: 'connected', failures: 0, error: undefined }]);
    expect(view.pending).toEqual([{ id: 'c1', project: 'p1', relativePath: 'AGENTS.md', changeType: 'modify', detectedAt: 'not a time', retryCount: 2 }]);
    expect(view.logs).toEqual(['INFO one', 'WARN two']);
  });

  it('prefers the other names where they are present', () => {
    const backupAt = '2026-12-14T16:42:10Z';
    const view = diagnosticsView(
      {
        system: { osName: 'Ubuntu', osType: 'linux', cpuArch: 'aarch64', platformArch: 'x86_64', totalProjectsCount: 9, activeWatchersCount: 4 },
        database: { integrityOk: false, dbSizeBytes: 2048, fileSizeBytes: 1, lastBackupAt: backupAt, lastBackupPath: '/x', tableCounts: { tracked_files: 3, tracked_contexts: 12, pendingQueue: 7 } },
        watcher: { watchedProjectsCount: 1 },
        providers: [{ providerType: 'dropbox', status: 'degraded', isOnline: false, failures: 3, lastError: 'HTTP 429' }],
        provider: { hasActiveConnection: true, providerType: 'github', isConnected: true },
        pending_changes: [{ id: 'c2', projectName: 'docs', relativePath: 'CLAUDE.md', changeType: 'create', detectedAt: backupAt, retryCount: 0 }],
        recentLogs: ['recent'],
        sanitizedLogs: ['older'],
      },
      NO_INPUTS,
      [],
    );
    expect(view.runtime.os).toBe('Ubuntu (aarch64)');
    expect(view.database.badge).toEqual({ text: 'Corruption Detected', tone: 'danger' });
    expect(view.database.connection).toBe('Error');
    expect(view.database.projects).toBe(9);
    expect(view.database.size).toBe('2.0 KiB');
    expect(view.database.lastBackup).toBe(new Date(backupAt).toLocaleString());
    expect(view.database.trackedAndQueue).toBe('3 files / 7 pending');
    expect(view.activeWatchers).toBe(4);
    expect(view.providers).toEqual([{ type: 'Dropbox', online: false, status: 'degraded', failures: 3, error: 'HTTP 429' }]);
    expect(view.pending[0].project).toBe('docs');
    expect(view.logs).toEqual(['recent']);
  });

  it('lets the root inputs win and falls back when nothing is known', () => {
    const view = diagnosticsView({ database: { schemaVersion: 3 } }, { dbVersion: 8, dbConnected: false, deviceId: 'dev-root', dataDir: '/root', projectCount: 5 }, []);
    expect(view.database.badge.text).toBe('Schema v8');
    expect(view.database.connection).toBe('Disconnected');
    expect(view.database.projects).toBe(5);
    expect(view.runtime.deviceId).toBe('dev-root');

    const empty = diagnosticsView(null, NO_INPUTS, PREVIEW_PROJECTS);
    expect(empty.runtime).toEqual({ appVersion: '0.1.17', os: 'OS (arch)', uptime: '0m 0s', deviceId: 'bootstrap-device-init', dataDir: '~/.marrowquill' });
    expect(empty.database).toMatchObject({ badge: { text: 'Schema v1' }, projects: 3, size: '0 B', lastBackup: 'None yet', trackedAndQueue: '0 files / 0 pending' });
  });

  it('gives no provider row for a record without a connection or a type', () => {
    expect(diagnosticsView({ provider: { hasActiveConnection: false, providerType: null } }, NO_INPUTS, []).providers).toEqual([]);
    expect(diagnosticsView({ provider: { hasActiveConnection: true } }, NO_INPUTS, []).providers).toEqual([
      { type: 'Storage Provider', online: true, status: 'configured', failures: 0, error: undefined },
    ]);
  });

  it.each([
    [{ providerType: 'icloud_drive', isConfigured: false, statusLabel: 'UNAVAILABLE (macOS Only)', details: '' }, 'ICLOUD DRIVE', 'secondary'],
    [{ providerType: 'github', isConfigured: false, statusLabel: 'CONFIGURED (PAT Mode)', details: '' }, 'GITHUB', 'success'],
    [{ providerType: 'google_drive', isConfigured: true, statusLabel: 'MISSING', details: '' }, 'GOOGLE DRIVE', 'success'],
    [{ providerType: 'dropbox', isConfigured: false, statusLabel: 'NOT SET UP', details: '' }, 'DROPBOX', 'warning'],
    [{ providerType: 'dropbox', isConfigured: false, statusLabel: 'NOT CONFIGURED', details: '' }, 'DROPBOX', 'warning'],
    [{ providerType: 'google_drive', isConfigured: false, statusLabel: 'AVAILABLE (Token Mode)', details: '' }, 'GOOGLE DRIVE', 'success'],
  ])('configuration %o is %s with a %s badge', (status, name, tone) => expect(configRow(status)).toMatchObject({ name, tone }));

  // Fault: a local folder connected and working read "ICLOUD DRIVE", "UNAVAILABLE (macOS Only)".
  it('names a connected local folder, typed as iCloud Drive, as the local folder in use with its path', () => {
    const bundle = { provider: { hasActiveConnection: true, providerType: 'icloud_drive', accountName: 'Apple iCloud Drive', destinationPath: '/mnt/shared/mq-store', isConnected: true } };
    expect(diagnosticsView(bundle, NO_INPUTS, []).providers).toEqual([
      { type: 'Local folder', online: true, status: 'connected', failures: 0, error: undefined, destination: '/mnt/shared/mq-store' },
    ]);
    const icloud = { providerType: 'icloud_drive', isConfigured: false, statusLabel: 'UNAVAILABLE (macOS Only)', details: 'iCloud Drive is only supported on macOS.' };
    expect(configRow(icloud, activeLocalFolder(bundle))).toEqual({ name: 'LOCAL FOLDER', details: 'Needs no sign-in; keeps the files in /mnt/shared/mq-store', label: 'CONNECTED', tone: 'success' });
    // Without a local folder in use the row says what is true of iCloud Drive itself.
    expect(activeLocalFolder({ provider: { providerType: 'github', isConnected: true } })).toBeNull();
    expect(configRow(icloud, null)).toMatchObject({ name: 'ICLOUD DRIVE', label: 'UNAVAILABLE (macOS Only)', tone: 'secondary' });
  });

  // Fault: the bundle says only that the connection is the active one; a store that could not be
  // reached read "Online" and "connected" here while the dashboard said it was not reachable.
  it.each([
    ['no check answered yet', null, { online: false, status: 'checking', checking: true }],
    ['a healthy store', { state: 'healthy', latencyMs: 0 }, { online: true, status: 'healthy' }],
    ['a slow but working store', { state: 'degraded', message: 'slow' }, { online: true, status: 'degraded' }],
    ['a folder that cannot be reached', { state: 'disconnected', message: "The storage folder '/mnt/s' does not exist" }, { online: false, status: 'disconnected', error: "The storage folder '/mnt/s' does not exist" }],
  ] as const)('shows the active store as its health check found it: %s', (_name, health, expected) => {
    const bundle = { provider: { hasActiveConnection: true, providerType: 'icloud_drive', destinationPath: '/mnt/s', isConnected: true } };
    const [row] = withConnectionHealth(diagnosticsView(bundle, NO_INPUTS, []).providers, bundle, health);
    expect(row).toMatchObject({ type: 'Local folder', destination: '/mnt/s', ...expected });
  });

  it('reads the rebuild answer under either name', () => {
    expect(rebuildReport({ fileStatesRebuilt: 4, trackedResourcesFound: 5, diskFilesMatched: 3, diskFilesMissing: 1 })).toEqual({ recovered: 4, matched: 3, missing: 1, warnings: [] });
    expect(
      rebuildReport({ recoveredFilesCount: 9, matchedLocalFilesCount: 8, missingLocalFilesCount: 0, diskFilesMatched: 1, skippedCorruptedFilesCount: 1, pendingChangesCleared: 0, warningMessages: ['a', 7, ''] }),
    ).toEqual({ recovered: 9, matched: 8, missing: 0, skipped: 1, pendingCleared: 0, warnings: ['a'] });
  });
});

const STATUSES = [{ providerType: 'github', isConfigured: true, statusLabel: 'CONFIGURED', details: 'Ready' }];

function backend(projects = PREVIEW_PROJECTS) {
  return FakeBridge.install()
    .respond('get_diagnostics_bundle', () => diagnosticsBundle())
    .respond('list_projects', projects)
    .respond('get_provider_config_statuses', STATUSES)
    .respond('check_database_integrity', { integrityOk: true })
    .respond('create_database_backup', '/data/backups/marrowquill-20261214.db')
    .respond('export_diagnostics_json', '{"system":{}}')
    .respond('rebuild_project_from_cloud_manifest', { fileStatesRebuilt: 4, trackedResourcesFound: 5, diskFilesMatched: 3, diskFilesMissing: 1, pendingChangesCleared: 2 });
}

async function open() {
  render(
    <AppThemeProvider>
      <DiagnosticsScreen dataDir="/data" dbVersion={8} dbConnected deviceId="dev-1" projectCount={3} />
    </AppThemeProvider>,
  );
  await screen.findByText('System Health & Diagnostics');
}

describe('diagnostics view', () => {
  it('announces nothing at opening: its standing description is a note, no alert', async () => {
    backend();
    await open();
    expect(screen.getByText('AI Context Synchronization Engine').closest('[role]')).toHaveAttribute('role', 'note');
    expect(screen.queryAllByRole('alert')).toEqual([]);
    expect(screen.queryByText(/daemon/i)).toBeNull();
  });

  it('verifies integrity and loads again', async () => {
    const bridge = backend();
    await open();
    fireEvent.click(screen.getByRole('button', { name: 'Verify Integrity' }));
    expect(await screen.findByText('Database integrity check passed! No corruption detected (PRAGMA integrity_check = ok).')).toBeInTheDocument();
    await waitFor(() => expect(bridge.callsNamed('get_diagnostics_bundle')).toHaveLength(2));
  });

  it('reports a failed integrity check and a failed backup with their fixed texts', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    backend().respond('check_database_integrity', { integrityOk: false }).fail('create_database_backup', { code: 'IO_ERROR', message: 'disk full' });
    await open();
    fireEvent.click(screen.getByRole('button', { name: 'Verify Integrity' }));
    expect(await screen.findByText('Database integrity check failed! Potential corruption detected.')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Backup Snapshot' }));
    expect(await screen.findByText('Failed to create database backup snapshot.')).toBeInTheDocument();
  });

  it('rebuilds the chosen project and shows its report', async () => {
    const bridge = backend();
    await open();
    fireEvent.click(screen.getByRole('button', { name: 'Rebuild Index...' }));
    const dialog = await screen.findByRole('dialog');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Start Rebuild' }));
    expect(await screen.findByText('Index successfully reconstructed from cloud manifest! Recovered 4 files.')).toBeInTheDocument();
    expect(bridge.callsNamed('rebuild_project_from_cloud_manifest')[0].args).toEqual({ projectId: PREVIEW_PROJECTS[0].id });
    const report = screen.getByRole('region', { name: 'Last Rebuild Report' });
    expect(report).toHaveTextContent('Recovered Files:4Matched On Disk:3Missing Locally:1Pending Changes Cleared:2');
    expect(report).not.toHaveTextContent('Skipped/Corrupted');
  });

  it('keeps Start Rebuild disabled with no registered project', async () => {
    backend([]);
    await open();
    fireEvent.click(screen.getByRole('button', { name: 'Rebuild Index...' }));
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByRole('button', { name: 'Start Rebuild' })).toBeDisabled();
  });

  it('hands the backend JSON to the web view as a download', async () => {
    backend();
    const blobs: Blob[] = [];
    vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => {
      blobs.push(blob as Blob);
      return 'blob:diagnostics';
    });
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => undefined);
    const clicked: HTMLAnchorElement[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(this);
    });
    await open();
    fireEvent.click(screen.getByRole('button', { name: 'Export Diagnostics JSON' }));
    // Where the file goes and what it holds; never a claim that every path was redacted.
    const notice = await screen.findByText(/^Diagnostics saved to your Downloads folder as marrowquill-diagnostics-/);
    expect(clicked).toHaveLength(1);
    expect(notice.textContent).toBe(exportNotice(clicked[0].download));
    expect(notice.textContent).toContain('It lists the data folder and your project folders');
    expect(document.body.textContent).not.toMatch(/all paths|100% sanitized|Daemon/);
    expect(clicked[0].download).toMatch(/^marrowquill-diagnostics-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.json$/);
    expect(blobs[0].type).toBe('application/json');
    expect(await blobs[0].text()).toBe('{"system":{}}');
  });

  it('names the saved file once the program reports it, and opens its folder', async () => {
    const bridge = backend().respond('reveal_in_file_manager', null);
    vi.spyOn(URL, 'createObjectURL').mockImplementation(() => 'blob:diagnostics');
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => undefined);
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => undefined);
    await open();
    await waitFor(() => expect(bridge.activeListeners('page-download-saved')).toBe(1));
    fireEvent.click(screen.getByRole('button', { name: 'Export Diagnostics JSON' }));
    await screen.findByText(/^Diagnostics saved to your Downloads folder/);
    const saved = '/home/ann/Downloads/marrowquill-diagnostics-2026-12-16T10-00-00-000Z.json';
    act(() => bridge.emit('page-download-saved', { path: saved }));
    expect(await screen.findByText(savedExportNotice(saved), { exact: false })).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Show in folder' }));
    await waitFor(() =>
      expect(bridge.callsNamed('reveal_in_file_manager').map((call) => call.args)).toEqual([
        { projectPath: '/home/ann/Downloads', relativePath: 'marrowquill-diagnostics-2026-12-16T10-00-00-000Z.json' },
      ]),
    );
  });

  it('shows the log lines and outside text as plain text', async () => {
    backend().respond('get_diagnostics_bundle', () => ({ ...diagnosticsBundle(), sanitizedLogs: ['<img src=x onerror=alert(1)>', 'second line'] }));
    await open();
    const logs = screen.getByText(/second line/);
    expect(logs.textContent).toBe('<img src=x onerror=alert(1)>\nsecond line');
    expect(logs.querySelector('img')).toBeNull();
    expect(screen.getByText('2 entries')).toBeInTheDocument();
  });

  it('says so when the bundle cannot be read, with the fallbacks shown', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    backend().fail('get_diagnostics_bundle', { code: 'DATABASE_ERROR', message: 'locked' });
    await open();
    expect(screen.getByText('Failed to load system diagnostics.')).toBeInTheDocument();
    expect(screen.getByText('Schema v8')).toBeInTheDocument();
  });
});
