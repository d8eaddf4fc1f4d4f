/**
 * One page function per backend command. Each sends exactly the argument keys the backend
 * reads: keys documented "or null" are always present (null when the caller gave nothing),
 * optional keys are left out when not given. Outside the application window each answers
 * from the preview data instead.
 */
import { RELEASE_PAGE_URL, APP_VERSION } from '../version';
import { callCommand } from './client';
import * as sample from './preview/data';
import * as answer from './preview/answers';
import { previewMemory } from './preview/memory';
import * as contextFiles from './preview/explorer';
import * as workspace from './preview/workspace';
import type {
  AppInfo,
  AppUpdateInfo,
  CanonicalSyncState,
  CommitResult,
  ConflictDiff,
  ConflictResolutionChoice,
  ConflictResolutionResult,
  ConnectionHealth,
  ContextDestination,
  ContextFileContent,
  ContextFileInsight,
  ContextScanResult,
  CopyMode,
  DatabaseDiagnostics,
  DatabaseStatus,
  DeviceCodeResponse,
  DiagnosticsBundle,
  FolderCopyResult,
  FolderInspection,
  GitHubConnectResult,
  GitHubRepo,
  GitHubRepositoryProbe,
  ICloudPlatformStatus,
  ManifestRebuildResult,
  Project,
  ProjectSyncState,
  ProviderCapabilities,
  ProviderConfigStatus,
  ProviderSwitchResult,
  ReconciliationDecision,
  ReconciliationResolutionItem,
  ResourceCopyResult,
  RestoreOptions,
  RestorePreview,
  RestoreResult,
  ShortcutActionResult,
  ShortcutScope,
  ShortcutSetting,
  StorageConnection,
  SyncActivity,
  SyncPlan,
  SyncPolicy,
  TrayActionResult,
  TrayMenuState,
  UserSettings,
} from './types';

const now = (): string => new Date().toISOString();
const HEALTHY: ConnectionHealth = { state: 'healthy', message: 'Connected (preview)', latencyMs: 42 };
const emptyToNull = (text: string | null | undefined): string | null => (text ? text : null);

// ---- Application, window and settings ----

export const getAppInfo = () => callCommand<AppInfo>('get_app_info', {}, () => ({ ...sample.PREVIEW_APP_INFO }));

export const getDatabaseStatus = () => callCommand<DatabaseStatus>('get_database_status', {}, () => ({ ...sample.PREVIEW_DATABASE_STATUS }));

export const getNetworkState = () => callCommand<string>('get_network_state', {}, () => previewMemory().networkState);

export const getOnboardingVersion = () => callCommand<number>('get_onboarding_version', {}, () => previewMemory().onboardingVersion);

export const setOnboardingVersion = (version: number) =>
  callCommand<void>('set_onboarding_version', { version }, () => {
    previewMemory().onboardingVersion = version;
  });

export async function getUserSettings(): Promise<UserSettings> {
  const settings = await callCommand<UserSettings>('get_user_settings', {}, () => ({ ...previewMemory().userSettings }));
  // Settings stored by an older build have no automatic-updates switch: it reads as off.
  if (!settings || typeof settings !== 'object') return settings;
  return { ...settings, automaticUpdatesEnabled: settings.automaticUpdatesEnabled ?? false };
}

export const updateUserSettings = (settings: UserSettings) =>
  callCommand<UserSettings>('update_user_settings', { settings }, () => {
    const stored = { ...settings, updatedAt: now() };
    previewMemory().userSettings = stored;
    return { ...stored };
  });

export async function getUpdateEnvironment(): Promise<AppUpdateInfo> {
  const info = await callCommand<AppUpdateInfo>('get_update_environment', {}, () => ({
    packageType: 'dev',
    supportsInAppUpdate: false,
    currentVersion: APP_VERSION,
    downloadUrl: RELEASE_PAGE_URL,
  }));
  if (!info || typeof info !== 'object') return info;
  return { ...info, downloadUrl: info.downloadUrl ? info.downloadUrl : RELEASE_PAGE_URL };
}

