import { describe, expect, it, vi } from 'vitest';
import { FakeBridge } from '../test/fakeBridge';
import * as api from './commands';
import type { UserSettings } from './types';

const SETTINGS: UserSettings = {
  minimizeToTrayOnClose: true,
  notificationsEnabled: true,
  notifyOnConflict: true,
  notifyOnAuthExpiry: true,
  notifyOnProjectDiscovery: true,
  autoStartOnLogin: false,
  automaticUpdatesEnabled: false,
  updatedAt: '2026-12-01T00:00:00Z',
};

interface ShapeRow {
  name: string;
  call: () => Promise<unknown>;
  args: Record<string, unknown>;
}

// Every command function with the exact argument object it must send.
const SHAPES: ShapeRow[] = [
  { name: 'get_app_info', call: () => api.getAppInfo(), args: {} },
  { name: 'get_database_status', call: () => api.getDatabaseStatus(), args: {} },
  { name: 'get_network_state', call: () => api.getNetworkState(), args: {} },
  { name: 'get_onboarding_version', call: () => api.getOnboardingVersion(), args: {} },
  { name: 'set_onboarding_version', call: () => api.setOnboardingVersion(1), args: { version: 1 } },
  { name: 'get_user_settings', call: () => api.getUserSettings(), args: {} },
  { name: 'update_user_settings', call: () => api.updateUserSettings(SETTINGS), args: { settings: SETTINGS } },
  { name: 'get_update_environment', call: () => api.getUpdateEnvironment(), args: {} },
  { name: 'relaunch_app', call: () => api.relaunchApp(), args: {} },
  { name: 'open_external_url', call: () => api.openExternalUrl('https://example.test'), args: { url: 'https://example.test' } },
  { name: 'pick_project_directory', call: () => api.pickProjectDirectory(), args: { defaultPath: null } },
  { name: 'pick_project_file', call: () => api.pickProjectFile('/home/u'), args: { defaultPath: '/home/u' } },
  { name: 'list_projects', call: () => api.listProjects(), args: {} },
  { name: 'register_project', call: () => api.registerProject('/p'), args: { localPath: '/p', storageConnectionId: null, syncPolicy: null } },
  { name: 'inspect_project_folder', call: () => api.inspectProjectFolder('/p'), args: { localPath: '/p' } },
  { name: 'bind_local_folder', call: () => api.bindLocalFolder('p1', '/p'), args: { projectId: 'p1', localPath: '/p' } },
  { name: 'remove_project', call: () => api.removeProject('p1'), args: { id: 'p1' } },
  { name: 'discover_remote_workspaces', call: () => api.discoverRemoteWorkspaces(), args: { connectionId: null } },
  { name: 'set_project_sync_policy', call: () => api.setProjectSyncPolicy('p1', { type: 'interval', seconds: 60 }), args: { projectId: 'p1', syncPolicy: { type: 'interval', seconds: 60 } } },
  { name: 'pause_project_sync', call: () => api.pauseProjectSync('p1'), args: { projectId: 'p1', durationSeconds: null } },
  { name: 'resume_project_sync', call: () => api.resumeProjectSync('p1'), args: { projectId: 'p1' } },
  { name: 'get_project_sync_status', call: () => api.getProjectSyncStatus('p1'), args: { projectId: 'p1' } },
  { name: 'get_canonical_sync_state', call: () => api.getCanonicalSyncState('p1'), args: { projectId: 'p1' } },
  { name: 'preview_project_sync', call: () => api.previewProjectSync('p1'), args: { projectId: 'p1' } },
  { name: 'set_global_ingest_policy', call: () => api.setGlobalIngestPolicy('AppPreviewOnly'), args: { ingestPolicy: 'AppPreviewOnly', ingest_policy: 'AppPreviewOnly', policy: 'AppPreviewOnly' } },
  { name: 'sync_project_to_remote', call: () => api.syncProjectToRemote('p1'), args: { projectId: 'p1', customCommitMsg: null } },
  { name: 'sync_project_from_remote', call: () => api.syncProjectFromRemote('p1'), args: { projectId: 'p1' } },
  { name: 'trigger_immediate_sync', call: () => api.triggerImmediateSync('p1'), args: { projectId: 'p1' } },
  { name: 'list_sync_activities', call: () => api.listSyncActivities(), args: { projectId: null, limit: null } },
  { name: 'clear_sync_activities', call: () => api.clearSyncActivities(), args: {} },
  { name: 'apply_remote_preview_to_disk', call: () => api.applyRemotePreviewToDisk('p1'), args: { projectId: 'p1', relativePaths: null } },
  { name: 'ingest_remote_preview_only', call: () => api.ingestRemotePreviewOnly('p1'), args: { projectId: 'p1' } },
  { name: 'resolve_reconciliation_items', call: () => api.resolveReconciliationItems('p1', [{ relativePath: 'a.md', choice: 'restore_locally' }]), args: { projectId: 'p1', resolutions: [{ relativePath: 'a.md', choice: 'restore_locally' }] } },
  { name: 'list_reconciliation_decisions', call: () => api.listReconciliationDecisions('p1'), args: { projectId: 'p1' } },
  { name: 'revoke_reconciliation_decision', call: () => api.revokeReconciliationDecision('p1', 'a.md'), args: { projectId: 'p1', relativePath: 'a.md' } },
  { name: 'clear_reconciliation_decisions', call: () => api.clearReconciliationDecisions('p1'), args: { projectId: 'p1' } },
  { name: 'preview_project_restore', call: () => api.previewProjectRestore('p1'), args: { projectId: 'p1' } },
  { name: 'execute_project_restore', call: () => api.executeProjectRestore('p1'), args: { projectId: 'p1', options: null } },
  { name: 'get_conflict_diff', call: () => api.getConflictDiff('p1', 'a.md'), args: { projectId: 'p1', relativePath: 'a.md' } },
  { name: 'resolve_project_conflict', call: () => api.resolveProjectConflict('p1', 'a.md', { type: 'keep_local' }), args: { projectId: 'p1', relativePath: 'a.md', choice: { type: 'keep_local' } } },
  { name: 'scan_project_context', call: () => api.scanProjectContext('p1'), args: { projectId: 'p1', customSelection: null } },
  { name: 'read_project_context_file', call: () => api.readProjectContextFile('p1', 'a.md'), args: { projectId: 'p1', relativePath: 'a.md' } },
  { name: 'write_project_context_file', call: () => api.writeProjectContextFile('p1', 'a.md', 'x'), args: { projectId: 'p1', relativePath: 'a.md', content: 'x' } },
  { name: 'untrack_context_path', call: () => api.untrackContextPath('p1', 'a.md'), args: { projectId: 'p1', relativePath: 'a.md' } },
  { name: 'delete_project_context_file', call: () => api.deleteProjectContextFile('p1', 'a.md'), args: { projectId: 'p1', relativePath: 'a.md', confirmed: true } },
  { name: 'reveal_in_file_manager', call: () => api.revealInFileManager('/p'), args: { projectPath: '/p', relativePath: null } },
  { name: 'get_project_context_insight', call: () => api.getProjectContextInsight('p1', 'a.md'), args: { projectId: 'p1', relativePath: 'a.md' } },
  { name: 'get_agent_context_destinations', call: () => api.getAgentContextDestinations('p1'), args: { projectId: 'p1' } },
  { name: 'copy_context_resource', call: () => api.copyContextResource('p1', undefined, 'b.md'), args: { projectId: 'p1', sourceRelativePath: null, destinationRelativePath: 'b.md', content: null, mode: 'create_new' } },
  { name: 'copy_context_folder', call: () => api.copyContextFolder('p1', '.cursor/rules'), args: { sourceProjectId: 'p1', sourceFolderRelativePath: '.cursor/rules', targetProjectId: null, targetProjectPath: null, targetFolderRelativePath: null, overwrite: false } },
  { name: 'get_active_storage_connection', call: () => api.getActiveStorageConnection(), args: {} },
  { name: 'list_storage_connections', call: () => api.listStorageConnections(), args: {} },
  { name: 'get_provider_config_statuses', call: () => api.getProviderConfigStatuses(), args: {} },
  { name: 'get_provider_capabilities', call: () => api.getProviderCapabilities('github'), args: { providerType: 'github' } },
  { name: 'disconnect_storage_connection', call: () => api.disconnectStorageConnection('c1'), args: { connectionId: 'c1' } },
  { name: 'switch_storage_provider', call: () => api.switchStorageProvider('p1', 'c2', 'migrate'), args: { projectId: 'p1', targetConnectionId: 'c2', migrationMode: 'migrate' } },
  { name: 'start_github_device_flow', call: () => api.startGithubDeviceFlow(), args: { clientId: null } },
  { name: 'poll_github_device_flow', call: () => api.pollGithubDeviceFlow('dc'), args: { clientId: null, deviceCode: 'dc' } },
  { name: 'authenticate_github_pat', call: () => api.authenticateGithubPat('tok'), args: { token: 'tok' } },
  { name: 'list_github_repositories', call: () => api.listGithubRepositories('c1'), args: { connectionId: 'c1' } },
  { name: 'create_github_context_repository', call: () => api.createGithubContextRepository('c1'), args: { connectionId: 'c1', repoName: null, private: true } },
  { name: 'select_github_repository', call: () => api.selectGithubRepository('c1', 'u/r'), args: { connectionId: 'c1', repoFullName: 'u/r' } },
  { name: 'probe_github_repository', call: () => api.probeGithubRepository('c1'), args: { connectionId: 'c1' } },
  { name: 'disconnect_github', call: () => api.disconnectGithub('c1'), args: { connectionId: 'c1' } },
  { name: 'get_github_connection_health', call: () => api.getGithubConnectionHealth('c1'), args: { connectionId: 'c1' } },
  { name: 'start_google_drive_oauth_flow', call: () => api.startGoogleDriveOauthFlow(8080), args: { redirectPort: 8080, destinationFolder: null } },
  { name: 'authenticate_google_drive_token', call: () => api.authenticateGoogleDriveToken('at'), args: { accessToken: 'at', refreshToken: null, destinationFolder: null } },
  { name: 'get_google_drive_connection_health', call: () => api.getGoogleDriveConnectionHealth('c1'), args: { connectionId: 'c1' } },
  { name: 'start_dropbox_oauth_flow', call: () => api.startDropboxOauthFlow(8080, '/Apps'), args: { redirectPort: 8080, destinationFolder: '/Apps' } },
  { name: 'authenticate_dropbox_token', call: () => api.authenticateDropboxToken('at'), args: { accessToken: 'at', refreshToken: null, destinationFolder: null } },
  { name: 'get_dropbox_connection_health', call: () => api.getDropboxConnectionHealth('c1'), args: { connectionId: 'c1' } },
  { name: 'get_icloud_platform_status', call: () => api.getIcloudPlatformStatus(''), args: { containerPath: null } },
  { name: 'connect_icloud_drive', call: () => api.connectIcloudDrive(''), args: { customContainerRoot: null } },
  { name: 'get_icloud_connection_health', call: () => api.getIcloudConnectionHealth('c1'), args: { connectionId: 'c1' } },
  { name: 'list_shortcut_settings', call: () => api.listShortcutSettings(), args: {} },
  { name: 'validate_shortcut_binding', call: () => api.validateShortcutBinding('sync.now', 'Ctrl+K', 'app'), args: { actionId: 'sync.now', keyCombination: 'Ctrl+K', scope: 'app' } },
  { name: 'update_shortcut_setting', call: () => api.updateShortcutSetting('sync.now', null, 'global', false), args: { actionId: 'sync.now', keyCombination: null, scope: 'global', isEnabled: false } },
  { name: 'clear_shortcut_setting', call: () => api.clearShortcutSetting('sync.now'), args: { actionId: 'sync.now' } },
  { name: 'reset_shortcut_settings_to_defaults', call: () => api.resetShortcutSettingsToDefaults(), args: {} },
  { name: 'execute_shortcut_action', call: () => api.executeShortcutAction('sync.now'), args: { actionId: 'sync.now' } },
  { name: 'get_tray_menu_state', call: () => api.getTrayMenuState(), args: {} },
  { name: 'execute_tray_action', call: () => api.executeTrayAction('sync_all'), args: { action: 'sync_all' } },
  { name: 'get_diagnostics_bundle', call: () => api.getDiagnosticsBundle(), args: {} },
  { name: 'export_diagnostics_json', call: () => api.exportDiagnosticsJson(), args: {} },
  { name: 'check_database_integrity', call: () => api.checkDatabaseIntegrity(), args: {} },
  { name: 'create_database_backup', call: () => api.createDatabaseBackup(), args: {} },
  { name: 'rebuild_project_from_cloud_manifest', call: () => api.rebuildProjectFromCloudManifest('p1'), args: { projectId: 'p1' } },
];

