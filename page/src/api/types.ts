/** JSON records exchanged with the backend, with the backend's camelCase keys. */

export type ProviderType = 'github' | 'google_drive' | 'icloud_drive' | 'dropbox';
export type RemoteIngestPolicyValue = 'prompt_always' | 'apply_to_local' | 'app_preview_only' | string;

export type SyncPolicy = { type: 'manual' } | { type: 'immediate' } | { type: 'interval'; seconds: number };

export interface AppError {
  code: string;
  message: string;
  details?: string;
}

export interface AppInfo {
  name: string;
  version: string;
  deviceId: string;
  dataDir: string;
}

export interface DatabaseStatus {
  isConnected: boolean;
  schemaVersion: number;
  dbPath: string;
}

export interface UserSettings {
  minimizeToTrayOnClose: boolean;
  notificationsEnabled: boolean;
  notifyOnConflict: boolean;
  notifyOnAuthExpiry: boolean;
  notifyOnProjectDiscovery: boolean;
  autoStartOnLogin: boolean;
  automaticUpdatesEnabled: boolean;
  updatedAt: string;
}

export interface AppUpdateInfo {
  packageType: string;
  supportsInAppUpdate: boolean;
  currentVersion: string;
  downloadUrl: string;
}

export interface Project {
  id: string;
  name?: string | null;
  canonicalIdentity?: string | null;
  localPath?: string | null;
  storageConnectionId?: string | null;
  syncPolicy: SyncPolicy;
  syncEnabled: boolean;
  pausedUntil?: string | null;
  remoteIngestPolicy?: RemoteIngestPolicyValue | null;
  createdAt: string;
  updatedAt: string;
}

/** Where a folder lies against a registered project's folder (the same folder named another way, inside it, around it). */
export type FolderRelation = 'same' | 'inside' | 'around';

/** What a folder holds, looked at before it becomes a project (`inspect_project_folder`). */
export interface FolderInspection {
  /** The canonical path a registration would store. */
  localPath: string;
  isHome: boolean;
  holdsHome: boolean;
  /** Folders and files the watcher would look at (build and dependency folders left out), up to `entryLimit`. */
  entryCount: number;
  entryLimit: number;
  /** More than `entryLimit`: the folder would not be watched. */
  overEntryLimit: boolean;
  overlaps: Array<{ relation: FolderRelation; project: Project }>;
}

export interface StorageConnection {
  id: string;
  providerType: ProviderType | string;
  accountName?: string | null;
  destinationPath?: string | null;
  isActive: boolean;
  createdAt: string;
  updatedAt: string;
}

export interface ConnectionHealth {
  state: 'healthy' | 'degraded' | 'error' | 'disconnected' | string;
  message?: string;
  latencyMs?: number;
}

export interface ProviderConfigStatus {
  providerType: string;
  isConfigured: boolean;
  statusLabel: string;
  details: string;
  /** How long one request to this kind of store waits for its answer; null for a store that sends none. */
  requestTimeoutSeconds?: number | null;
}

export interface ProviderCapabilities {
  supportsBatchAtomicCommit: boolean;
  supportsNativeHistory: boolean;
  supportsConcurrencyToken: boolean;
  supportsDirectFileWatch: boolean;
}

export interface ProviderSwitchResult {
  success: boolean;
  projectId: string;
  newStorageConnectionId: string;
  migrationMode: string;
  migratedFileCount: number;
  message: string;
}

export interface DeviceCodeResponse {
  device_code: string;
  user_code: string;
  verification_uri: string;
  expires_in: number;
  interval: number;
}

export type DeviceFlowPollStatus =
  | { status: 'pending' | 'slow_down' | 'expired' | 'denied' | 'complete' }
  | { status: 'error'; message: string };

export interface GitHubConnectResult {
  status: DeviceFlowPollStatus;
  connection?: StorageConnection | null;
  user?: { login: string; [key: string]: unknown } | null;
}

export interface GitHubRepo {
  id: number;
  name: string;
  full_name: string;
  private: boolean;
  html_url: string;
  default_branch: string;
  description: string | null;
  permissions?: Record<string, boolean>;
}

export type GitHubRepositoryProbe = { type: 'brand_new' } | { type: 'existing_marrowquill_repo'; project_ids: string[] };

export interface ICloudPlatformStatus {
  status: string;
  message: string;
  isSupported: boolean;
}