export const relaunchApp = () =>
  callCommand<void>('relaunch_app', {}, () => {
    window.location.reload();
  });

/** The page's answer to the shell's "close-requested": it holds the close while it asks the user, or the shell goes on. */
export const answerCloseRequest = (requestId: number, answer: 'hold' | 'proceed') =>
  callCommand<boolean>('answer_close_request', { requestId, answer }, () => false);

export const openExternalUrl = (url: string) =>
  callCommand<void>('open_external_url', { url }, () => {
    window.open(url, '_blank', 'noopener,noreferrer');
  });

async function pick(command: string, defaultPath: string | null | undefined, logLine: string): Promise<string | null> {
  try {
    return await callCommand<string | null>(command, { defaultPath: defaultPath ?? null }, () => null);
  } catch (error) {
    console.error(logLine, error);
    throw error;
  }
}

export const pickProjectDirectory = (defaultPath?: string | null) =>
  pick('pick_project_directory', defaultPath, 'Failed to open native project directory picker:');

export const pickProjectFile = (defaultPath?: string | null) =>
  pick('pick_project_file', defaultPath, 'Failed to open native project file picker:');

// ---- Projects and policies ----

export const listProjects = () => callCommand<Project[]>('list_projects', {}, () => workspace.projects());

export const registerProject = (localPath: string, storageConnectionId?: string | null, syncPolicy?: SyncPolicy | null) =>
  callCommand<Project>(
    'register_project',
    { localPath, storageConnectionId: storageConnectionId ?? null, syncPolicy: syncPolicy ?? null },
    () => workspace.register(localPath, storageConnectionId ?? null, syncPolicy ?? null),
  );

export const inspectProjectFolder = (localPath: string) =>
  callCommand<FolderInspection>('inspect_project_folder', { localPath }, () => workspace.inspect(localPath));

export const bindLocalFolder = (projectId: string, localPath: string) =>
  callCommand<Project>('bind_local_folder', { projectId, localPath }, () => workspace.bind(projectId, localPath));

export const removeProject = (id: string) => callCommand<void>('remove_project', { id }, () => workspace.remove(id));

export const discoverRemoteWorkspaces = (connectionId?: string | null) =>
  callCommand<Project[]>('discover_remote_workspaces', { connectionId: connectionId ?? null }, () => workspace.projects());

export const setProjectSyncPolicy = (projectId: string, syncPolicy: SyncPolicy) =>
  callCommand<Project>('set_project_sync_policy', { projectId, syncPolicy }, () => answer.updateProjectSync(projectId, { syncPolicy }));

export const pauseProjectSync = (projectId: string, durationSeconds?: number | null) =>
  callCommand<Project>('pause_project_sync', { projectId, durationSeconds: durationSeconds ?? null }, () =>
    answer.updateProjectSync(projectId, {
      pausedUntil:
        durationSeconds === undefined || durationSeconds === null
          ? answer.PREVIEW_PAUSED_FOREVER
          : new Date(Date.now() + durationSeconds * 1000).toISOString(),
    }),
  );

export const resumeProjectSync = (projectId: string) =>
  callCommand<Project>('resume_project_sync', { projectId }, () => answer.updateProjectSync(projectId, { pausedUntil: null }));

export const getProjectSyncStatus = (projectId: string) =>
  callCommand<ProjectSyncState>('get_project_sync_status', { projectId }, () => answer.projectSyncStatus(projectId));

/** What a synchronisation of the project would do now, planned against the store's manifest. */
export const previewProjectSync = (projectId: string) => callCommand<SyncPlan>('preview_project_sync', { projectId }, () => answer.syncPlan(projectId));

export const getCanonicalSyncState = (projectId: string) =>
  callCommand<CanonicalSyncState>('get_canonical_sync_state', { projectId }, () => answer.canonicalSyncState(projectId));