// Given values where the table above uses the defaults.
const GIVEN_VALUES: ShapeRow[] = [
  { name: 'sync_project_to_remote', call: () => api.syncProjectToRemote('p1', 'manual_sync'), args: { projectId: 'p1', customCommitMsg: 'manual_sync' } },
  { name: 'list_sync_activities', call: () => api.listSyncActivities('p1', 20), args: { projectId: 'p1', limit: 20 } },
  { name: 'pause_project_sync', call: () => api.pauseProjectSync('p1', 3600), args: { projectId: 'p1', durationSeconds: 3600 } },
  { name: 'execute_shortcut_action', call: () => api.executeShortcutAction('sync.toggle_pause', 'p1'), args: { actionId: 'sync.toggle_pause', projectId: 'p1' } },
  { name: 'execute_tray_action', call: () => api.executeTrayAction('pause_project', 'p1', 600), args: { action: 'pause_project', projectId: 'p1', durationSecs: 600 } },
  { name: 'delete_project_context_file', call: () => api.deleteProjectContextFile('p1', 'a.md', false), args: { projectId: 'p1', relativePath: 'a.md', confirmed: false } },
  { name: 'write_project_context_file', call: () => api.keepProjectContextFileCopy('p1', 'a.md', 'a.my-copy.md', 'x'), args: { projectId: 'p1', relativePath: 'a.my-copy.md', content: 'x', copyOf: 'a.md' } },
  { name: 'copy_context_resource', call: () => api.copyContextResource('p1', 'a.md', 'b.md', 'text', 'append'), args: { projectId: 'p1', sourceRelativePath: 'a.md', destinationRelativePath: 'b.md', content: 'text', mode: 'append' } },
  { name: 'copy_context_folder', call: () => api.copyContextFolder('p1', 'r', 'p2', '/q', 's', true), args: { sourceProjectId: 'p1', sourceFolderRelativePath: 'r', targetProjectId: 'p2', targetProjectPath: '/q', targetFolderRelativePath: 's', overwrite: true } },
  { name: 'create_github_context_repository', call: () => api.createGithubContextRepository('c1', 'ctx', false), args: { connectionId: 'c1', repoName: 'ctx', private: false } },
  { name: 'register_project', call: () => api.registerProject('/p', 'c1', { type: 'manual' }), args: { localPath: '/p', storageConnectionId: 'c1', syncPolicy: { type: 'manual' } } },
  { name: 'reveal_in_file_manager', call: () => api.revealInFileManager('/p', 'AGENTS.md'), args: { projectPath: '/p', relativePath: 'AGENTS.md' } },
  { name: 'get_icloud_platform_status', call: () => api.getIcloudPlatformStatus('/icloud'), args: { containerPath: '/icloud' } },
  { name: 'discover_remote_workspaces', call: () => api.discoverRemoteWorkspaces('c1'), args: { connectionId: 'c1' } },
  { name: 'trigger_immediate_sync', call: () => api.triggerImmediateSync(), args: {} },
  {
    name: 'resolve_project_conflict',
    call: () => api.resolveProjectConflict('p1', 'a.md', { type: 'merge', merged_content: 'm\n', local_hash: 'sha256:ab' }),
    args: { projectId: 'p1', relativePath: 'a.md', choice: { type: 'merge', merged_content: 'm\n', local_hash: 'sha256:ab' } },
  },
];

