import { useEffect, useRef, useState } from 'react';
import { getErrorMessage } from '../api/client';
import { syncProjectToRemote } from '../api/commands';
import type { CommitResult, ConflictResolutionResult, Project } from '../api/types';
import { getProjectDisplayName } from '../lib/projects';
import { joinSentences } from '../lib/sentences';
import { busySyncText, conflictEntryPath, keptTextsOf, partialSyncText, syncResultKind, toIncomingReviewItems, type ConflictEntry, type IncomingReviewItem } from './syncRules';

export const FEEDBACK_CLEAR_MS = 6_000;

/** How the feedback line reads: a run going on, a run that ended well, a halt, a failure. */
export type FeedbackTone = 'info' | 'success' | 'warning' | 'error';

export interface SyncAllState {
  busy: boolean;
  feedback: string | null;
  feedbackTone: FeedbackTone;
  conflict: { project: Project; conflicts: ConflictEntry[]; relativePath: string } | null;
  incoming: { project: Project; items: IncomingReviewItem[] } | null;
  /** Ids of the projects the running queue has still to synchronise, the current one first. */
  pendingIds: string[];
}

export interface SyncAllDeps {
  sync?: (projectId: string, commitMessage: string) => Promise<CommitResult>;
  /** Refreshes the application state and the dashboard's figures after a run. */
  refresh: () => void;
  onChange: (state: SyncAllState) => void;
}

