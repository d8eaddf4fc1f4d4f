import { describe, expect, it } from 'vitest';
import type { CanonicalSyncEvent, CanonicalSyncState } from '../api/types';
import { reduceSyncEvent, type SyncStates } from './syncEvents';

const item = (relativePath: string, status: string) => ({ relativePath, status });

function state(overallStatus: string, items: Array<{ relativePath: string; status: string }>, extra: Partial<CanonicalSyncState> = {}): CanonicalSyncState {
  const count = (status: string) => items.filter((entry) => entry.status === status).length;
  return {
    projectId: 'p1',
    overallStatus,
    items,
    pendingPushCount: count('local_changes'),
    pendingPullCount: count('remote_changes'),
    conflictCount: count('conflict'),
    ...extra,
  };
}

const BEFORE: SyncStates = {
  p1: state('syncing', [item('AGENTS.md', 'synced'), item('CLAUDE.md', 'local_changes'), item('rules.mdc', 'conflict')], { activeProvider: 'dropbox', errorMessage: 'old failure' }),
};

interface Row {
  name: string;
  event: CanonicalSyncEvent | null;
  expected: Partial<CanonicalSyncState> | 'unchanged';
  watchdog?: 'arm' | 'disarm';
  refresh?: boolean;
  project?: string;
}

const ROWS: Row[] = [
  { name: 'no event type is ignored', event: { eventType: '', payload: { projectId: 'p1' } }, expected: 'unchanged' },
  { name: 'no project is ignored', event: { eventType: 'syncStarted', payload: {} }, expected: 'unchanged' },
  { name: 'null is ignored', event: null, expected: 'unchanged' },
  { name: 'unknown event type is ignored', event: { eventType: 'somethingNew', payload: { projectId: 'p1' } }, expected: 'unchanged' },
  {
    name: 'statusChanged on a path recounts and settles the overall status',
    event: { eventType: 'statusChanged', payload: { projectId: 'p1', relativePath: 'rules.mdc', newStatus: 'synced' } },
    expected: { overallStatus: 'local_changes', conflictCount: 0, pendingPushCount: 1, pendingPullCount: 0 },
  },
  {
    name: 'statusChanged for an unknown path adds nothing but settles a syncing status',
    event: { eventType: 'statusChanged', payload: { projectId: 'p1', relativePath: 'missing.md', newStatus: 'remote_changes' } },
    expected: { overallStatus: 'conflict', conflictCount: 1, pendingPushCount: 1, pendingPullCount: 0 },
  },
  {
    name: 'statusChanged without a path sets the overall status only',
    event: { eventType: 'statusChanged', payload: { projectId: 'p1', newStatus: 'offline' } },
    expected: { overallStatus: 'offline', conflictCount: 1, pendingPushCount: 1 },
  },
  {
    name: 'syncStarted arms the watchdog, takes the provider, clears the error',
    event: { eventType: 'syncStarted', payload: { projectId: 'p1', providerType: 'github' } },
    expected: { overallStatus: 'syncing', activeProvider: 'github', errorMessage: undefined },
    watchdog: 'arm',
  },
  { name: 'syncProgress is syncing', event: { eventType: 'syncProgress', payload: { projectId: 'p1', completed: 1 } }, expected: { overallStatus: 'syncing' } },
  { name: 'syncCompleted disarms and re-reads', event: { eventType: 'syncCompleted', payload: { projectId: 'p1' } }, expected: 'unchanged', watchdog: 'disarm', refresh: true, project: 'p1' },
  {
    name: 'syncConflictDetected counts the conflicts',
    event: { eventType: 'syncConflictDetected', payload: { projectId: 'p1', conflicts: [{ relativePath: 'a' }, { relativePath: 'b' }] } },
    expected: { overallStatus: 'conflict', conflictCount: 2 },
    watchdog: 'disarm',
  },
  {
    name: 'syncError keeps the message',
    event: { eventType: 'syncError', payload: { projectId: 'p1', errorMessage: 'GitHub API rate limit exceeded' } },
    expected: { overallStatus: 'error', errorMessage: 'GitHub API rate limit exceeded' },
    watchdog: 'disarm',
  },
];

describe('reduceSyncEvent', () => {
  it.each(ROWS)('$name', ({ event, expected, watchdog, refresh, project }) => {
    const outcome = reduceSyncEvent(BEFORE, event);
    if (expected === 'unchanged') expect(outcome.states).toBe(BEFORE);
    else expect(outcome.states.p1).toMatchObject(expected);
    expect(outcome.watchdog).toBe(watchdog);
    expect(outcome.refresh).toBe(refresh);
    if (project) expect(outcome.projectId).toBe(project);
  });

  it('starts an unknown project from the empty state', () => {
    const outcome = reduceSyncEvent({}, { eventType: 'syncProgress', payload: { projectId: 'p2' } });
    expect(outcome.states.p2).toEqual({ projectId: 'p2', overallStatus: 'syncing', items: [], pendingPushCount: 0, pendingPullCount: 0, conflictCount: 0 });
  });

  it('changes only the named item and never mutates the old state', () => {
    const snapshot = JSON.stringify(BEFORE);
    const outcome = reduceSyncEvent(BEFORE, { eventType: 'statusChanged', payload: { projectId: 'p1', relativePath: 'AGENTS.md', newStatus: 'remote_changes' } });
    expect(outcome.states.p1.items.map((entry) => entry.status)).toEqual(['remote_changes', 'local_changes', 'conflict']);
    expect(JSON.stringify(BEFORE)).toBe(snapshot);
  });
});
