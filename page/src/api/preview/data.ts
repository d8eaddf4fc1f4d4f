/**
 * Sample records shown when the page runs outside the application window. Each has the
 * shape of the backend's real answer; together they reach every state the views show:
 * the three kinds of project, a conflict with its diff, incoming remote changes awaiting
 * review, repositories, and a device-flow sign-in that completes.
 */
import { APP_VERSION } from '../../version';
import type {
  AppInfo,
  CanonicalFileState,
  ConflictDiff,
  ContextFileContent,
  ContextFileInsight,
  ContextScanResult,
  DatabaseStatus,
  GitHubRepo,
  PendingChange,
  Project,
  ShortcutSetting,
  StorageConnection,
  SyncActivity,
  UserSettings,
} from '../types';

export const PREVIEW_CONNECTION_ID = 'preview-conn-github';
export const PREVIEW_PROJECT_IDS = {
  localAndCloud: 'preview-proj-docs',
  localOnly: 'preview-proj-notes',
  cloudOnly: 'preview-proj-agents',
} as const;

const T0 = '2026-12-01T09:00:00Z';
const T1 = '2026-12-14T16:42:10Z';

export const PREVIEW_APP_INFO: AppInfo = {
  name: 'Marrowquill',
  version: APP_VERSION,
  deviceId: 'preview-0f3a9c2e-5b71-4d8e-a6c4-9e2b7d1f0a63',
  dataDir: '~/.local/share/marrowquill',
};

export const PREVIEW_DATABASE_STATUS: DatabaseStatus = {
  isConnected: true,
  schemaVersion: 8,
  dbPath: '~/.local/share/marrowquill/marrowquill.db',
};

export const PREVIEW_CONNECTION: StorageConnection = {
  id: PREVIEW_CONNECTION_ID,
  providerType: 'github',
  accountName: 'preview-user',
  destinationPath: 'preview-user/marrowquill-context',
  isActive: true,
  createdAt: T0,
  updatedAt: T1,
};

export const PREVIEW_PROJECTS: Project[] = [
  {
    id: PREVIEW_PROJECT_IDS.localAndCloud,
    name: 'marrowquill-docs',
    canonicalIdentity: 'github.com/preview-user/marrowquill-docs',
    localPath: '/home/preview/code/marrowquill-docs',
    storageConnectionId: PREVIEW_CONNECTION_ID,
    syncPolicy: { type: 'interval', seconds: 300 },
    syncEnabled: true,
    pausedUntil: null,
    remoteIngestPolicy: 'prompt_always',
    createdAt: T0,
    updatedAt: T1,
  },
  {
    id: PREVIEW_PROJECT_IDS.localOnly,
    canonicalIdentity: null,
    localPath: '/home/preview/code/scratch-notes',
    storageConnectionId: null,
    syncPolicy: { type: 'manual' },
    syncEnabled: true,
    pausedUntil: null,
    remoteIngestPolicy: 'apply_to_local',
    createdAt: '2026-12-03T11:15:00Z',
    updatedAt: '2026-12-03T11:15:00Z',
  },
  {
    id: PREVIEW_PROJECT_IDS.cloudOnly,
    name: 'team-agents',
    canonicalIdentity: 'github.com/preview-org/team-agents',
    localPath: null,
    storageConnectionId: PREVIEW_CONNECTION_ID,
    syncPolicy: { type: 'immediate' },
    syncEnabled: true,
    pausedUntil: null,
    remoteIngestPolicy: 'prompt_always',
    createdAt: '2026-12-05T08:30:00Z',
    updatedAt: '2026-12-12T19:02:44Z',
  },
];

/** The conflicted file of the local-and-cloud project. */
export const PREVIEW_CONFLICT_PATH = '.cursor/rules/style.mdc';
/** Remote changes of the local-and-cloud project that wait for the user's review. */
export const PREVIEW_INCOMING_PATHS = ['.github/copilot-instructions.md', '.claude/commands/review.md'];

const hash = (seed: string): string => seed.repeat(64 / seed.length).slice(0, 64);

export function previewFileStates(projectId: string): CanonicalFileState[] {
  const item = (relativePath: string, status: string, extra: Partial<CanonicalFileState> = {}): CanonicalFileState => ({
    projectId,
    relativePath,
    resourceType: relativePath.includes('rules') ? 'rule' : 'file',
    localHash: hash('a1'),
    baseHash: hash('a1'),
    remoteHash: hash('a1'),
    status,
    sizeBytes: 1824,
    localModifiedAt: T1,
    lastSyncedAt: T1,
    providerMetadata: null,
    errorMessage: null,
    ...extra,
  });
  switch (projectId) {
    case PREVIEW_PROJECT_IDS.localAndCloud:
      return [
        item('AGENTS.md', 'synced'),
        item('CLAUDE.md', 'local_changes', { localHash: hash('b2') }),
        item(PREVIEW_CONFLICT_PATH, 'conflict', { localHash: hash('c3'), remoteHash: hash('d4') }),
        ...PREVIEW_INCOMING_PATHS.map((path) => item(path, 'remote_changes', { remoteHash: hash('e5') })),
      ];
    case PREVIEW_PROJECT_IDS.localOnly:
      return [
        item('AGENTS.md', 'local_only', { baseHash: null, remoteHash: null, lastSyncedAt: null }),
        item('prompts/refactor.prompt.md', 'local_only', { baseHash: null, remoteHash: null, lastSyncedAt: null }),
      ];
    case PREVIEW_PROJECT_IDS.cloudOnly:
      return [item('AGENTS.md', 'synced', { localHash: null }), item('.agents/skills/triage.md', 'synced', { localHash: null })];
    default:
      return [];
  }
}

