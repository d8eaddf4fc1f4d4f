/** Preview-mode answers of the commands that read or change the preview memory. */
import { getProjectDisplayName } from '../../lib/projects';
import { trayRowFromCard, trayRowText } from '../../views/tray/trayStatus';
import { normalizeKeyCombination } from '../../lib/keys';
import type {
  CanonicalFileState,
  CanonicalSyncState,
  CommitResult,
  DiagnosticsBundle,
  Project,
  ProjectSyncState,
  ProjectSyncSummary,
  ReconciliationResolutionItem,
  ShortcutScope,
  ShortcutSetting,
  SyncPlan,
  TrayMenuState,
} from '../types';
import {
  PREVIEW_APP_INFO,
  PREVIEW_CONFLICT_PATH,
  PREVIEW_CONNECTION,
  PREVIEW_DATABASE_STATUS,
  PREVIEW_PENDING_CHANGES,
  PREVIEW_PROJECTS,
  defaultShortcutSettings,
  previewFileStates,
  registrationStatus,
} from './data';
import { fileKey, previewMemory, type PreviewProjectSync } from './memory';

/** Paused "until resumed" in preview mode. */
export const PREVIEW_PAUSED_FOREVER = '2999-12-31T23:59:59Z';

const now = (): string => new Date().toISOString();

function findProject(projectId: string) {
  return PREVIEW_PROJECTS.find((project) => project.id === projectId);
}

function currentItems(projectId: string): CanonicalFileState[] {
  const memory = previewMemory();
  return previewFileStates(projectId).map((item) => {
    const key = fileKey(projectId, item.relativePath);
    if (item.status === 'conflict' && memory.resolvedConflicts.has(key)) return { ...item, status: 'synced' };
    if (item.status === 'remote_changes' && memory.reviewedIncoming.has(key)) return { ...item, status: 'synced' };
    return item;
  });
}

function overallOf(items: CanonicalFileState[]): string {
  if (items.length > 0 && items.every((item) => item.status === 'local_only')) return 'local_only';
  if (items.some((item) => item.status === 'conflict')) return 'conflict';
  if (items.some((item) => item.status === 'local_changes')) return 'local_changes';
  if (items.some((item) => item.status === 'remote_changes')) return 'remote_changes';
  return 'synced';
}

export function canonicalSyncState(projectId: string): CanonicalSyncState {
  const items = currentItems(projectId);
  const count = (status: string) => items.filter((item) => item.status === status).length;
  const project = findProject(projectId);
  return {
    projectId,
    overallStatus: overallOf(items),
    items,
    pendingPushCount: count('local_changes'),
    pendingPullCount: count('remote_changes'),
    conflictCount: count('conflict'),
    lastSyncedAt: previewMemory().projectSync.get(projectId)?.lastSyncAt ?? '2026-12-14T16:42:10Z',
    activeProvider: project?.storageConnectionId ? 'github' : null,
    errorMessage: null,
  };
}

/** What a synchronisation would do now: the unreviewed remote changes come in, conflicts halt it. */
export function syncPlan(projectId: string): SyncPlan {
  const items = currentItems(projectId);
  return {
    projectId,
    downloads: items
      .filter((item) => item.status === 'remote_changes')
      .map((item) => ({ relativePath: item.relativePath, remoteHash: item.remoteHash ?? '', baseHash: item.baseHash ?? null, remoteVersionId: null, sizeBytes: item.sizeBytes ?? null })),
    localDeletions: [],
    conflicts: items.filter((item) => item.status === 'conflict').map((item) => ({ relativePath: item.relativePath })),
  };
}