/** The backend reads `ingestPolicy`; older builds read the other two keys, so all three carry it. */
export const setGlobalIngestPolicy = (policy: 'PromptAlways' | 'ApplyToLocal' | 'AppPreviewOnly') =>
  callCommand<number>('set_global_ingest_policy', { ingestPolicy: policy, ingest_policy: policy, policy }, () => sample.PREVIEW_PROJECTS.length);

// ---- Synchronisation, restore and reconciliation ----

export const syncProjectToRemote = (projectId: string, customCommitMsg?: string | null) =>
  callCommand<CommitResult>('sync_project_to_remote', { projectId, customCommitMsg: customCommitMsg ?? null }, () =>
    answer.previewSync(projectId, '[Manual Sync]'),
  );

export const syncProjectFromRemote = (projectId: string) =>
  callCommand<CommitResult>('sync_project_from_remote', { projectId }, () => answer.previewSync(projectId, '[Manual Sync]'));

/** Without a project every registered project is synchronised; the key is then left out. */
export const triggerImmediateSync = (projectId?: string) =>
  callCommand<CommitResult[]>('trigger_immediate_sync', projectId === undefined ? {} : { projectId }, () =>
    projectId === undefined ? workspace.syncAll() : [answer.previewSync(projectId, '[Manual Sync]')],
  );

export const listSyncActivities = (projectId?: string | null, limit?: number | null) =>
  callCommand<SyncActivity[]>('list_sync_activities', { projectId: projectId ?? null, limit: limit ?? null }, () =>
    previewMemory()
      .activities.filter((activity) => !projectId || activity.projectId === projectId)
      .slice(0, limit ?? 50),
  );

export const clearSyncActivities = () =>
  callCommand<number>('clear_sync_activities', {}, () => {
    const memory = previewMemory();
    const count = memory.activities.length;
    memory.activities = [];
    return count;
  });

export const applyRemotePreviewToDisk = (projectId: string, relativePaths?: string[] | null) =>
  callCommand<CommitResult>('apply_remote_preview_to_disk', { projectId, relativePaths: relativePaths ?? null }, () => {
    const applied = answer.markIncomingReviewed(projectId, relativePaths ?? null);
    return {
      projectId,
      status: 'success',
      committedFiles: applied,
      deletedFiles: [],
      conflicts: [],
      newRemoteVersion: 'preview-commit-2f9d1c4',
      operationsCount: applied.length,
      message: `Applied ${applied.length} remote change(s) to local disk`,
    };
  });

export const ingestRemotePreviewOnly = (projectId: string) =>
  callCommand<CommitResult>('ingest_remote_preview_only', { projectId }, () => {
    const taken = answer.markIncomingReviewed(projectId, null);
    return {
      projectId,
      status: 'success',
      committedFiles: taken,
      deletedFiles: [],
      conflicts: [],
      newRemoteVersion: 'preview-commit-2f9d1c4',
      operationsCount: taken.length,
      message: `Ingested ${taken.length} change(s) into App Preview Mode (local disk untouched)`,
    };
  });

export const resolveReconciliationItems = (projectId: string, resolutions: ReconciliationResolutionItem[]) =>
  callCommand<CommitResult>('resolve_reconciliation_items', { projectId, resolutions }, () => answer.resolveReconciliation(projectId, resolutions));

export const listReconciliationDecisions = (projectId: string) =>
  callCommand<ReconciliationDecision[]>('list_reconciliation_decisions', { projectId }, () => [
    {
      id: 'preview-decision-1',
      projectId,
      storageConnectionId: sample.PREVIEW_CONNECTION_ID,
      remoteDestination: sample.PREVIEW_CONNECTION.destinationPath ?? null,
      relativePath: 'notes/old-plan.md',
      decisionType: 'keep_remote_only',
      baseHash: null,
      localHash: null,
      remoteHash: 'f6'.repeat(32),
      remoteVersionId: 'preview-commit-1a2b3c4',
      createdAt: '2026-12-10T10:00:00Z',
      updatedAt: '2026-12-10T10:00:00Z',
      isActive: true,
    },
  ]);

