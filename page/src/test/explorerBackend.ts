/** A project folder behind the fake bridge, for the explorer's tests and benchmarks. */
import type { CommitResult, ContextFileContent, ContextFileInsight, ProjectSyncState, ScannedResource, SyncPolicy } from '../api/types';
import { FakeBridge } from './fakeBridge';

interface DiskFile {
  content: string;
  resourceType: string;
}

function digest(text: string): string {
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i += 1) hash = Math.imul(hash ^ text.charCodeAt(i), 0x01000193);
  return (hash >>> 0).toString(16).padStart(8, '0').repeat(8);
}

export class ExplorerBackend {
  readonly bridge: FakeBridge;
  readonly disk = new Map<string, DiskFile>();
  status: ProjectSyncState;
  syncResult: CommitResult;
  /** Answers of `read_project_context_file` wait for this gate when it is set. */
  readGate: ((path: string) => Promise<void>) | undefined;
  writeGate: Promise<void> | undefined;
  /** Links the scan reports as left out. */
  links: string[] = [];
  /** Paths the scan reports as binary files. */
  binary = new Set<string>();

  constructor(files: Record<string, string>, policy: SyncPolicy = { type: 'manual' }) {
    for (const [path, content] of Object.entries(files)) this.put(path, content);
    this.status = {
      projectId: 'p1',
      syncEnabled: true,
      isPaused: false,
      pausedUntil: null,
      remainingPauseSeconds: null,
      syncPolicy: policy,
      networkState: 'online',
      consecutiveFailures: 0,
      nextRetryAt: null,
      pendingChangesCount: 0,
      lastSyncAt: null,
    };
    this.syncResult = { projectId: 'p1', status: 'success', committedFiles: [], deletedFiles: [], conflicts: [], newRemoteVersion: null, operationsCount: 0, message: 'Sync completed successfully' };
    this.bridge = FakeBridge.install()
      .respond('scan_project_context', () => ({ projectRoot: '/work/project', resources: this.resources(), excludedSecrets: [], skippedSymlinks: this.links, warnings: [], totalFiles: this.disk.size, totalBytes: 0 }))
      .respond('read_project_context_file', async (args: Record<string, unknown>) => {
        const path = String(args.relativePath);
        if (this.readGate) await this.readGate(path);
        const content = this.content(path);
        if (!content) throw { code: 'NOT_FOUND', message: `Context file not found: '${path}'` };
        return content;
      })
      .respond('get_project_context_insight', (args: Record<string, unknown>) => this.insight(String(args.relativePath)))
      .respond('write_project_context_file', async (args: Record<string, unknown>) => {
        if (this.writeGate) await this.writeGate;
        this.refuseChanged(args);
        // A conflict copy is written only under a free name.
        if (args.copyOf !== undefined && this.disk.has(String(args.relativePath))) {
          throw { code: 'CONFLICT_ERROR', message: `'${String(args.relativePath)}' already exists: the copy needs a name no file has` };
        }
        this.put(String(args.relativePath), String(args.content));
        return this.content(String(args.relativePath));
      })
      .respond('get_project_sync_status', () => ({ ...this.status }))
      // A pause holds until resumed or for its seconds, as the status then tells.
      .respond('pause_project_sync', (args: Record<string, unknown>) => {
        const seconds = typeof args.durationSeconds === 'number' ? args.durationSeconds : null;
        this.status = { ...this.status, isPaused: true, remainingPauseSeconds: seconds };
      })
      .respond('resume_project_sync', () => {
        this.status = { ...this.status, isPaused: false, remainingPauseSeconds: null };
      })
      .respond('get_network_state', 'online')
      .respond('get_canonical_sync_state', (args: Record<string, unknown>) => ({ projectId: args.projectId, overallStatus: 'synced', items: [], pendingPushCount: 0, pendingPullCount: 0, conflictCount: 0 }))
      .respond('sync_project_to_remote', () => ({ ...this.syncResult }))
      .respond('sync_project_from_remote', () => ({ ...this.syncResult }))
      .respond('untrack_context_path', (args: Record<string, unknown>) => void this.disk.delete(String(args.relativePath)))
      .respond('delete_project_context_file', (args: Record<string, unknown>) => {
        this.refuseChanged(args);
        this.disk.delete(String(args.relativePath));
      });
  }

  /** As the backend does: a named hash that the file on disk no longer has refuses the change. */
  private refuseChanged(args: Record<string, unknown>): void {
    if (typeof args.expectedHash !== 'string') return;
    const file = this.disk.get(String(args.relativePath));
    if (file && digest(file.content) !== args.expectedHash) {
      throw { code: 'CONFLICT_ERROR', message: 'This file changed on disk since you opened it' };
    }
  }

  put(path: string, content: string, resourceType = path.includes('rules') ? 'rule' : 'instruction'): void {
    this.disk.set(path, { content, resourceType });
  }

  resources(): ScannedResource[] {
    return [...this.disk].map(([relativePath, file]) => ({
      relativePath,
      canonicalPath: `/work/project/${relativePath}`,
      resourceType: file.resourceType,
      contentHash: digest(file.content),
      sizeBytes: file.content.length,
      isBinary: this.binary.has(relativePath),
      isOversized: false,
      warnings: [],
    }));
  }

  content(path: string): ContextFileContent | undefined {
    const file = this.disk.get(path);
    if (!file) return undefined;
    return {
      relativePath: path,
      canonicalPath: `/work/project/${path}`,
      content: file.content,
      sizeBytes: file.content.length,
      contentHash: digest(file.content),
      resourceType: file.resourceType,
      isBinary: false,
      isOversized: false,
      lineCount: file.content.split('\n').length,
      charCount: file.content.length,
    };
  }

  insight(path: string): ContextFileInsight {
    return { relativePath: path, fileType: 'rule', convention: 'Rule', scope: 'projectLevel', purpose: '', triggers: [], globs: [], isExplicitConfig: false, heuristics: [], headings: [], stats: { lineCount: 1, charCount: 1 }, relatedFiles: [] };
  }

  calls(name: string) {
    return this.bridge.callsNamed(name);
  }
}