export interface DiscoveredProject {
  name: string;
  localPath: string;
  isGit: boolean;
  gitRemoteUrl: string | null;
  canonicalIdentity: string | null;
  isRegistered: boolean;
}

export interface ProjectSyncState {
  projectId: string;
  syncEnabled: boolean;
  isPaused: boolean;
  pausedUntil: string | null;
  remainingPauseSeconds: number | null;
  syncPolicy: SyncPolicy;
  networkState: string;
  consecutiveFailures: number;
  nextRetryAt: string | null;
  pendingChangesCount: number;
  lastSyncAt: string | null;
}

export type FileSyncStatus =
  | 'local_only'
  | 'synced'
  | 'local_changes'
  | 'remote_changes'
  | 'syncing'
  | 'conflict'
  | 'error'
  | 'offline'
  | string;

export interface CanonicalFileState {
  projectId?: string;
  relativePath: string;
  resourceType?: string;
  localHash?: string | null;
  baseHash?: string | null;
  remoteHash?: string | null;
  status: FileSyncStatus;
  sizeBytes?: number | null;
  localModifiedAt?: string | null;
  lastSyncedAt?: string | null;
  providerMetadata?: unknown;
  errorMessage?: string | null;
}

export interface CanonicalSyncState {
  projectId: string;
  overallStatus: FileSyncStatus;
  items: CanonicalFileState[];
  pendingPushCount: number;
  pendingPullCount: number;
  conflictCount: number;
  lastSyncedAt?: string | null;
  activeProvider?: string | null;
  errorMessage?: string | null;
  /** Why the folder is not watched when it holds too much to watch: its edits are synced on demand only. */
  tooLargeToWatch?: string | null;
}

export interface CanonicalSyncEvent {
  eventType: string;
  payload?: Record<string, unknown> & { projectId?: string };
}

export interface PlannedConflict {
  relativePath: string;
  [key: string]: unknown;
}

/** A file the store holds that this device would download. */
export interface PlannedDownload {
  relativePath: string;
  remoteHash: string;
  baseHash: string | null;
  remoteVersionId: string | null;
  sizeBytes: number | null;
}

/** A file the store no longer holds that this device would delete. */
export interface PlannedLocalDeletion {
  relativePath: string;
  baseHash: string | null;
}

/** What a synchronisation would do now (the parts the page reads). */
export interface SyncPlan {
  projectId: string;
  downloads: PlannedDownload[];
  localDeletions: PlannedLocalDeletion[];
  conflicts: PlannedConflict[];
  /**
   * Only in a preview whose store could not be read: the plan then holds this device's changes
   * alone and says nothing of what waits in the store.
   */
  remoteReadError?: AppError;
}

export interface CommitResult {
  projectId: string;
  /** "warning": the run did its work but left tracked files out (skippedFiles names them). */
  status: 'success' | 'warning' | 'conflict' | 'failed' | 'in_progress' | 'already_syncing' | string;
  committedFiles: string[];
  deletedFiles: string[];
  conflicts: PlannedConflict[];
  newRemoteVersion: string | null;
  operationsCount: number;
  message: string;
  /** Tracked files the pass left as they are on both sides (too large, unreadable); absent when none. */
  skippedFiles?: SkippedFile[];
}

export interface SkippedFile {
  relativePath: string;
  reason: 'too_large' | 'unreadable' | string;
  sizeBytes: number | null;
  message: string;
}

export interface SyncActivity {
  id: string;
  projectId: string | null;
  status: string;
  summary: string;
  detailsJson: string | null;
  createdAt: string;
}

export interface ReconciliationResolutionItem {
  relativePath: string;
  choice: string;
  newPath?: string | null;
  expectedRemoteVersion?: string | null;
  expectedRemoteHash?: string | null;
  /** The hash of the local file the review showed, null when it showed none; left out when not known. */
  localHash?: string | null;
}

export interface ReconciliationDecision {
  id: string;
  projectId: string;
  storageConnectionId: string | null;
  remoteDestination: string | null;
  relativePath: string;
  decisionType: string;
  baseHash: string | null;
  localHash: string | null;
  remoteHash: string | null;
  remoteVersionId: string | null;
  createdAt: string;
  updatedAt: string;
  isActive: boolean;
}

