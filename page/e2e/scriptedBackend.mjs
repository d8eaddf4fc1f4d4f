// A scripted backend for the browser tests of the dashboard and the restore dialog: installed
// as the shell's script bridge before the page loads, it answers the commands the dashboard,
// its dialogs and the explorer's restore send, with projects in six states, one of them with
// three conflicts, and records every call in window.__scriptedBackend.calls. The function runs
// inside the page, so it is self-contained.
export function installScriptedBackend() {
  const T_SYNCED = '2026-12-14T16:42:10Z';
  // Stored by a scenario as one of its preferences: the store is a local folder (a connection of
  // the iCloud Drive type, which no system the window runs on has) instead of GitHub.
  // "local-folder-missing": the folder cannot be reached (removed, or its disk not mounted).
  const storeMode = window.localStorage.getItem('mq-e2e-store');
  // "unreadable": the activity history cannot be read, as with a database held by another process.
  const activityUnreadable = window.localStorage.getItem('mq-e2e-activity') === 'unreadable';
  const localFolder = storeMode === 'local-folder' || storeMode === 'local-folder-missing';
  const MISSING_FOLDER = "The storage folder '/mnt/team-share/marrowquill-store' does not exist or is not a folder. Create it (or mount the disk that holds it), or connect a folder that exists.";
  // What the backend answers for a store it cannot reach: the folder's own error.
  const unreachable = () => ({ code: 'PROVIDER_ERROR', message: MISSING_FOLDER });
  const connection = localFolder
    ? { id: 'conn-lf', providerType: 'icloud_drive', accountName: 'Apple iCloud Drive', destinationPath: '/mnt/team-share/marrowquill-store', isActive: true, createdAt: '2026-12-01T09:00:00Z', updatedAt: '2026-12-01T09:00:00Z' }
    : { id: 'conn-gh', providerType: 'github', accountName: 'acme-dev', destinationPath: 'acme-dev/marrowquill-context', isActive: true, createdAt: '2026-12-01T09:00:00Z', updatedAt: '2026-12-01T09:00:00Z' };
  const hash = (seed) => seed.repeat(64 / seed.length).slice(0, 64);
  const project = (id, name, fields = {}) => ({
    id,
    name,
    canonicalIdentity: `github.com/acme/${name}`,
    localPath: `/home/dev/code/${name}`,
    storageConnectionId: 'conn-gh',
    syncPolicy: { type: 'manual' },
    syncEnabled: true,
    pausedUntil: null,
    remoteIngestPolicy: 'prompt_always',
    createdAt: '2026-12-01T09:00:00Z',
    updatedAt: '2026-12-01T09:00:00Z',
    ...fields,
  });
  const projects = [
    project('p-api', 'api-gateway'),
    project('p-web', 'web-client'),
    project('p-docs', 'docs-site', { syncPolicy: { type: 'immediate' } }),
    project('p-mobile', 'mobile-app', { pausedUntil: '2999-12-31T23:59:59Z' }),
    project('p-legacy', 'legacy-tools', { syncEnabled: false }),
    project('p-new', 'new-service'),
  ];

  const LOCAL_AGENTS = ['# AGENTS.md', '', '## Build', 'Run `make test` before pushing.', 'Use Node 20.'].join('\n');
  const REMOTE_AGENTS = ['# AGENTS.md', '', '## Build', 'Run `npm test` before pushing.', 'Use Node 20.', 'Never commit secrets.'].join('\n');
  const diffs = {
    'AGENTS.md': {
      relativePath: 'AGENTS.md',
      localContent: LOCAL_AGENTS,
      remoteContent: REMOTE_AGENTS,
      baseContent: null,
      localHash: hash('3f9a'),
      remoteHash: hash('8c21'),
      baseHash: hash('a1'),
      reason: 'divergent_modifications',
      diffLines: [
        { lineType: 'unchanged', localLineNum: 1, remoteLineNum: 1, content: '# AGENTS.md' },
        { lineType: 'unchanged', localLineNum: 2, remoteLineNum: 2, content: '' },
        { lineType: 'unchanged', localLineNum: 3, remoteLineNum: 3, content: '## Build' },
        { lineType: 'deleted', localLineNum: 4, remoteLineNum: null, content: 'Run `make test` before pushing.' },
        { lineType: 'added', localLineNum: null, remoteLineNum: 4, content: 'Run `npm test` before pushing.' },
        { lineType: 'unchanged', localLineNum: 5, remoteLineNum: 5, content: 'Use Node 20.' },
        { lineType: 'added', localLineNum: null, remoteLineNum: 6, content: 'Never commit secrets.' },
      ],
    },
    '.cursor/rules/security.mdc': {
      relativePath: '.cursor/rules/security.mdc',
      localContent: ['---', 'description: Security review rules', 'alwaysApply: true', '---', 'Flag every use of eval.', '<script>alert(1)</script> stays text'].join('\n'),
      remoteContent: null,
      baseContent: null,
      localHash: hash('5d0e'),
      remoteHash: null,
      baseHash: hash('a1'),
      reason: 'local_modified_remote_deleted',
      diffLines: [],
    },
    'CLAUDE.md': {
      relativePath: 'CLAUDE.md',
      localContent: '# CLAUDE.md\nPrefer small commits.\nAsk before refactoring.',
      remoteContent: '# CLAUDE.md\nPrefer small commits.',
      baseContent: null,
      localHash: hash('77b4'),
      remoteHash: hash('e902'),
      baseHash: null,
      reason: 'divergent_creations',
      diffLines: [],
    },
  };
  const conflicted = new Set(Object.keys(diffs));
  const calls = [];
  const callbacks = new Map();
  const listeners = [];
  let nextId = 1;
  // Commands a test holds back (a restore, as the backend holds one while a sync of its project
  // runs; a sync, so that its button is seen disabled): each waits until the test releases it.
  const held = new Map();
  // Projects whose next syncs bring remote changes that wait for the user's review.
  const awaitingReview = new Map();

  const state = (projectId) => {
    const base = { projectId, overallStatus: 'synced', items: [], pendingPushCount: 0, pendingPullCount: 0, conflictCount: 0, lastSyncedAt: T_SYNCED, activeProvider: 'github', errorMessage: null };
    if (projectId === 'p-api' && conflicted.size > 0) {
      const items = [...conflicted].map((relativePath) => ({ projectId, relativePath, status: 'conflict', localHash: diffs[relativePath].localHash, baseHash: diffs[relativePath].baseHash, remoteHash: diffs[relativePath].remoteHash }));
      return { ...base, overallStatus: 'conflict', items, conflictCount: conflicted.size };
    }
    if (projectId === 'p-web') return { ...base, overallStatus: 'local_changes', pendingPushCount: 2, pendingPullCount: 1 };
    if (projectId === 'p-new') return { ...base, lastSyncedAt: null };
    if (projectId === 'p-docs') return { ...base, tooLargeToWatch: 'The folder holds more than 200,000 folders and files: too large to watch, so it is synced on demand only' };
    return base;
  };
  const commit = (projectId, fields = {}) => ({
    projectId,
    status: 'success',
    committedFiles: [],
    deletedFiles: [],
    conflicts: [],
    newRemoteVersion: 'c0ffee1',
    operationsCount: 0,
    message: 'Sync completed successfully',
    ...fields,
  });
  const sync = (projectId) => {
    if (projectId === 'p-api' && conflicted.size > 0) {
      const conflicts = [...conflicted].map((relativePath) => ({ relativePath, reason: diffs[relativePath].reason }));
      return commit(projectId, { status: 'conflict', conflicts, newRemoteVersion: null, message: `Sync halted: ${conflicts.length} conflict(s) require resolution` });
    }
    const review = awaitingReview.get(projectId);
    if (review) {
      return commit(projectId, { committedFiles: review, operationsCount: review.length, message: `Fetched ${review.length} remote change(s) awaiting user review` });
    }
    return commit(projectId, { operationsCount: 1 });
  };
  const activities = [
    {
      id: 'act-3',
      projectId: 'p-api',
      status: 'conflict',
      summary: '[Auto Sync] Conflict detected in 3 files (revision: 9f8e7d6c5b4a39281706f5e4)',
      detailsJson: JSON.stringify(Object.keys(diffs)),
      createdAt: T_SYNCED,
    },
    { id: 'act-2b', projectId: 'p-docs', status: 'warning', summary: '[Manual Sync] No other changes to sync. 1 file not synced: AGENTS.md is 3.0 MiB (limit 2 MiB)', detailsJson: null, createdAt: '2026-12-14T15:40:00Z' },
    { id: 'act-2', projectId: 'p-docs', status: 'success', summary: '[Manual Sync] Synchronized 4 files', detailsJson: null, createdAt: '2026-12-14T15:10:00Z' },
    { id: 'act-1', projectId: 'p-web', status: 'failed', summary: 'Push rejected: remote moved on', detailsJson: null, createdAt: '2026-12-14T14:02:00Z' },
  ];

  const answers = {
    get_app_info: () => ({ name: 'Marrowquill', version: '0.1.17', deviceId: 'dev-4f2a9c1e', dataDir: '/home/dev/.local/share/marrowquill' }),
    get_database_status: () => ({ isConnected: true, schemaVersion: 8, dbPath: '/home/dev/.local/share/marrowquill/marrowquill.db' }),
    list_projects: () => projects,
    get_network_state: () => 'online',
    list_shortcut_settings: () => [],
    // Past the first-run wizard: the scenarios start on the frame.
    get_onboarding_version: () => 1,
    get_active_storage_connection: () => connection,
    list_storage_connections: () => [connection],
    get_github_connection_health: () => ({ state: 'healthy', message: 'Connected', latencyMs: 40 }),
    // The repository holds the context of every project here; new-service has never pulled from it.
    probe_github_repository: () => ({ type: 'existing_marrowquill_repo', project_ids: projects.map((entry) => entry.canonicalIdentity) }),
    list_github_repositories: () => [{ id: 1, name: 'marrowquill-context', full_name: 'acme-dev/marrowquill-context', private: true, html_url: '', default_branch: 'main', description: null }],
    get_icloud_connection_health: () =>
      storeMode === 'local-folder-missing'
        ? { state: 'disconnected', message: MISSING_FOLDER }
        : { state: 'healthy', latencyMs: 0 },
    get_icloud_platform_status: () => ({ status: 'platform_not_supported', isSupported: false, message: 'iCloud Drive is only supported on macOS. On Linux, choose another storage provider, such as GitHub.' }),
    get_provider_capabilities: (args) =>
      args.providerType === 'icloud_drive'
        ? { supportsBatchAtomicCommit: false, supportsNativeHistory: false, supportsConcurrencyToken: false, supportsDirectFileWatch: true }
        : { supportsBatchAtomicCommit: true, supportsNativeHistory: true, supportsConcurrencyToken: false, supportsDirectFileWatch: false },
    get_provider_config_statuses: () => [
      { providerType: 'github', isConfigured: true, statusLabel: 'CONFIGURED (PAT Mode)', details: 'Sign in with a personal access token' },
      { providerType: 'icloud_drive', isConfigured: false, statusLabel: 'UNAVAILABLE (macOS Only)', details: 'iCloud Drive is only supported on macOS. On Linux, choose another storage provider, such as GitHub.' },
    ],
    get_diagnostics_bundle: () => ({
      system: { appVersion: '0.1.17', osType: 'linux', osVersion: '', platformArch: 'x86_64', deviceId: 'dev-4f2a9c1e', dataDir: '/home/dev/.local/share/marrowquill', uptimeSeconds: 4000 },
      database: { isConnected: true, integrityOk: true, schemaVersion: 8, fileSizeBytes: 1_310_720, tableCounts: { tracked_contexts: 14, pending_queue: 0 }, lastBackupPath: null },
      watcher: { watchedProjectsCount: 4 },
      provider: { hasActiveConnection: true, providerType: connection.providerType, accountName: connection.accountName, destinationPath: connection.destinationPath ?? null, isConnected: true, lastError: null },
      projects: projects.map((entry) => ({ id: entry.id, name: entry.name })),
      pendingChanges: [],
      recentActivities: [],
      sanitizedLogs: ['INFO marrowquill_core::service: started'],
    }),
    get_canonical_sync_state: (args) => state(args.projectId),
    list_sync_activities: () => {
      if (activityUnreadable) throw { code: 'DATABASE_ERROR', message: 'database is locked' };
      return activities;
    },
    sync_project_to_remote: (args) => {
      if (storeMode === 'local-folder-missing') throw unreachable();
      return sync(args.projectId);
    },
    // Nothing waits in the store beyond what a sync brings; a store that cannot be read still
    // gives this device's plan, with the store's error.
    preview_project_sync: (args) => ({
      projectId: args.projectId,
      downloads: [],
      localDeletions: [],
      conflicts: [],
      ...(storeMode === 'local-folder-missing' ? { remoteReadError: unreachable() } : {}),
    }),
    get_conflict_diff: (args) => diffs[args.relativePath],
    resolve_project_conflict: (args) => {
      conflicted.delete(args.relativePath);
      return { projectId: args.projectId, relativePath: args.relativePath, resolvedHash: hash('c3'), choice: args.choice.type, status: 'resolved', message: 'Resolved' };
    },
    // The explorer of a project without files, and its restore from the store.
    scan_project_context: (args) => ({ projectRoot: projects.find((entry) => entry.id === args.projectId)?.localPath ?? '', resources: [], excludedSecrets: [], skippedSymlinks: [], warnings: [], totalFiles: 0, totalBytes: 0 }),
    get_project_sync_status: (args) => ({ projectId: args.projectId, syncEnabled: true, isPaused: false, pausedUntil: null, remainingPauseSeconds: null, syncPolicy: projects.find((entry) => entry.id === args.projectId)?.syncPolicy ?? { type: 'manual' }, networkState: 'online', consecutiveFailures: 0, nextRetryAt: null, pendingChangesCount: 0, lastSyncAt: T_SYNCED }),
    preview_project_restore: (args) => ({
      projectId: args.projectId,
      remoteManifestVersion: 'c0ffee1',
      items: [
        { relativePath: 'AGENTS.md', sizeBytes: 1824, status: 'divergent' },
        { relativePath: '.cursor/rules/style.mdc', sizeBytes: 512, status: 'divergent' },
        { relativePath: '.claude/commands/review.md', sizeBytes: 2048, status: 'new' },
        { relativePath: 'CLAUDE.md', sizeBytes: 1536, status: 'identical' },
      ],
      totalFiles: 4,
      newFilesCount: 1,
      identicalFilesCount: 1,
      divergentFilesCount: 2,
      requiresConfirmation: true,
    }),
    // The home folder holds every project and more than the watcher's bound; a folder inside
    // api-gateway lies inside it; any other folder holds nothing worth a question.
    inspect_project_folder: (args) => {
      const localPath = String(args.localPath ?? '').trim();
      const plain = { localPath, isHome: false, holdsHome: false, entryCount: 214, entryLimit: 200000, overEntryLimit: false, overlaps: [] };
      if (localPath === '/home/dev') return { ...plain, isHome: true, entryCount: 200000, overEntryLimit: true, overlaps: projects.map((entry) => ({ relation: 'around', project: entry })) };
      if (localPath.startsWith('/home/dev/code/api-gateway/')) return { ...plain, overlaps: [{ relation: 'inside', project: projects[0] }] };
      return plain;
    },
    register_project: (args) => {
      const registered = project(`p-${projects.length + 1}`, String(args.localPath).split('/').filter(Boolean).pop() ?? 'home', { localPath: String(args.localPath), canonicalIdentity: null, syncPolicy: args.syncPolicy ?? { type: 'manual' } });
      projects.push(registered);
      return registered;
    },
    remove_project: (args) => {
      const index = projects.findIndex((entry) => entry.id === args.id);
      if (index >= 0) projects.splice(index, 1);
      return null;
    },
    execute_project_restore: (args) => ({ projectId: args.projectId, status: 'success', restoredFiles: ['.claude/commands/review.md'], skippedFiles: [], backedUpFiles: [['.cursor/rules/style.mdc', '.cursor/rules/style.mdc.bak.1766000000']], message: 'Restore completed successfully' }),
    'plugin:event|listen': (args) => {
      const id = nextId++;
      listeners.push({ event: args.event, id, handler: args.handler });
      return id;
    },
  };

  /** Delivers a sync event of the project, as the backend announces a pass and its end. */
  const emitSyncEvent = (eventType, projectId) => {
    for (const listener of listeners.filter((entry) => entry.event === 'canonical-sync-event')) {
      callbacks.get(listener.handler)?.({ event: listener.event, id: listener.id, payload: { eventType, payload: { projectId, providerType: 'github' } } });
    }
  };
  /** Holds every later call of the command back until `release` of it. */
  const hold = (command) => {
    let release;
    const promise = new Promise((resolve) => {
      release = resolve;
    });
    held.set(command, { promise, release });
  };
  const release = (command) => {
    held.get(command)?.release();
    held.delete(command);
  };
  /** The project's syncs from now on fetch these files, which then wait for the user's review. */
  const awaitReview = (projectId, paths) => awaitingReview.set(projectId, paths);

  window.__scriptedBackend = { calls, emitSyncEvent, hold, release, awaitReview };
  window.__MARROWQUILL_BRIDGE__ = {
    invoke: async (command, args) => {
      calls.push({ command, args: JSON.parse(JSON.stringify(args ?? {})) });
      const holding = held.get(command);
      if (holding) await holding.promise;
      const answer = answers[command];
      const value = answer ? await answer(args ?? {}) : null;
      // The shell's bridge hands the page a copy of each answer, never the backend's own record.
      return value === undefined || value === null ? null : JSON.parse(JSON.stringify(value));
    },
    transformCallback: (callback) => {
      const id = nextId++;
      callbacks.set(id, callback);
      return id;
    },
    unregisterCallback: (id) => callbacks.delete(id),
  };
}

/** Runs `body` with the scripted backend installed in the page's later loads, and preview mode again afterwards. */
export async function withScriptedBackend(page, body) {
  const script = await page.addInitScript(installScriptedBackend);
  try {
    await body();
  } finally {
    await script.dispose();
  }
}