export function projectSyncStatus(projectId: string): ProjectSyncState {
  const project = findProject(projectId);
  const entry = previewMemory().projectSync.get(projectId) ?? {};
  const pausedUntil = entry.pausedUntil !== undefined ? entry.pausedUntil : (project?.pausedUntil ?? null);
  const remaining = pausedUntil ? Math.max(0, Math.round((Date.parse(pausedUntil) - Date.now()) / 1000)) : null;
  return {
    projectId,
    syncEnabled: entry.syncEnabled ?? project?.syncEnabled ?? true,
    isPaused: remaining !== null && remaining > 0,
    pausedUntil,
    remainingPauseSeconds: remaining,
    syncPolicy: entry.syncPolicy ?? project?.syncPolicy ?? { type: 'manual' },
    networkState: previewMemory().networkState,
    consecutiveFailures: 0,
    nextRetryAt: null,
    pendingChangesCount: PREVIEW_PENDING_CHANGES.filter((change) => change.projectId === projectId).length,
    lastSyncAt: entry.lastSyncAt ?? null,
  };
}

export function updateProjectSync(projectId: string, change: PreviewProjectSync): Project {
  const memory = previewMemory();
  memory.projectSync.set(projectId, { ...memory.projectSync.get(projectId), ...change });
  const project = findProject(projectId) ?? PREVIEW_PROJECTS[0];
  const entry = memory.projectSync.get(projectId) ?? {};
  return {
    ...project,
    id: projectId,
    syncPolicy: entry.syncPolicy ?? project.syncPolicy,
    syncEnabled: entry.syncEnabled ?? project.syncEnabled,
    pausedUntil: entry.pausedUntil !== undefined ? entry.pausedUntil : project.pausedUntil,
    updatedAt: now(),
  };
}

function recordActivity(projectId: string, status: string, summary: string): void {
  const memory = previewMemory();
  memory.activities.unshift({ id: `preview-activity-${Date.now()}-${memory.activities.length}`, projectId, status, summary, detailsJson: null, createdAt: now() });
}

function commitResult(projectId: string, fields: Partial<CommitResult>): CommitResult {
  return {
    projectId,
    status: 'success',
    committedFiles: [],
    deletedFiles: [],
    conflicts: [],
    newRemoteVersion: 'preview-commit-2f9d1c4',
    operationsCount: 0,
    message: 'Sync completed successfully',
    ...fields,
  };
}

/**
 * One synchronisation in preview mode: an unresolved conflict halts it; otherwise unreviewed
 * incoming changes of a prompt-always project come back "awaiting user review".
 */
export function previewSync(projectId: string, label: string): CommitResult {
  const memory = previewMemory();
  memory.projectSync.set(projectId, { ...memory.projectSync.get(projectId), lastSyncAt: now() });
  const items = currentItems(projectId);
  const conflicts = items.filter((item) => item.status === 'conflict');
  if (conflicts.length > 0) {
    recordActivity(projectId, 'conflict', `${label} Conflict detected in ${conflicts.map((item) => item.relativePath).join(', ')}`);
    return commitResult(projectId, {
      status: 'conflict',
      conflicts: conflicts.map((item) => ({ relativePath: item.relativePath, reason: 'divergent_modifications', localHash: item.localHash, remoteHash: item.remoteHash, baseHash: item.baseHash })),
      newRemoteVersion: null,
      message: `Sync halted: ${conflicts.length} conflict(s) require resolution`,
    });
  }
  const incoming = items.filter((item) => item.status === 'remote_changes').map((item) => item.relativePath);
  if (incoming.length > 0) {
    recordActivity(projectId, 'success', `${label} ${incoming.length} remote change(s) awaiting user review`);
    return commitResult(projectId, {
      committedFiles: incoming,
      operationsCount: incoming.length,
      message: `Fetched ${incoming.length} remote change(s) awaiting user review`,
    });
  }
  recordActivity(projectId, 'success', `${label} Synchronized ${items.length} files`);
  return commitResult(projectId, { operationsCount: items.length });
}

export function markIncomingReviewed(projectId: string, paths: string[] | null): string[] {
  const memory = previewMemory();
  const incoming = currentItems(projectId)
    .filter((item) => item.status === 'remote_changes')
    .map((item) => item.relativePath);
  const chosen = paths === null ? incoming : incoming.filter((path) => paths.includes(path));
  for (const path of chosen) memory.reviewedIncoming.add(fileKey(projectId, path));
  return chosen;
}