const LOCAL_RULES = [
  '---',
  'description: House style for TypeScript',
  'globs: src/**/*.ts',
  '---',
  '# Style',
  'Prefer small functions.',
  'Use named exports.',
  'Tabs for indentation.',
].join('\n');

const REMOTE_RULES = [
  '---',
  'description: House style for TypeScript',
  'globs: src/**/*.ts',
  '---',
  '# Style',
  'Prefer small functions.',
  'Spaces (two) for indentation.',
  'Document every exported type.',
].join('\n');

export function previewConflictDiff(relativePath: string): ConflictDiff {
  return {
    relativePath,
    localContent: LOCAL_RULES,
    remoteContent: REMOTE_RULES,
    baseContent: LOCAL_RULES.split('\n').slice(0, 6).join('\n'),
    localHash: hash('c3'),
    remoteHash: hash('d4'),
    baseHash: hash('a1'),
    reason: 'divergent_modifications',
    diffLines: [
      ...LOCAL_RULES.split('\n')
        .slice(0, 6)
        .map((content, index) => ({ lineType: 'unchanged', localLineNum: index + 1, remoteLineNum: index + 1, content })),
      { lineType: 'deleted', localLineNum: 7, remoteLineNum: null, content: 'Use named exports.' },
      { lineType: 'deleted', localLineNum: 8, remoteLineNum: null, content: 'Tabs for indentation.' },
      { lineType: 'added', localLineNum: null, remoteLineNum: 7, content: 'Spaces (two) for indentation.' },
      { lineType: 'added', localLineNum: null, remoteLineNum: 8, content: 'Document every exported type.' },
    ],
  };
}

const SAMPLE_AGENTS = [
  '# AGENTS.md',
  '',
  '## Build',
  'Run `npm ci && npm test` before every commit.',
  '',
  '## Conventions',
  '- Keep components small and typed.',
  '- Never commit generated files.',
  '<script>alert("this text is shown, never run")</script>',
].join('\n');

export function previewContextFile(relativePath: string): ContextFileContent {
  const content = relativePath === PREVIEW_CONFLICT_PATH ? LOCAL_RULES : SAMPLE_AGENTS;
  return {
    relativePath,
    canonicalPath: `/home/preview/code/marrowquill-docs/${relativePath}`,
    content,
    sizeBytes: new TextEncoder().encode(content).length,
    contentHash: hash('a1'),
    resourceType: relativePath.includes('rules') ? 'rule' : 'file',
    isBinary: false,
    isOversized: false,
    lineCount: content.split('\n').length,
    charCount: content.length,
  };
}

export function previewScanResult(projectId: string): ContextScanResult {
  const states = previewFileStates(projectId);
  const resources = states.map((state) => ({
    relativePath: state.relativePath,
    canonicalPath: `/home/preview/code/${projectId}/${state.relativePath}`,
    resourceType: state.resourceType ?? 'file',
    contentHash: state.localHash ?? hash('a1'),
    sizeBytes: state.sizeBytes ?? 0,
    isBinary: false,
    isOversized: false,
    warnings: [],
  }));
  return {
    projectRoot: `/home/preview/code/${projectId}`,
    resources,
    excludedSecrets: ['.env'],
    skippedSymlinks: [],
    warnings: [],
    totalFiles: resources.length,
    totalBytes: resources.reduce((sum, resource) => sum + resource.sizeBytes, 0),
  };
}

export function previewInsight(relativePath: string): ContextFileInsight {
  const isRule = relativePath.includes('rules');
  return {
    relativePath,
    fileType: isRule ? 'rule' : 'instruction',
    convention: isRule ? 'Cursor rule (.mdc)' : 'Agent operating guide',
    scope: isRule ? 'fileScoped' : 'projectLevel',
    purpose: isRule ? 'House style for TypeScript sources' : 'How agents build, test and commit in this project',
    triggers: isRule ? ['src/**/*.ts'] : [],
    globs: isRule ? ['src/**/*.ts'] : [],
    isExplicitConfig: isRule,
    heuristics: ['Has front matter', 'Markdown headings'],
    headings: isRule ? ['Style'] : ['AGENTS.md', 'Build', 'Conventions'],
    stats: { lineCount: 9, charCount: 212 },
    relatedFiles: ['CLAUDE.md'],
  };
}