export const revokeReconciliationDecision = (projectId: string, relativePath: string) =>
  callCommand<boolean>('revoke_reconciliation_decision', { projectId, relativePath }, () => true);

export const clearReconciliationDecisions = (projectId: string) =>
  callCommand<number>('clear_reconciliation_decisions', { projectId }, () => 1);

export const previewProjectRestore = (projectId: string) =>
  callCommand<RestorePreview>('preview_project_restore', { projectId }, () => ({
    projectId,
    remoteManifestVersion: 'preview-commit-2f9d1c4',
    items: [
      { relativePath: 'AGENTS.md', sizeBytes: 1824, status: 'identical' },
      { relativePath: sample.PREVIEW_CONFLICT_PATH, sizeBytes: 512, status: 'divergent' },
      { relativePath: '.claude/commands/review.md', sizeBytes: 903, status: 'new' },
    ],
    totalFiles: 3,
    newFilesCount: 1,
    identicalFilesCount: 1,
    divergentFilesCount: 1,
    requiresConfirmation: true,
  }));

export const executeProjectRestore = (projectId: string, options?: RestoreOptions | null) =>
  callCommand<RestoreResult>('execute_project_restore', { projectId, options: options ?? null }, () => ({
    projectId,
    status: 'success',
    restoredFiles: ['.claude/commands/review.md'],
    skippedFiles: ['AGENTS.md'],
    backedUpFiles:
      options?.strategies && Object.values(options.strategies).includes('backup_local')
        ? [[sample.PREVIEW_CONFLICT_PATH, `${sample.PREVIEW_CONFLICT_PATH}.bak.${Math.floor(Date.now() / 1000)}`]]
        : [],
    message: 'Restore completed successfully',
  }));

export const getConflictDiff = (projectId: string, relativePath: string) =>
  callCommand<ConflictDiff>('get_conflict_diff', { projectId, relativePath }, () => sample.previewConflictDiff(relativePath));

export const resolveProjectConflict = (projectId: string, relativePath: string, choice: ConflictResolutionChoice) =>
  callCommand<ConflictResolutionResult>('resolve_project_conflict', { projectId, relativePath, choice }, () =>
    answer.resolveConflict(projectId, relativePath, choice.type),
  );

// ---- Context files and the watcher ----

export const scanProjectContext = (projectId: string) =>
  callCommand<ContextScanResult>('scan_project_context', { projectId, customSelection: null }, () => contextFiles.scanResult(projectId));

export const readProjectContextFile = (projectId: string, relativePath: string) =>
  callCommand<ContextFileContent>('read_project_context_file', { projectId, relativePath }, () => contextFiles.readFile(projectId, relativePath));

/** `expectedHash` is the hash of the copy the editor opened: a file changed on disk since is refused (CONFLICT_ERROR). */
export const writeProjectContextFile = (projectId: string, relativePath: string, content: string, expectedHash?: string) =>
  callCommand<ContextFileContent>(
    'write_project_context_file',
    expectedHash === undefined ? { projectId, relativePath, content } : { projectId, relativePath, content, expectedHash },
    () => contextFiles.writeFile(projectId, relativePath, content),
  );

/** Keeps the editor's text, whose save met another copy of `copyOf` on disk, beside it as a conflict copy under `copyPath`; a name taken meanwhile is refused (CONFLICT_ERROR). */
export const keepProjectContextFileCopy = (projectId: string, copyOf: string, copyPath: string, content: string) =>
  callCommand<ContextFileContent>('write_project_context_file', { projectId, relativePath: copyPath, content, copyOf }, () =>
    contextFiles.writeFile(projectId, copyPath, content),
  );