export interface RestoreOptions {
  overwriteDivergent: boolean;
  strategies?: Record<string, 'overwrite' | 'keep_local' | 'backup_local'>;
  /** Per path, the hash of the local file the preview showed (null: it showed none): a file changed since is left as it is. */
  localHashes?: Record<string, string | null>;
}

export interface RestorePreview {
  projectId: string;
  remoteManifestVersion: string | null;
  /** `localHash`: the local file the preview found, null when there was none. */
  items: Array<{ relativePath: string; sizeBytes: number; status: 'new' | 'identical' | 'divergent'; localHash?: string | null }>;
  totalFiles: number;
  newFilesCount: number;
  identicalFilesCount: number;
  divergentFilesCount: number;
  requiresConfirmation: boolean;
}

export interface RestoreResult {
  projectId: string;
  status: string;
  restoredFiles: string[];
  skippedFiles: string[];
  /** Each restored file whose local copy was moved aside first, with the name that copy is kept under. */
  backedUpFiles: Array<[string, string]>;
  message: string;
}

export interface DiffLine {
  lineType: 'unchanged' | 'deleted' | 'added' | 'modified' | string;
  localLineNum: number | null;
  remoteLineNum: number | null;
  content: string;
}

export interface ConflictDiff {
  relativePath: string;
  localContent: string | null;
  remoteContent: string | null;
  baseContent: string | null;
  localHash: string | null;
  remoteHash: string | null;
  baseHash: string | null;
  reason: string;
  diffLines: DiffLine[];
}

/**
 * A merge names the local text it was built from: `local_hash` is the `localHash` of the diff it
 * was made from (null when that diff showed no local file). A file saved since is then left as it
 * is and the resolution fails, instead of the merge writing over a save it does not hold.
 */
export type ConflictResolutionChoice =
  | { type: 'keep_local' }
  | { type: 'keep_remote' }
  | { type: 'merge'; merged_content: string; local_hash: ConflictDiff['localHash'] };

export interface ConflictResolutionResult {
  projectId: string;
  relativePath: string;
  resolvedHash: string;
  choice: string;
  status: string;
  message: string;
  /** Where this device's text was moved before the resolution wrote over it; absent when nothing was. */
  backupPath?: string;
}

export interface ScannedResource {
  relativePath: string;
  canonicalPath: string;
  resourceType: string;
  contentHash: string;
  sizeBytes: number;
  isBinary: boolean;
  isOversized: boolean;
  warnings: string[];
}

export interface ContextScanResult {
  projectRoot: string;
  resources: ScannedResource[];
  excludedSecrets: string[];
  skippedSymlinks: string[];
  warnings: Array<{ path: string; warningType: string; message: string }>;
  totalFiles: number;
  totalBytes: number;
}

export interface ContextFileContent {
  relativePath: string;
  canonicalPath: string;
  content: string;
  sizeBytes: number;
  contentHash: string;
  resourceType: string;
  isBinary: boolean;
  isOversized: boolean;
  lineCount: number;
  charCount: number;
}

export interface ContextFileInsight {
  relativePath: string;
  fileType: 'rule' | 'instruction' | 'prompt' | 'skill' | 'genericContext' | string;
  convention: string;
  scope: 'projectLevel' | 'fileScoped' | 'global' | 'unspecified' | string;
  purpose: string;
  triggers: string[];
  globs: string[];
  isExplicitConfig: boolean;
  heuristics: string[];
  headings: string[];
  stats: { lineCount: number; charCount: number };
  relatedFiles: string[];
}

export interface ContextDestination {
  folder: string;
  displayName: string;
  presetType: string;
  description: string;
}

export type CopyMode = 'create_new' | 'append' | 'overwrite';

export interface ResourceCopyResult {
  status: string;
  sourcePath: string | null;
  destinationPath: string;
  createdFile: ContextFileContent | null;
  existingContent: string | null;
  /** Of a collision: the hash of the text shown as existingContent, null when it could not be read. */
  existingHash?: string | null;
  message: string;
  /** True only when a registered project holds the written copy and tracks it; a copy into a folder no project holds never syncs. */
  tracked?: boolean;
}

/** A file a folder copy left out, with why. */
export interface SkippedCopy {
  relativePath: string;
  reason: string;
}

export interface FolderCopyResult {
  sourceFolder: string;
  targetFolder: string;
  targetProjectPath: string;
  filesCopied: number;
  filesSkipped: number;
  copiedFiles: string[];
  skippedFiles: string[];
  message: string;
  /** One entry per skipped file; absent from an older backend. */
  skipReasons?: SkippedCopy[];
}

