import type { CanonicalSyncEvent, CanonicalSyncState } from '../api/types';
import { emptySyncState } from './syncRules';

export type SyncStates = Record<string, CanonicalSyncState>;

/** What applying one event asks of the provider beyond the new states. */
export interface EventOutcome {
  states: SyncStates;
  projectId?: string;
  watchdog?: 'arm' | 'disarm';
  refresh?: boolean;
  /** A sync pass of the project began, or ended (its completion, conflict or error event). */
  pass?: 'started' | 'ended';
}

function settledStatus(state: CanonicalSyncState): string {
  if (state.conflictCount > 0) return 'conflict';
  if (state.pendingPushCount > 0) return 'local_changes';
  if (state.pendingPullCount > 0) return 'remote_changes';
  return 'synced';
}

function withStatusChange(state: CanonicalSyncState, relativePath: unknown, newStatus: unknown): CanonicalSyncState {
  if (typeof relativePath !== 'string' || relativePath === '') {
    return typeof newStatus === 'string' ? { ...state, overallStatus: newStatus } : state;
  }
  const items = state.items.map((item) => (item.relativePath === relativePath && typeof newStatus === 'string' ? { ...item, status: newStatus } : item));
  const count = (status: string) => items.filter((item) => item.status === status).length;
  const recounted = { ...state, items, pendingPushCount: count('local_changes'), pendingPullCount: count('remote_changes'), conflictCount: count('conflict') };
  return { ...recounted, overallStatus: settledStatus(recounted) };
}

/** Applies one "canonical-sync-event" to the project states (pure; the provider runs the effects). */
export function reduceSyncEvent(states: SyncStates, event: CanonicalSyncEvent | null | undefined): EventOutcome {
  if (!event || typeof event !== 'object' || !event.eventType) return { states };
  const payload = (event.payload ?? {}) as Record<string, unknown>;
  const projectId = typeof payload.projectId === 'string' ? payload.projectId : undefined;
  if (!projectId) return { states };
  const current = states[projectId] ?? emptySyncState(projectId);
  const put = (next: CanonicalSyncState): SyncStates => ({ ...states, [projectId]: next });

  switch (event.eventType) {
    case 'statusChanged':
      return { projectId, states: put(withStatusChange(current, payload.relativePath, payload.newStatus)) };
    case 'syncStarted':
      return {
        projectId,
        watchdog: 'arm',
        pass: 'started',
        states: put({ ...current, overallStatus: 'syncing', activeProvider: typeof payload.providerType === 'string' ? payload.providerType : current.activeProvider, errorMessage: undefined }),
      };
    case 'syncProgress':
      return { projectId, states: put({ ...current, overallStatus: 'syncing' }) };
    case 'syncCompleted':
      return { projectId, states, watchdog: 'disarm', pass: 'ended', refresh: true };
    case 'syncConflictDetected': {
      const conflicts = Array.isArray(payload.conflicts) ? payload.conflicts.length : 0;
      return { projectId, watchdog: 'disarm', pass: 'ended', states: put({ ...current, overallStatus: 'conflict', conflictCount: conflicts }) };
    }
    case 'syncError':
      return {
        projectId,
        watchdog: 'disarm',
        pass: 'ended',
        states: put({ ...current, overallStatus: 'error', errorMessage: typeof payload.errorMessage === 'string' ? payload.errorMessage : current.errorMessage }),
      };
    default:
      return { states };
  }
}
