// The restore dialog on its own page for the browser tests: the views that open it live
// elsewhere. A small scripted backend answers its two commands and records what it sent.
import { createRoot } from 'react-dom/client';
import type { ShellBridge } from '../../src/api/bridgeCore';
import type { Project, RestorePreview } from '../../src/api/types';
import { AppThemeProvider } from '../../src/theme/AppThemeProvider';
import { RestoreContextDialog } from '../../src/views/restore/RestoreContextDialog';
import '../../src/styles/app.css';

const PREVIEW: RestorePreview = {
  projectId: 'proj-docs',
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
};

const PROJECT: Project = {
  id: 'proj-docs',
  name: 'marrowquill-docs',
  canonicalIdentity: 'github.com/preview-user/marrowquill-docs',
  localPath: '/home/preview/code/marrowquill-docs',
  storageConnectionId: 'conn-1',
  syncPolicy: { type: 'manual' },
  syncEnabled: true,
  createdAt: '2026-12-01T09:00:00Z',
  updatedAt: '2026-12-01T09:00:00Z',
};

const sent: Array<{ command: string; args: Record<string, unknown> }> = [];
const bridge: ShellBridge = {
  invoke: async (command, args) => {
    sent.push({ command, args });
    if (command === 'preview_project_restore') return PREVIEW;
    if (command === 'execute_project_restore') return { projectId: PROJECT.id, status: 'success', restoredFiles: [], skippedFiles: [], backedUpFiles: [], message: 'Restore completed successfully' };
    return null;
  },
  transformCallback: () => 0,
  unregisterCallback: () => undefined,
};
Object.assign(window, { __MARROWQUILL_BRIDGE__: bridge, __restoreHarness: { sent, completed: 0 } });

const container = document.getElementById('root');
if (container) {
  createRoot(container).render(
    <AppThemeProvider>
      <RestoreContextDialog
        project={PROJECT}
        isOpen
        onClose={() => document.body.setAttribute('data-closed', 'true')}
        onRestoreComplete={() => (window as unknown as { __restoreHarness: { completed: number } }).__restoreHarness.completed++}
      />
    </AppThemeProvider>,
  );
}