export const untrackContextPath = (projectId: string, relativePath: string) =>
  callCommand<void>('untrack_context_path', { projectId, relativePath }, () => contextFiles.removeFile(projectId, relativePath));

export const deleteProjectContextFile = (projectId: string, relativePath: string, confirmed = true, expectedHash?: string) =>
  callCommand<void>(
    'delete_project_context_file',
    expectedHash === undefined ? { projectId, relativePath, confirmed: confirmed !== false } : { projectId, relativePath, confirmed: confirmed !== false, expectedHash },
    () => contextFiles.removeFile(projectId, relativePath),
  );

export const revealInFileManager = (projectPath: string, relativePath?: string | null) =>
  callCommand<void>('reveal_in_file_manager', { projectPath, relativePath: relativePath ?? null }, () => undefined);

export const getProjectContextInsight = (projectId: string, relativePath: string) =>
  callCommand<ContextFileInsight>('get_project_context_insight', { projectId, relativePath }, () => contextFiles.insight(projectId, relativePath));

export const getAgentContextDestinations = (projectId: string) =>
  callCommand<ContextDestination[]>('get_agent_context_destinations', { projectId }, () => [
    { folder: '.agents', displayName: 'Agents', presetType: 'agents', description: 'Agent operating guides' },
    { folder: '.cursor/rules', displayName: 'Cursor rules', presetType: 'cursor', description: 'Rule files of the editor' },
    { folder: '.github/instructions', displayName: 'Copilot instructions', presetType: 'copilot', description: 'Instruction files' },
    { folder: '.claude', displayName: 'Claude', presetType: 'claude', description: 'Assistant memory and commands' },
  ]);

export const copyContextResource = (
  projectId: string,
  sourceRelativePath: string | null | undefined,
  destinationRelativePath: string,
  content?: string | null,
  mode: CopyMode = 'create_new',
  existingHash?: string | null,
) =>
  callCommand<ResourceCopyResult>(
    'copy_context_resource',
    { projectId, sourceRelativePath: sourceRelativePath ?? null, destinationRelativePath, content: content ?? null, mode, ...(existingHash ? { existingHash } : {}) },
    () => contextFiles.copyResource(projectId, sourceRelativePath ?? null, destinationRelativePath, content ?? null, mode),
  );

export const copyContextFolder = (
  sourceProjectId: string,
  sourceFolderRelativePath: string,
  targetProjectId?: string | null,
  targetProjectPath?: string | null,
  targetFolderRelativePath?: string | null,
  overwrite = false,
) =>
  callCommand<FolderCopyResult>(
    'copy_context_folder',
    {
      sourceProjectId,
      sourceFolderRelativePath,
      targetProjectId: targetProjectId ?? null,
      targetProjectPath: targetProjectPath ?? null,
      targetFolderRelativePath: targetFolderRelativePath ?? null,
      overwrite,
    },
    () => contextFiles.copyFolder(sourceProjectId, sourceFolderRelativePath, targetProjectId ?? null, targetProjectPath ?? null, targetFolderRelativePath ?? null, overwrite),
  );

// ---- Storage connections and providers ----

export const getActiveStorageConnection = () =>
  callCommand<StorageConnection | null>('get_active_storage_connection', {}, () => workspace.activeConnection());

export const listStorageConnections = () => callCommand<StorageConnection[]>('list_storage_connections', {}, () => workspace.connections());