export function resolveReconciliation(projectId: string, resolutions: ReconciliationResolutionItem[]): CommitResult {
  const decided = resolutions.filter((item) => item.choice !== 'decide_later').map((item) => item.relativePath);
  const applied = markIncomingReviewed(projectId, decided);
  return commitResult(projectId, { committedFiles: applied, operationsCount: applied.length, message: `Applied ${applied.length} reconciliation decision(s)` });
}

export function resolveConflict(projectId: string, relativePath: string, choiceType: string) {
  previewMemory().resolvedConflicts.add(fileKey(projectId, relativePath));
  return {
    projectId,
    relativePath,
    resolvedHash: 'c3'.repeat(32),
    choice: choiceType,
    status: 'resolved',
    message: `Resolved conflict for '${relativePath}'`,
  };
}

function assertFreeCombination(actionId: string, combination: string | null): void {
  if (combination === null) return;
  const taken = previewMemory().shortcuts.find((setting) => {
    if (setting.actionId === actionId || !setting.isEnabled || !setting.keyCombination) return false;
    try {
      return normalizeKeyCombination(setting.keyCombination) === combination;
    } catch {
      return false;
    }
  });
  if (taken) throw new Error(`Key combination '${combination}' is already assigned to action '${taken.actionId}'`);
}

function normalizedOrNull(keyCombination: string | null): string | null {
  if (keyCombination === null || keyCombination.trim() === '') return null;
  return normalizeKeyCombination(keyCombination);
}

export function validateShortcut(actionId: string, keyCombination: string): string {
  const normalized = normalizeKeyCombination(keyCombination);
  assertFreeCombination(actionId, normalized);
  return normalized;
}

export function updateShortcut(actionId: string, keyCombination: string | null, scope: ShortcutScope, isEnabled: boolean): ShortcutSetting {
  const normalized = normalizedOrNull(keyCombination);
  if (isEnabled) assertFreeCombination(actionId, normalized);
  const memory = previewMemory();
  const index = memory.shortcuts.findIndex((setting) => setting.actionId === actionId);
  const base = index >= 0 ? memory.shortcuts[index] : { ...defaultShortcutSettings()[0], id: `preview-shortcut-${actionId}`, actionId, name: actionId, description: '', defaultKey: null };
  const updated: ShortcutSetting = {
    ...base,
    keyCombination: normalized,
    scope,
    isEnabled,
    registrationStatus: registrationStatus(isEnabled, scope),
    registrationError: null,
    updatedAt: now(),
  };
  if (index >= 0) memory.shortcuts[index] = updated;
  else memory.shortcuts.push(updated);
  return updated;
}

export function trayMenuState(): TrayMenuState {
  const projects: ProjectSyncSummary[] = PREVIEW_PROJECTS.map((project) => {
    const state = canonicalSyncState(project.id);
    const pending = PREVIEW_PENDING_CHANGES.filter((change) => change.projectId === project.id && change.status === 'pending').length;
    const isPaused = projectSyncStatus(project.id).isPaused;
    const row = trayRowFromCard(project, state);
    return {
      projectId: project.id,
      projectName: getProjectDisplayName(project),
      canonicalIdentity: project.canonicalIdentity ?? null,
      state: state.conflictCount > 0 ? 'conflict' : isPaused ? 'paused' : pending > 0 ? 'pending' : row.status === 'synced' ? 'synced' : 'error',
      pendingChangesCount: pending,
      isPaused,
      lastSyncAt: state.lastSyncedAt ?? null,
      rowStatus: row.status,
      statusText: trayRowText(row.status, row.count),
    };
  });
  const totalConflicts = projects.filter((project) => project.state === 'conflict').length;
  const totalPendingChanges = projects.reduce((sum, project) => sum + project.pendingChangesCount, 0);
  const allPaused = projects.length > 0 && projects.every((project) => project.isPaused);
  const pendingInPendingState = projects.filter((project) => project.state === 'pending').reduce((sum, project) => sum + project.pendingChangesCount, 0);
  let aggregateState: TrayMenuState['aggregateState'] = 'synced';
  let statusLabel = '● All Synced';
  if (projects.length === 0) statusLabel = 'No projects tracked';
  else if (totalConflicts > 0) {
    aggregateState = 'conflict';
    statusLabel = totalConflicts === 1 ? '! 1 conflict detected' : `! ${totalConflicts} conflicts detected`;
  } else if (pendingInPendingState > 0) {
    aggregateState = 'pending';
    statusLabel = pendingInPendingState === 1 ? '↑ 1 pending change' : `↑ ${pendingInPendingState} pending changes`;
  } else if (allPaused) {
    aggregateState = 'paused';
    statusLabel = '⏸ Sync Paused';
  } else if (projects.some((project) => project.rowStatus !== 'synced')) {
    // "All Synced" only when every row is.
    aggregateState = 'pending';
    statusLabel = `${projects.filter((project) => project.rowStatus === 'synced').length} of ${projects.length} projects synced`;
  }
  return { aggregateState, statusLabel, totalPendingChanges, totalConflicts, projects, isPaused: allPaused, isOffline: false, projectCount: projects.length };
}