export type ShortcutScope = 'app' | 'global';

export interface ShortcutSetting {
  id: string;
  actionId: string;
  name: string;
  description: string;
  keyCombination: string | null;
  defaultKey: string | null;
  scope: ShortcutScope;
  supportedScopes: ShortcutScope[];
  isEnabled: boolean;
  isDestructive: boolean;
  registrationStatus: 'not_registered' | 'registered' | 'failed' | 'disabled';
  registrationError: string | null;
  updatedAt: string | null;
}

export interface ShortcutActionResult {
  actionId: string;
  success: boolean;
  message: string;
  data: unknown;
}

export type ProjectSyncStatus = 'synced' | 'syncing' | 'pending' | 'conflict' | 'offline' | 'paused' | 'error';

/** What a project's tray row says of it; only "synced" claims every file's copies agree. */
export type TrayRowStatus =
  | 'synced'
  | 'syncing'
  | 'paused'
  | 'conflict'
  | 'last_sync_failed'
  | 'awaiting_review'
  | 'files_not_synced'
  | 'local_changes'
  | 'remote_changes'
  | 'not_yet_synced'
  | 'not_on_device'
  | 'unreadable';

export interface ProjectSyncSummary {
  projectId: string;
  projectName: string;
  canonicalIdentity: string | null;
  /** The coarse class the overall status counts the project as. */
  state: ProjectSyncStatus;
  /** The files with changes here to push. */
  pendingChangesCount: number;
  isPaused: boolean;
  lastSyncAt: string | null;
  rowStatus: TrayRowStatus;
  /** The row's words, from the project's per-file sync state. */
  statusText: string;
}

export interface TrayMenuState {
  aggregateState: ProjectSyncStatus;
  statusLabel: string;
  totalPendingChanges: number;
  totalConflicts: number;
  projects: ProjectSyncSummary[];
  isPaused: boolean;
  isOffline: boolean;
  projectCount: number;
}

export interface TrayActionResult {
  action: string;
  success: boolean;
  message: string;
  data: unknown;
}

export interface PendingChange {
  id: string;
  projectId: string;
  relativePath: string;
  changeType: 'create' | 'modify' | 'delete';
  contentHash: string | null;
  detectedAt: string;
  retryCount: number;
  status: 'pending' | 'processing' | 'failed';
}

export interface WatcherHealth {
  state: 'active' | 'degraded' | 'error' | 'stopped';
  watchedProjectsCount: number;
  lastEventAt: string | null;
  lastError: string | null;
  pendingQueueCount: number;
}

export interface SystemInfo {
  appName: string;
  appVersion: string;
  commitHash: string;
  osType: string;
  osVersion: string;
  platformArch: string;
  deviceId: string;
  dataDir: string;
  uptimeSeconds: number;
}

export interface DatabaseDiagnostics {
  isConnected: boolean;
  dbPath: string;
  fileSizeBytes: number;
  schemaVersion: number;
  integrityOk: boolean;
  integrityMessage: string;
  tableCounts: Record<string, number>;
  lastBackupPath: string | null;
}

export interface ProviderDiagnostics {
  hasActiveConnection: boolean;
  providerType: string | null;
  accountName: string | null;
  destinationPath: string | null;
  isConnected: boolean;
  lastError: string | null;
  rateLimitRemaining: number | null;
  rateLimitReset: string | null;
}

export interface ProjectSummary {
  projectId: string;
  name: string;
  localPath: string | null;
  trackedFiles: number;
  pendingChanges: number;
}

export interface DiagnosticsBundle {
  generatedAt: string;
  system: SystemInfo;
  database: DatabaseDiagnostics;
  watcher: WatcherHealth;
  provider: ProviderDiagnostics;
  projects: ProjectSummary[];
  pendingChanges: PendingChange[];
  recentActivities: SyncActivity[];
  sanitizedLogs: string[];
}

export interface ManifestRebuildResult {
  projectId: string;
  projectName: string;
  cloudManifestVersion: string | null;
  trackedResourcesFound: number;
  fileStatesRebuilt: number;
  diskFilesMatched: number;
  diskFilesMissing: number;
  pendingChangesCleared: number;
  status: string;
  message: string;
}