export const getProviderConfigStatuses = () =>
  callCommand<ProviderConfigStatus[]>('get_provider_config_statuses', {}, () => [
    { providerType: 'github', isConfigured: true, statusLabel: 'CONFIGURED (Device Flow & PAT)', details: 'GitHub OAuth Device Flow and Personal Access Tokens are ready for authentication.', requestTimeoutSeconds: 20 },
    { providerType: 'google_drive', isConfigured: true, statusLabel: 'CONFIGURED', details: 'Google Drive OAuth 2.0 PKCE desktop integration is configured.', requestTimeoutSeconds: 30 },
    { providerType: 'dropbox', isConfigured: false, statusLabel: 'NOT CONFIGURED', details: 'Dropbox integration is not configured in this Marrowquill build. Set MARROWQUILL_DROPBOX_CLIENT_ID in your environment to enable.', requestTimeoutSeconds: 30 },
    { providerType: 'icloud_drive', isConfigured: false, statusLabel: 'UNAVAILABLE (macOS Only)', details: 'iCloud Drive is only supported on macOS. On Linux, choose another storage provider, such as GitHub.', requestTimeoutSeconds: null },
  ]);

export const getProviderCapabilities = (providerType: string) =>
  callCommand<ProviderCapabilities>('get_provider_capabilities', { providerType }, () => ({
    // As the stores answer: a GitHub push is guarded at the branch, not by a per-file token.
    supportsBatchAtomicCommit: providerType === 'github',
    supportsNativeHistory: providerType !== 'icloud_drive',
    supportsConcurrencyToken: providerType === 'google_drive' || providerType === 'dropbox',
    supportsDirectFileWatch: providerType === 'icloud_drive',
  }));

export const disconnectStorageConnection = (connectionId: string) =>
  callCommand<void>('disconnect_storage_connection', { connectionId }, () => workspace.disconnect(connectionId));

export const switchStorageProvider = (projectId: string, targetConnectionId: string, migrationMode: 'migrate' | 'start_fresh') =>
  callCommand<ProviderSwitchResult>('switch_storage_provider', { projectId, targetConnectionId, migrationMode }, () => ({
    success: true,
    projectId,
    newStorageConnectionId: targetConnectionId,
    migrationMode,
    migratedFileCount: migrationMode === 'migrate' ? 4 : 0,
    message: `Successfully switched project storage provider to connection '${targetConnectionId}'`,
  }));

export const startGithubDeviceFlow = () =>
  callCommand<DeviceCodeResponse>('start_github_device_flow', { clientId: null }, () => {
    previewMemory().devicePolls = 0;
    return { device_code: 'preview-device-code', user_code: 'MQ7K-2P4X', verification_uri: 'https://github.com/login/device', expires_in: 900, interval: 5 };
  });

export const pollGithubDeviceFlow = (deviceCode: string) =>
  callCommand<GitHubConnectResult>('poll_github_device_flow', { clientId: null, deviceCode }, () => workspace.pollDeviceFlow());

export const authenticateGithubPat = (token: string) =>
  callCommand<GitHubConnectResult>('authenticate_github_pat', { token }, () => workspace.signInGithub());

export const listGithubRepositories = (connectionId: string) =>
  callCommand<GitHubRepo[]>('list_github_repositories', { connectionId }, () => workspace.repositories());

export const createGithubContextRepository = (connectionId: string, repoName?: string | null, isPrivate = true) =>
  callCommand<GitHubRepo>('create_github_context_repository', { connectionId, repoName: repoName ?? null, private: isPrivate }, () =>
    workspace.createRepository(repoName ?? null),
  );

export const selectGithubRepository = (connectionId: string, repoFullName: string) =>
  callCommand<StorageConnection>('select_github_repository', { connectionId, repoFullName }, () => workspace.linkRepository(connectionId, repoFullName));

export const probeGithubRepository = (connectionId: string) =>
  callCommand<GitHubRepositoryProbe>('probe_github_repository', { connectionId }, () => workspace.probe());

export const disconnectGithub = (connectionId: string) => callCommand<void>('disconnect_github', { connectionId }, () => workspace.disconnect(connectionId));

export const getGithubConnectionHealth = (connectionId: string) =>
  callCommand<ConnectionHealth>('get_github_connection_health', { connectionId }, () => ({ ...HEALTHY }));