export function diagnosticsBundle(): DiagnosticsBundle {
  const memory = previewMemory();
  return {
    generatedAt: now(),
    system: {
      appName: PREVIEW_APP_INFO.name,
      appVersion: PREVIEW_APP_INFO.version,
      commitHash: 'preview',
      osType: 'linux',
      osVersion: 'Debian GNU/Linux 12 (bookworm)',
      platformArch: 'x86_64',
      deviceId: PREVIEW_APP_INFO.deviceId,
      dataDir: PREVIEW_APP_INFO.dataDir,
      uptimeSeconds: 3600,
    },
    database: {
      isConnected: PREVIEW_DATABASE_STATUS.isConnected,
      dbPath: PREVIEW_DATABASE_STATUS.dbPath,
      fileSizeBytes: 245760,
      schemaVersion: PREVIEW_DATABASE_STATUS.schemaVersion,
      integrityOk: true,
      integrityMessage: 'ok',
      tableCounts: {
        projects: PREVIEW_PROJECTS.length,
        tracked_contexts: PREVIEW_PROJECTS.reduce((sum, project) => sum + previewFileStates(project.id).length, 0),
        file_states: PREVIEW_PROJECTS.reduce((sum, project) => sum + previewFileStates(project.id).length, 0),
        pending_queue: PREVIEW_PENDING_CHANGES.length,
        sync_activities: memory.activities.length,
      },
      lastBackupPath: null,
    },
    watcher: { state: 'active', watchedProjectsCount: PREVIEW_PROJECTS.filter((project) => project.localPath).length, lastEventAt: '2026-12-14T16:42:10Z', lastError: null, pendingQueueCount: PREVIEW_PENDING_CHANGES.length },
    provider: {
      hasActiveConnection: true,
      providerType: PREVIEW_CONNECTION.providerType,
      accountName: PREVIEW_CONNECTION.accountName ?? null,
      destinationPath: PREVIEW_CONNECTION.destinationPath ?? null,
      isConnected: true,
      lastError: null,
      rateLimitRemaining: 4987,
      rateLimitReset: '2026-12-14T17:00:00Z',
    },
    projects: PREVIEW_PROJECTS.map((project) => ({
      projectId: project.id,
      name: getProjectDisplayName(project),
      localPath: project.localPath ?? null,
      trackedFiles: previewFileStates(project.id).length,
      pendingChanges: PREVIEW_PENDING_CHANGES.filter((change) => change.projectId === project.id).length,
    })),
    pendingChanges: PREVIEW_PENDING_CHANGES,
    recentActivities: memory.activities.slice(0, 20),
    sanitizedLogs: ['INFO marrowquill_core::service: Preview data loaded', `INFO marrowquill_core::sync: Conflict detected in ${PREVIEW_CONFLICT_PATH}`],
  };
}