describe('command functions in the application window', () => {
  it('cover every backend command the page sends, each once', () => {
    const names = SHAPES.map((row) => row.name);
    expect(new Set(names).size).toBe(names.length);
    expect(names).toHaveLength(87);
  });

  it.each([...SHAPES, ...GIVEN_VALUES].map((row) => [row.name, row] as const))('%s sends exactly its argument object', async (_name, row) => {
    const bridge = FakeBridge.install();
    await row.call();
    expect(bridge.commandCalls()).toEqual([{ name: row.name, args: row.args }]);
  });

  it('hands the bridge failure value back unchanged', async () => {
    const record = { code: 'NOT_FOUND', message: "Project not found with ID 'p9'" };
    FakeBridge.install().fail('get_canonical_sync_state', record);
    await expect(api.getCanonicalSyncState('p9')).rejects.toBe(record);
  });
});

describe('destructive shortcut bindings', () => {
  const CASES = [
    { label: 'validate, global scope', call: () => api.validateShortcutBinding('file.delete_from_project', 'Ctrl+Shift+X', 'global'), refused: true },
    { label: 'update, global scope', call: () => api.updateShortcutSetting('file.delete_from_project', 'Ctrl+Shift+X', 'global', true), refused: true },
    { label: 'validate, app scope', call: () => api.validateShortcutBinding('file.delete_from_project', 'Ctrl+Shift+X', 'app'), refused: false },
    { label: 'update, app scope', call: () => api.updateShortcutSetting('file.delete_from_project', 'Ctrl+Shift+X', 'app', true), refused: false },
  ];

  it.each(CASES)('$label', async ({ call, refused }) => {
    const bridge = FakeBridge.install();
    if (refused) {
      await expect(call()).rejects.toThrow('Destructive project file deletion cannot be bound to a global shortcut');
      expect(bridge.calls).toEqual([]);
    } else {
      await call();
      expect(bridge.commandCalls()).toHaveLength(1);
    }
  });

  it('is refused in preview mode too, without touching the preview shortcuts', async () => {
    await expect(api.updateShortcutSetting('x.delete_from_project', 'Ctrl+Shift+X', 'global', true)).rejects.toThrow(
      'Destructive project file deletion cannot be bound to a global shortcut',
    );
    expect((await api.listShortcutSettings()).some((setting) => setting.actionId === 'x.delete_from_project')).toBe(false);
  });
});