const previewConnection = (providerType: string, destination: string | null): StorageConnection => ({
  id: `preview-conn-${providerType}`,
  providerType,
  accountName: 'preview-user@example.test',
  destinationPath: destination,
  isActive: true,
  createdAt: now(),
  updatedAt: now(),
});

export const startGoogleDriveOauthFlow = (redirectPort: number, destinationFolder?: string | null) =>
  callCommand<StorageConnection>('start_google_drive_oauth_flow', { redirectPort, destinationFolder: destinationFolder ?? null }, () =>
    workspace.otherConnection('google_drive', destinationFolder, '/Marrowquill'),
  );

export const authenticateGoogleDriveToken = (accessToken: string, destinationFolder?: string | null) =>
  callCommand<StorageConnection>('authenticate_google_drive_token', { accessToken, refreshToken: null, destinationFolder: destinationFolder ?? null }, () =>
    workspace.otherConnection('google_drive', destinationFolder, '/Marrowquill'),
  );

export const getGoogleDriveConnectionHealth = (connectionId: string) =>
  callCommand<ConnectionHealth>('get_google_drive_connection_health', { connectionId }, () => ({ ...HEALTHY }));

export const startDropboxOauthFlow = (redirectPort: number, destinationFolder?: string | null) =>
  callCommand<StorageConnection>('start_dropbox_oauth_flow', { redirectPort, destinationFolder: destinationFolder ?? null }, () =>
    workspace.otherConnection('dropbox', destinationFolder, '/Apps/Marrowquill'),
  );

export const authenticateDropboxToken = (accessToken: string, destinationFolder?: string | null) =>
  callCommand<StorageConnection>('authenticate_dropbox_token', { accessToken, refreshToken: null, destinationFolder: destinationFolder ?? null }, () =>
    workspace.otherConnection('dropbox', destinationFolder, '/Apps/Marrowquill'),
  );

export const getDropboxConnectionHealth = (connectionId: string) =>
  callCommand<ConnectionHealth>('get_dropbox_connection_health', { connectionId }, () => ({ ...HEALTHY }));

export const getIcloudPlatformStatus = (containerPath?: string | null) =>
  callCommand<ICloudPlatformStatus>('get_icloud_platform_status', { containerPath: emptyToNull(containerPath) }, () => ({
    status: 'platform_not_supported',
    isSupported: false,
    message:
      'iCloud Drive is only supported on macOS. On Linux, choose another storage provider, such as GitHub.',
  }));

export const connectIcloudDrive = (customContainerRoot?: string | null) =>
  callCommand<StorageConnection>('connect_icloud_drive', { customContainerRoot: emptyToNull(customContainerRoot) }, () =>
    previewConnection('icloud_drive', customContainerRoot || '~/Library/Mobile Documents/com~apple~CloudDocs/Marrowquill'),
  );

export const getIcloudConnectionHealth = (connectionId: string) =>
  callCommand<ConnectionHealth>('get_icloud_connection_health', { connectionId }, () => ({ ...HEALTHY }));

// ---- Shortcuts and tray ----

export const DESTRUCTIVE_GLOBAL_MESSAGE = 'Destructive project file deletion cannot be bound to a global shortcut';

/** The backend refuses the same binding; refusing here keeps it from ever being sent. */
function refuseDestructiveGlobal(actionId: string, scope: ShortcutScope): Error | undefined {
  if (actionId.includes('delete_from_project') && scope === 'global') return new Error(DESTRUCTIVE_GLOBAL_MESSAGE);
  return undefined;
}

/** Always a list: an answer of another shape reads as no shortcuts, so no view that walks it breaks. */
export const listShortcutSettings = async (): Promise<ShortcutSetting[]> => {
  const answer: unknown = await callCommand<unknown>('list_shortcut_settings', {}, () => previewMemory().shortcuts.map((setting) => ({ ...setting })));
  return Array.isArray(answer) ? (answer.filter((entry) => typeof entry === 'object' && entry !== null) as ShortcutSetting[]) : [];
};

