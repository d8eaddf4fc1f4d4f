/**
 * What the diagnostics cards show, computed from the bundle. The bundle is read defensively: it
 * comes from the backend (or older sample data that names some fields differently), so each
 * value takes the first of its names that is present and falls back when none is.
 */
import type { ConnectionHealth, Project, ProviderConfigStatus } from '../../api/types';
import { formatSize } from '../../lib/sizes';
import { getProviderDisplayName } from '../dashboard/dashboardRules';
import { APP_VERSION } from '../../version';

type Bag = Record<string, unknown>;

function bag(value: unknown): Bag {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Bag) : {};
}

function present(record: Bag, ...names: string[]): unknown {
  for (const name of names) {
    const value = record[name];
    if (value !== undefined && value !== null) return value;
  }
  return undefined;
}

function text(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : typeof value === 'number' ? String(value) : undefined;
}

function count(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

function list(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

export function formatUptime(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const m = Math.floor(s / 60);
  const h = Math.floor(s / 3600);
  const d = Math.floor(s / 86400);
  if (d > 0) return `${d}d ${h % 24}h ${m % 60}m`;
  if (h > 0) return `${h}h ${m % 60}m`;
  return `${m}m ${s % 60}s`;
}

export function localDateTime(value: unknown): string {
  const stamp = text(value);
  if (stamp === undefined) return '';
  const date = new Date(stamp);
  return Number.isNaN(date.getTime()) ? stamp : date.toLocaleString();
}

export interface DiagnosticsInputs {
  dataDir?: string;
  dbVersion?: number;
  dbConnected?: boolean;
  deviceId?: string;
  projectCount?: number;
}

export interface PendingRow {
  id: string;
  project: string;
  relativePath: string;
  changeType: string;
  detectedAt: string;
  retryCount: number;
}

export interface ProviderRow {
  type: string;
  online: boolean;
  status: string;
  failures: number;
  error?: string;
  /** Where the store keeps the files: a folder's path, a repository's name. */
  destination?: string;
  /** The store's health check has not answered yet. */
  checking?: boolean;
}

export type BadgeTone = 'success' | 'secondary' | 'warning';

export interface ConfigRow {
  name: string;
  details: string;
  label: string;
  tone: BadgeTone;
}

export interface DiagnosticsView {
  runtime: { appVersion: string; os: string; uptime: string; deviceId: string; dataDir: string };
  database: {
    badge: { text: string; tone: 'success' | 'danger' };
    connection: string;
    projects: number;
    size: string;
    lastBackup: string;
    trackedAndQueue: string;
  };
  activeWatchers: number;
  providers: ProviderRow[];
  pending: PendingRow[];
  logs: string[];
}

function providerRows(bundle: Bag): ProviderRow[] {
  const rows = bundle.providers;
  if (Array.isArray(rows)) {
    return rows.map((entry) => {
      const row = bag(entry);
      const online = present(row, 'isOnline', 'online', 'isConnected');
      return {
        type: getProviderDisplayName(text(present(row, 'providerType', 'type'))),
        online: online === undefined ? true : online === true,
        status: text(row.status) ?? (online === false ? 'offline' : 'connected'),
        failures: count(present(row, 'failures', 'failureCount', 'consecutiveFailures')) ?? 0,
        error: text(present(row, 'error', 'lastError')),
      };
    });
  }
  const provider = bag(bundle.provider);
  const type = text(provider.providerType);
  if (provider.hasActiveConnection !== true && type === undefined) return [];
  const connected = provider.isConnected;
  return [
    {
      type: getProviderDisplayName(type),
      online: connected === true || connected === undefined || connected === null,
      status: connected === true ? 'connected' : 'configured',
      failures: 0,
      error: text(provider.lastError),
      ...(text(provider.destinationPath) !== undefined ? { destination: text(provider.destinationPath) } : {}),
    },
  ];
}

/**
 * The active connection's row as its health check last found it: the bundle says only that the
 * connection is the active one, not that its store can be reached. Before the first check the
 * row says it is being checked, never "Online".
 */
export function withConnectionHealth(rows: ProviderRow[], bundleValue: unknown, health: ConnectionHealth | null | undefined): ProviderRow[] {
  const bundle = bag(bundleValue);
  // A list of rows (the preview's form) carries each row's own state.
  if (Array.isArray(bundle.providers) || rows.length !== 1 || bag(bundle.provider).hasActiveConnection !== true) return rows;
  const [row] = rows;
  if (!health) return [{ ...row, online: false, status: 'checking', checking: true }];
  const reached = health.state === 'healthy' || health.state === 'degraded';
  const error = reached ? row.error : (text(health.message) ?? row.error);
  return [{ ...row, online: reached, status: String(health.state), ...(error !== undefined ? { error } : {}) }];
}

/** The folder of the local-folder store in use (an active "icloud_drive" connection), if it is the active store. */
export function activeLocalFolder(bundleValue: unknown): string | null {
  const provider = bag(bag(bundleValue).provider);
  if (provider.providerType !== 'icloud_drive' || provider.isConnected !== true) return null;
  return text(provider.destinationPath) ?? '';
}

function pendingRows(bundle: Bag): PendingRow[] {
  const rows = Array.isArray(bundle.pendingChanges) ? bundle.pendingChanges : list(bundle.pending_changes);
  return rows.map((entry, index) => {
    const row = bag(entry);
    return {
      id: text(row.id) ?? `pending-${index}`,
      project: text(present(row, 'projectName', 'projectId')) ?? '',
      relativePath: text(row.relativePath) ?? '',
      changeType: text(row.changeType) ?? '',
      detectedAt: localDateTime(row.detectedAt),
      retryCount: count(row.retryCount) ?? 0,
    };
  });
}

export function diagnosticsView(bundleValue: unknown, inputs: DiagnosticsInputs, loadedProjects: Project[]): DiagnosticsView {
  const bundle = bag(bundleValue);
  const system = bag(bundle.system);
  const database = bag(bundle.database);
  const counts = bag(database.tableCounts);
  const pending = pendingRows(bundle);

  const osName = text(present(system, 'osName', 'osType')) ?? 'OS';
  const osVersion = text(system.osVersion) ?? '';
  const arch = text(present(system, 'cpuArch', 'platformArch')) ?? 'arch';
  const integrityFailed = database.integrityOk === false;

  const schema = inputs.dbVersion ?? count(database.schemaVersion) ?? 1;
  let connection: string;
  if (inputs.dbConnected !== undefined) connection = inputs.dbConnected ? 'Active (WAL)' : 'Disconnected';
  else connection = integrityFailed ? 'Error' : 'Active (WAL)';

  const bundleProjects = Array.isArray(bundle.projects) ? bundle.projects.length : undefined;
  const projects = inputs.projectCount ?? count(system.totalProjectsCount) ?? bundleProjects ?? loadedProjects.length;

  const backupAt = text(database.lastBackupAt);
  const lastBackup = backupAt !== undefined ? localDateTime(backupAt) : (text(database.lastBackupPath) ?? 'None yet');
  const tracked = count(present(counts, 'tracked_files', 'tracked_contexts')) ?? 0;
  const queued = count(present(counts, 'pending_queue', 'pendingQueue'));

  const rawLogs = Array.isArray(bundle.recentLogs) ? bundle.recentLogs : list(bundle.sanitizedLogs);
  return {
    runtime: {
      appVersion: text(system.appVersion) ?? APP_VERSION,
      os: `${[osName, osVersion].filter(Boolean).join(' ')} (${arch})`,
      uptime: formatUptime(count(system.uptimeSeconds) ?? 0),
      deviceId: inputs.deviceId || text(system.deviceId) || 'bootstrap-device-init',
      dataDir: inputs.dataDir || text(system.dataDir) || '~/.marrowquill',
    },
    database: {
      badge: integrityFailed ? { text: 'Corruption Detected', tone: 'danger' } : { text: `Schema v${schema}`, tone: 'success' },
      connection,
      projects,
      size: formatSize(count(present(database, 'dbSizeBytes', 'fileSizeBytes')) ?? 0),
      lastBackup,
      trackedAndQueue: `${tracked} files / ${queued ? queued : pending.length} pending`,
    },
    activeWatchers: count(system.activeWatchersCount) ?? count(bag(bundle.watcher).watchedProjectsCount) ?? 0,
    providers: providerRows(bundle),
    pending,
    logs: rawLogs.map((line) => (typeof line === 'string' ? line : JSON.stringify(line))),
  };
}

/**
 * One row of the build configuration. The iCloud Drive row says that iCloud Drive itself is not
 * available here; with a local folder connected under that type, the row is that folder's.
 */
export function configRow(status: ProviderConfigStatus, localFolder: string | null = null): ConfigRow {
  if (status.providerType === 'icloud_drive' && localFolder !== null) {
    return { name: 'LOCAL FOLDER', details: localFolder ? `Needs no sign-in; keeps the files in ${localFolder}` : 'Needs no sign-in', label: 'CONNECTED', tone: 'success' };
  }
  const label = typeof status.statusLabel === 'string' ? status.statusLabel : '';
  let tone: BadgeTone;
  if (status.isConfigured === true) tone = 'success';
  else if (label.includes('UNAVAILABLE')) tone = 'secondary';
  // "NOT CONFIGURED" holds the word CONFIGURED: a missing setup must not read as ready.
  else if (/\bNOT\b/.test(label)) tone = 'warning';
  else if (label.includes('AVAILABLE') || label.includes('CONFIGURED')) tone = 'success';
  else tone = 'warning';
  return { name: String(status.providerType ?? '').replace('_', ' ').toUpperCase(), details: typeof status.details === 'string' ? status.details : '', label, tone };
}

export interface RebuildReport {
  recovered: number;
  matched: number;
  missing: number;
  skipped?: number;
  pendingCleared?: number;
  warnings: string[];
}

export function rebuildReport(answer: unknown): RebuildReport {
  const result = bag(answer);
  const skipped = count(result.skippedCorruptedFilesCount);
  const pendingCleared = count(result.pendingChangesCleared);
  return {
    recovered: count(present(result, 'recoveredFilesCount', 'fileStatesRebuilt', 'trackedResourcesFound')) ?? 0,
    matched: count(present(result, 'matchedLocalFilesCount', 'diskFilesMatched')) ?? 0,
    missing: count(present(result, 'missingLocalFilesCount', 'diskFilesMissing')) ?? 0,
    ...(skipped !== undefined ? { skipped } : {}),
    ...(pendingCleared !== undefined ? { pendingCleared } : {}),
    warnings: list(result.warningMessages).filter((line): line is string => typeof line === 'string' && line !== ''),
  };
}

/** The export's file name: the current time in ISO form with ":" and "." made file-safe. */
export function exportFileName(now: Date = new Date()): string {
  return `marrowquill-diagnostics-${now.toISOString().replace(/[:.]/g, '-')}.json`;
}