describe('page-side handling of results', () => {
  it('reads a missing automatic-updates switch as off and keeps a stored one', async () => {
    const { automaticUpdatesEnabled: _dropped, ...older } = SETTINGS;
    const bridge = FakeBridge.install().respond('get_user_settings', older);
    expect((await api.getUserSettings()).automaticUpdatesEnabled).toBe(false);
    bridge.respond('get_user_settings', { ...SETTINGS, automaticUpdatesEnabled: true });
    expect((await api.getUserSettings()).automaticUpdatesEnabled).toBe(true);
  });

  it('replaces an empty download address by the release page and keeps a given one', async () => {
    const bridge = FakeBridge.install().respond('get_update_environment', { packageType: 'deb', supportsInAppUpdate: false, currentVersion: '0.1.17', downloadUrl: '' });
    expect((await api.getUpdateEnvironment()).downloadUrl).toMatch(/^https:\/\/.+\/marrowquill\/releases\/latest$/);
    bridge.respond('get_update_environment', { packageType: 'deb', supportsInAppUpdate: false, currentVersion: '0.1.17', downloadUrl: 'https://example.test/r' });
    expect((await api.getUpdateEnvironment()).downloadUrl).toBe('https://example.test/r');
  });

  it.each([
    ['pick_project_directory', () => api.pickProjectDirectory(), 'Failed to open native project directory picker:'],
    ['pick_project_file', () => api.pickProjectFile(), 'Failed to open native project file picker:'],
  ] as const)('%s logs a failure and passes it on', async (name, call, logLine) => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    FakeBridge.install().fail(name, 'portal unavailable');
    await expect(call()).rejects.toBe('portal unavailable');
    expect(log).toHaveBeenCalledWith(logLine, 'portal unavailable');
  });
});