const INITIAL: SyncAllState = { busy: false, feedback: null, feedbackTone: 'info', conflict: null, incoming: null, pendingIds: [] };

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
  /** Whether the follow-up of the last resolved halt went through. */
  private finishedWell = false;
  /** Whether that follow-up ran short of a success without failing (refused, halted, files left out). */
  private shortfall = false;
  private total = 0;
  /** Every resolution answer of this run: each that moved this device's text aside names where it is kept, in every line the run shows after it. */
  private answers: ConflictResolutionResult[] = [];
  /** What the halt the run waits on says, without the kept copies. */
  private haltText = '';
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
    this.answers = [];
    await this.run(projects, true);
  }

  async syncOne(project: Project): Promise<void> {
    if (this.singleRuns.has(project.id)) return;
    this.singleRuns.add(project.id);
    this.successes = 0;
    this.total = 1;
    this.answers = [];
    try {
      await this.run([project], false);
    } finally {
      this.singleRuns.delete(project.id);
    }
  }

  /** `answers`: the resolutions' own, each naming where this device's text went when it was moved aside. */
  async conflictResolved(answers: readonly ConflictResolutionResult[] = []): Promise<void> {
    const halted = this.state.conflict;
    if (!halted) {
      this.deps.refresh();
      return;
    }
    const name = getProjectDisplayName(halted.project);
    this.answers.push(...answers);
    this.set({ conflict: null, busy: true, feedback: `Conflict resolved for '${name}'. Finalizing synchronization...`, feedbackTone: 'info' });
    let doneText = `✓ '${name}' resolved and synced successfully.`;
    this.shortfall = false;
    try {
      const result = await this.sync(halted.project.id, 'manual_sync');
      const kind = syncResultKind(halted.project, result);
      // The follow-up may halt again, on a new conflict or on remote changes to review: the
      // halt takes the place of the "Finalizing" line, and the run waits for it.
      if (kind === 'conflict') {
        this.halt({ conflict: this.conflictOf(halted.project, result) }, `Sync halted: ${result.conflicts.length} conflict(s) detected in '${name}'. Please resolve to continue.`);
        return;
      }
      if (kind === 'review') {
        this.halt({ incoming: { project: halted.project, items: toIncomingReviewItems(result) } }, `Remote updates detected in '${name}'. Please review to continue.`);
        return;
      }
      const shortfall = shortfallText(name, kind, result);
      if (shortfall === null) {
        this.successes += 1;
        this.finishedWell = true;
      } else {
        doneText = shortfall;
        this.finishedWell = false;
        this.shortfall = true;
      }
    } catch (error) {
      console.error(`Failed to push resolved sync for ${halted.project.id}:`, error);
      doneText = `Sync failed for '${name}': ${getErrorMessage(error)}`;
      this.finishedWell = false;
    }
    await this.continueOrFinish(doneText, true);
  }

  /** The review applied; an answer that names files left as they are, or in conflict, is no success. */
  async incomingApplied(result: CommitResult | null = null): Promise<void> {
    const halted = this.state.incoming;
    if (!halted) {
      this.deps.refresh();
      return;
    }
    const name = getProjectDisplayName(halted.project);
    this.set({ incoming: null, busy: true, feedback: `Applied remote updates for '${name}'. Finalizing synchronization...`, feedbackTone: 'info' });
    const shortfall = result ? (shortfallText(name, syncResultKind(halted.project, result), result) ?? conflictsLeftText(name, result)) : null;
    this.finishedWell = shortfall === null;
    this.shortfall = shortfall !== null;
    if (shortfall === null) this.successes += 1;
    this.deps.refresh();
    await this.continueOrFinish(shortfall ?? `✓ '${name}' updated and synced successfully.`, false);
  }

  /**
   * Either dialog closed without resolving: the run ends here, without a summary. A dialog
   * also closes itself right after reporting its resolution, when the continuation has
   * already taken the halt over: that close leaves the run alone.
   */
  dialogClosed(resolvedSoFar: readonly ConflictResolutionResult[] = []): void {
    if (!this.state.conflict && !this.state.incoming) return;
    this.remaining = [];
    // The files the conflict dialog resolved before it was closed may have had this device's text moved aside.
    this.answers.push(...resolvedSoFar);
    this.set({ conflict: null, incoming: null, busy: false, pendingIds: [], ...(resolvedSoFar.length > 0 ? { feedback: this.withKept(this.haltText) } : {}) });
  }

  /**
   * Opens the conflict dialog outside a run (from the activity list): its resolution then
   * finishes like a single-project run. Ignored while a run is going or a dialog is open.
   */
  openConflict(project: Project, conflicts: ConflictEntry[]): void {
    const relativePath = conflicts.map(conflictEntryPath).find((path) => path !== '');
    if (relativePath === undefined || !this.startStandalone()) return;
    this.set({ conflict: { project, conflicts, relativePath } });
  }

  /** The incoming review outside a run, finishing like a single-project run. */
  openIncoming(project: Project, items: IncomingReviewItem[]): void {
    if (items.length === 0 || !this.startStandalone()) return;
    this.set({ incoming: { project, items } });
  }

  private startStandalone(): boolean {
    if (this.state.busy || this.state.conflict || this.state.incoming) return false;
    this.remaining = [];
    this.isBatch = false;
    this.successes = 0;
    this.total = 1;
    this.answers = [];
    this.haltText = '';
    return true;
  }

  private async continueOrFinish(singleDoneText: string, refresh: boolean): Promise<void> {
    if (this.remaining.length > 0) {
      await this.run(this.remaining, this.isBatch);
      return;
    }
    const singleTone: FeedbackTone = this.finishedWell ? 'success' : this.shortfall ? 'warning' : 'error';
    const feedbackTone = this.isBatch ? this.batchTone() : singleTone;
    this.set({ feedback: this.withKept(this.isBatch ? this.batchSummary() : singleDoneText), feedbackTone, busy: false });
    if (refresh) this.deps.refresh();
    this.scheduleClear();
  }

  private async run(projects: Project[], isBatch: boolean): Promise<void> {
    clearTimeout(this.clearTimer);
    this.isBatch = isBatch;
    this.remaining = [...projects];
    let lastFailure: string | null = null;
    let lastShortfall: string | null = null;
    let lastCounted = false;
    this.set({ busy: true });
    while (this.remaining.length > 0) {
      const project = this.remaining[0];
      const name = getProjectDisplayName(project);
      const position = this.total - this.remaining.length + 1;
      this.set({
        feedback: isBatch ? `Syncing project ${position} of ${this.total} (${name})...` : `Syncing ${name}...`,
        feedbackTone: 'info',
        pendingIds: this.remaining.map((entry) => entry.id),
      });
      this.remaining = this.remaining.slice(1);
      try {
        const result = await this.sync(project.id, isBatch ? 'manual_sync_all' : 'manual_sync');
        const kind = syncResultKind(project, result);
        if (kind === 'conflict') {
          const count = result.conflicts.length;
          this.halt(
            { conflict: this.conflictOf(project, result) },
            isBatch ? `Sync halted: ${count} conflict(s) detected in '${name}'. Please resolve to continue.` : `Sync halted: ${count} conflict(s) detected with remote.`,
          );
          return;
        }
        if (kind === 'review') {
          this.halt({ incoming: { project, items: toIncomingReviewItems(result) } }, `Remote updates detected in '${name}'. Please review to continue.`);
          return;
        }
        // A refused run, a halt on deletions and a run that left files out are no success.
        lastShortfall = shortfallText(name, kind, result);
        lastFailure = null;
        lastCounted = lastShortfall === null;
        if (lastCounted) this.successes += 1;
        else this.set({ feedback: lastShortfall, feedbackTone: 'warning' });
      } catch (error) {
        console.error(`Failed to sync project ${project.id}:`, error);
        lastFailure = `Sync failed for '${name}': ${getErrorMessage(error)}`;
        lastShortfall = null;
        lastCounted = false;
        this.set({ feedback: lastFailure, feedbackTone: 'error' });
      }
    }
    this.remaining = [];
    const feedback = isBatch ? this.batchSummary() : lastCounted ? '✓ Project synced successfully.' : (lastFailure ?? lastShortfall ?? this.state.feedback);
    const singleTone: FeedbackTone = lastCounted ? 'success' : lastFailure ? 'error' : lastShortfall ? 'warning' : this.state.feedbackTone;
    const feedbackTone = isBatch ? this.batchTone() : singleTone;
    this.set({ feedback: feedback === null ? null : this.withKept(feedback), feedbackTone, busy: false, pendingIds: [] });
    this.deps.refresh();
    this.scheduleClear();
  }

  /** The run waits on a dialog; its line names the copies kept so far, as every later line of the run does. */
  private halt(dialog: Pick<SyncAllState, 'conflict'> | Pick<SyncAllState, 'incoming'>, text: string): void {
    this.haltText = text;
    this.set({ ...dialog, feedback: this.withKept(text), feedbackTone: 'warning', busy: false, pendingIds: [] });
  }

  /** The line followed by where each text this run's resolutions moved aside is kept. */
  private withKept(text: string): string {
    const kept = keptTextsOf(this.answers);
    return kept === '' ? text : joinSentences([text, kept]);
  }

  private conflictOf(project: Project, result: CommitResult): SyncAllState['conflict'] {
    return { project, conflicts: result.conflicts, relativePath: result.conflicts[0].relativePath };
  }

  private batchSummary(): string {
    return this.successes === this.total ? (this.total === 1 ? 'Successfully synced the project.' : `Successfully synced all ${this.total} projects.`) : `Synced ${this.successes} of ${this.total} projects.`;
  }

  private batchTone(): FeedbackTone {
    return this.successes === this.total ? 'success' : 'warning';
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

/**
 * What the feedback says of a project whose run did not do all of its work without failing:
 * another run held it, it halted on deletions waiting for the user, or it left files out.
 * None for a finished run.
 */
function shortfallText(name: string, kind: ReturnType<typeof syncResultKind>, result: CommitResult): string | null {
  if (kind === 'busy') return busySyncText(name);
  if (kind === 'halted' || kind === 'partial') return partialSyncText(result, `'${name}' was not fully synchronized.`);
  return null;
}

/** A review answer that took everything in but files in conflict, which it left as they are: no success. */
function conflictsLeftText(name: string, result: CommitResult): string | null {
  const count = Array.isArray(result.conflicts) ? result.conflicts.length : 0;
  return count === 0 ? null : `${result.message}. ${count} conflict(s) in '${name}' still to resolve.`;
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