export const PREVIEW_REPOSITORIES: GitHubRepo[] = [
  {
    id: 7100001,
    name: 'marrowquill-context',
    full_name: 'preview-user/marrowquill-context',
    private: true,
    html_url: 'https://github.com/preview-user/marrowquill-context',
    default_branch: 'main',
    description: 'Personal AI context store synchronized by Marrowquill',
    permissions: { admin: true, push: true, pull: true },
  },
  {
    id: 7100002,
    name: 'dotfiles',
    full_name: 'preview-user/dotfiles',
    private: true,
    html_url: 'https://github.com/preview-user/dotfiles',
    default_branch: 'main',
    description: null,
    permissions: { admin: true, push: true, pull: true },
  },
];

export const PREVIEW_PENDING_CHANGES: PendingChange[] = [
  {
    id: 'preview-change-1',
    projectId: PREVIEW_PROJECT_IDS.localAndCloud,
    relativePath: 'CLAUDE.md',
    changeType: 'modify',
    contentHash: hash('b2'),
    detectedAt: T1,
    retryCount: 0,
    status: 'pending',
  },
];

export function previewActivities(): SyncActivity[] {
  return [
    {
      id: 'preview-activity-3',
      projectId: PREVIEW_PROJECT_IDS.localAndCloud,
      status: 'conflict',
      summary: `[Auto Sync] Conflict detected in ${PREVIEW_CONFLICT_PATH}`,
      detailsJson: JSON.stringify([PREVIEW_CONFLICT_PATH]),
      createdAt: T1,
    },
    {
      id: 'preview-activity-2',
      projectId: PREVIEW_PROJECT_IDS.cloudOnly,
      status: 'success',
      summary: '[Manual Sync] Synchronized 2 files',
      detailsJson: JSON.stringify({ durationMs: 842, filesCount: 2, provider: 'github' }),
      createdAt: '2026-12-12T19:02:44Z',
    },
    {
      id: 'preview-activity-1',
      projectId: null,
      status: 'success',
      summary: 'Storage provider GitHub connected successfully (preview-user)',
      detailsJson: null,
      createdAt: T0,
    },
  ];
}

export function defaultUserSettings(now: string): UserSettings {
  return {
    minimizeToTrayOnClose: true,
    notificationsEnabled: true,
    notifyOnConflict: true,
    notifyOnAuthExpiry: true,
    notifyOnProjectDiscovery: true,
    autoStartOnLogin: false,
    automaticUpdatesEnabled: false,
    updatedAt: now,
  };
}

type ShortcutRow = Pick<ShortcutSetting, 'actionId' | 'name' | 'description' | 'defaultKey' | 'supportedScopes' | 'scope'>;

const SHORTCUT_TABLE: ShortcutRow[] = [
  { actionId: 'sync.now', name: 'Sync Now', description: 'Triggers immediate 3-way sync for active project', defaultKey: 'CommandOrControl+Shift+S', supportedScopes: ['app', 'global'], scope: 'global' },
  { actionId: 'sync.push', name: 'Sync to Remote', description: 'Forces evaluation of Sync to Remote', defaultKey: 'CommandOrControl+Shift+U', supportedScopes: ['app', 'global'], scope: 'global' },
  { actionId: 'sync.pull', name: 'Sync from Remote', description: 'Forces evaluation of Sync from Remote', defaultKey: 'CommandOrControl+Shift+D', supportedScopes: ['app', 'global'], scope: 'global' },
  { actionId: 'app.open_explorer', name: 'Open Context Explorer', description: 'Brings Marrowquill window to foreground', defaultKey: 'CommandOrControl+Shift+A', supportedScopes: ['global'], scope: 'global' },
  { actionId: 'sync.toggle_pause', name: 'Toggle Sync Pause', description: 'Pauses or resumes scheduled synchronization', defaultKey: null, supportedScopes: ['app', 'global'], scope: 'app' },
  { actionId: 'file.save', name: 'Save Active Context File', description: 'Saves active file with atomic write', defaultKey: 'CommandOrControl+S', supportedScopes: ['app'], scope: 'app' },
  { actionId: 'file.copy_full', name: 'Copy Context File', description: 'Copies entire active context file to clipboard', defaultKey: 'CommandOrControl+Shift+C', supportedScopes: ['app'], scope: 'app' },
];

export function registrationStatus(isEnabled: boolean, _scope: string): ShortcutSetting['registrationStatus'] {
  // As the program answers: no key is registered with the desktop, whatever its scope.
  if (!isEnabled) return 'disabled';
  return 'not_registered';
}

export function defaultShortcutSettings(): ShortcutSetting[] {
  return SHORTCUT_TABLE.map((row, index) => ({
    id: `preview-shortcut-${index + 1}`,
    ...row,
    keyCombination: row.defaultKey,
    isEnabled: true,
    isDestructive: false,
    registrationStatus: registrationStatus(true, row.scope),
    registrationError: null,
    updatedAt: null,
  }));
}