export function validateShortcutBinding(actionId: string, keyCombination: string, scope: ShortcutScope): Promise<string> {
  const refusal = refuseDestructiveGlobal(actionId, scope);
  if (refusal) return Promise.reject(refusal);
  return callCommand<string>('validate_shortcut_binding', { actionId, keyCombination, scope }, () => answer.validateShortcut(actionId, keyCombination));
}

export function updateShortcutSetting(actionId: string, keyCombination: string | null, scope: ShortcutScope, isEnabled: boolean): Promise<ShortcutSetting> {
  const refusal = refuseDestructiveGlobal(actionId, scope);
  if (refusal) return Promise.reject(refusal);
  return callCommand<ShortcutSetting>('update_shortcut_setting', { actionId, keyCombination, scope, isEnabled }, () =>
    answer.updateShortcut(actionId, keyCombination, scope, isEnabled),
  );
}

export const clearShortcutSetting = (actionId: string) =>
  callCommand<ShortcutSetting>('clear_shortcut_setting', { actionId }, () => answer.updateShortcut(actionId, null, 'app', false));

export const resetShortcutSettingsToDefaults = () =>
  callCommand<ShortcutSetting[]>('reset_shortcut_settings_to_defaults', {}, () => {
    const memory = previewMemory();
    memory.shortcuts = sample.defaultShortcutSettings();
    return memory.shortcuts.map((setting) => ({ ...setting }));
  });

export const executeShortcutAction = (actionId: string, projectId?: string | null) =>
  callCommand<ShortcutActionResult>('execute_shortcut_action', projectId ? { actionId, projectId } : { actionId }, () => {
    const label = previewMemory().shortcuts.find((setting) => setting.actionId === actionId)?.name ?? actionId;
    return { actionId, success: true, message: `Dispatched shortcut action '${label}'`, data: null };
  });

export const getTrayMenuState = () => callCommand<TrayMenuState>('get_tray_menu_state', {}, () => answer.trayMenuState());

export function executeTrayAction(action: string, projectId?: string | null, durationSecs?: number | null): Promise<TrayActionResult> {
  const args: Record<string, unknown> = { action };
  // An explicit null (every project) is sent as null; a project left out is left out.
  if (projectId !== undefined) args.projectId = projectId;
  if (durationSecs !== undefined && durationSecs !== null) args.durationSecs = durationSecs;
  return callCommand<TrayActionResult>('execute_tray_action', args, () => ({ action, success: true, message: `Tray action '${action}' executed`, data: null }));
}

// ---- Diagnostics ----

export const getDiagnosticsBundle = () => callCommand<DiagnosticsBundle>('get_diagnostics_bundle', {}, () => answer.diagnosticsBundle());

export const exportDiagnosticsJson = () => callCommand<string>('export_diagnostics_json', {}, () => JSON.stringify(answer.diagnosticsBundle(), null, 2));

export const checkDatabaseIntegrity = () =>
  callCommand<DatabaseDiagnostics>('check_database_integrity', {}, () => answer.diagnosticsBundle().database);

export const createDatabaseBackup = () =>
  callCommand<string>('create_database_backup', {}, () => `~/.local/share/marrowquill/marrowquill.bak.${now().replace(/[-:]/g, '').slice(0, 15).replace('T', '_')}`);

export const rebuildProjectFromCloudManifest = (projectId: string) =>
  callCommand<ManifestRebuildResult>('rebuild_project_from_cloud_manifest', { projectId }, () => ({
    projectId,
    projectName: 'marrowquill-docs',
    cloudManifestVersion: 'preview-commit-2f9d1c4',
    trackedResourcesFound: 5,
    fileStatesRebuilt: 5,
    diskFilesMatched: 4,
    diskFilesMissing: 1,
    pendingChangesCleared: 1,
    status: 'success',
    message: 'Rebuilt 5 resources and 5 file states from cloud manifest',
  }));
