import { useEffect, useRef, useState } from 'react';
import { getErrorMessage } from '../api/client';
import { syncProjectToRemote } from '../api/commands';
import type { CommitResult, PlannedConflict, Project } from '../api/types';
import { getProjectDisplayName } from '../lib/projects';
import { needsIncomingReview, toIncomingReviewItems, type IncomingReviewItem } from './syncRules';

export const FEEDBACK_CLEAR_MS = 6_000;

export interface SyncAllState {
  busy: boolean;
  feedback: string | null;
  conflict: { project: Project; conflicts: PlannedConflict[]; relativePath: string } | null;
  incoming: { project: Project; items: IncomingReviewItem[] } | null;
}

export interface SyncAllDeps {
  sync?: (projectId: string, commitMessage: string) => Promise<CommitResult>;
  /** Refreshes the application state and the dashboard's figures after a run. */
  refresh: () => void;
  onChange: (state: SyncAllState) => void;
}

const INITIAL: SyncAllState = { busy: false, feedback: null, conflict: null, incoming: null };

/**
 * The dashboard's synchronisation of every project (or one), one after another. A conflict
 * or remote changes awaiting review halt the run with the rest kept; it goes on once the
 * dialog resolves and ends when the dialog is closed.
 */
export class SyncAllQueue {
  private state: SyncAllState = INITIAL;
  private remaining: Project[] = [];
  private isBatch = false;
  private successes = 0;
  private total = 0;
  private readonly singleRuns = new Set<string>();
  private clearTimer: ReturnType<typeof setTimeout> | undefined;
  private readonly sync: (projectId: string, commitMessage: string) => Promise<CommitResult>;

  constructor(private readonly deps: SyncAllDeps) {
    this.sync = deps.sync ?? ((projectId, message) => syncProjectToRemote(projectId, message));
  }

  get snapshot(): SyncAllState {
    return this.state;
  }

  dispose(): void {
    clearTimeout(this.clearTimer);
  }

  async syncAll(projects: Project[]): Promise<void> {
    if (projects.length === 0) return;
    this.successes = 0;
    this.total = projects.length;
    await this.run(projects, true);
  }

  async syncOne(project: Project): Promise<void> {
    if (this.singleRuns.has(project.id)) return;
    this.singleRuns.add(project.id);
    this.successes = 0;
    this.total = 1;
    try {
      await this.run([project], false);
    } finally {
      this.singleRuns.delete(project.id);
    }
  }

  async conflictResolved(): Promise<void> {
    const halted = this.state.conflict;
    if (!halted) {
      this.deps.refresh();
      return;
    }
    const name = getProjectDisplayName(halted.project);
    this.set({ conflict: null, busy: true, feedback: `Conflict resolved for '${name}'. Finalizing synchronization...` });
    try {
      const result = await this.sync(halted.project.id, 'manual_sync');
      if (result.status === 'conflict' && result.conflicts.length > 0) {
        this.set({ conflict: this.conflictOf(halted.project, result), busy: false });
        return;
      }
      this.successes += 1;
    } catch (error) {
      console.error(`Failed to push resolved sync for ${halted.project.id}:`, error);
    }
    await this.continueOrFinish(`✓ '${name}' resolved and synced successfully.`, true);
  }

  async incomingApplied(): Promise<void> {
    const halted = this.state.incoming;
    if (!halted) {
      this.deps.refresh();
      return;
    }
    const name = getProjectDisplayName(halted.project);
    this.set({ incoming: null, busy: true, feedback: `Applied remote updates for '${name}'. Finalizing synchronization...` });
    this.successes += 1;
    this.deps.refresh();
    await this.continueOrFinish(`✓ '${name}' updated and synced successfully.`, false);
  }

  /** Either dialog closed without resolving: the run ends here, without a summary. */
  dialogClosed(): void {
    this.remaining = [];
    this.set({ conflict: null, incoming: null, busy: false });
  }

  private async continueOrFinish(singleDoneText: string, refresh: boolean): Promise<void> {
    if (this.remaining.length > 0) {
      await this.run(this.remaining, this.isBatch);
      return;
    }
    this.set({ feedback: this.isBatch ? this.batchSummary() : singleDoneText, busy: false });
    if (refresh) this.deps.refresh();
    this.scheduleClear();
  }

  private async run(projects: Project[], isBatch: boolean): Promise<void> {
    clearTimeout(this.clearTimer);
    this.isBatch = isBatch;
    this.remaining = [...projects];
    let lastFailure: string | null = null;
    let lastCounted = false;
    this.set({ busy: true });
    while (this.remaining.length > 0) {
      const project = this.remaining[0];
      const name = getProjectDisplayName(project);
      const position = this.total - this.remaining.length + 1;
      this.remaining = this.remaining.slice(1);
      this.set({ feedback: isBatch ? `Syncing project ${position} of ${this.total} (${name})...` : `Syncing ${name}...` });
      try {
        const result = await this.sync(project.id, isBatch ? 'manual_sync_all' : 'manual_sync');
        if (result.status !== 'already_syncing' && result.status === 'conflict' && result.conflicts.length > 0) {
          const count = result.conflicts.length;
          this.set({
            conflict: this.conflictOf(project, result),
            feedback: isBatch
              ? `Sync halted: ${count} conflict(s) detected in '${name}'. Please resolve to continue.`
              : `Sync halted: ${count} conflict(s) detected with remote.`,
            busy: false,
          });
          return;
        }
        if (result.status !== 'already_syncing' && needsIncomingReview(project, result)) {
          this.set({
            incoming: { project, items: toIncomingReviewItems(result) },
            feedback: `Remote updates detected in '${name}'. Please review to continue.`,
            busy: false,
          });
          return;
        }
        this.successes += 1;
        lastCounted = true;
      } catch (error) {
        console.error(`Failed to sync project ${project.id}:`, error);
        lastFailure = `Sync failed for '${name}': ${getErrorMessage(error)}`;
        lastCounted = false;
        this.set({ feedback: lastFailure });
      }
    }
    this.remaining = [];
    const feedback = isBatch ? this.batchSummary() : lastCounted ? '✓ Project synced successfully.' : (lastFailure ?? this.state.feedback);
    this.set({ feedback, busy: false });
    this.deps.refresh();
    this.scheduleClear();
  }

  private conflictOf(project: Project, result: CommitResult): SyncAllState['conflict'] {
    return { project, conflicts: result.conflicts, relativePath: result.conflicts[0].relativePath };
  }

  private batchSummary(): string {
    return this.successes === this.total ? `Successfully synced all ${this.total} projects.` : `Synced ${this.successes} of ${this.total} projects.`;
  }

  private scheduleClear(): void {
    clearTimeout(this.clearTimer);
    this.clearTimer = setTimeout(() => this.set({ feedback: null }), FEEDBACK_CLEAR_MS);
  }

  private set(change: Partial<SyncAllState>): void {
    this.state = { ...this.state, ...change };
    this.deps.onChange(this.state);
  }
}

/** The queue as a React hook for the dashboard. */
export function useSyncAllQueue(refresh: () => void) {
  const [state, setState] = useState<SyncAllState>(INITIAL);
  const refreshRef = useRef(refresh);
  refreshRef.current = refresh;
  const queueRef = useRef<SyncAllQueue | undefined>(undefined);
  if (!queueRef.current) queueRef.current = new SyncAllQueue({ refresh: () => refreshRef.current(), onChange: setState });
  useEffect(() => () => queueRef.current?.dispose(), []);
  return { state, queue: queueRef.current };
}
