import { act, renderHook, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { describe, expect, it } from 'vitest';
import type { CanonicalSyncState } from '../api/types';
import { FakeBridge } from '../test/fakeBridge';
import { useFileSyncState, useProjectSyncState, useSyncSummary } from './syncHooks';
import { SyncStateProvider } from './SyncStateProvider';

const STATES: Record<string, CanonicalSyncState> = {
  a: {
    projectId: 'a',
    overallStatus: 'conflict',
    items: [
      { relativePath: 'AGENTS.md', status: 'local_changes', localHash: 'l', baseHash: 'b', remoteHash: 'r' },
      { relativePath: 'rules.mdc', status: 'conflict' },
    ],
    pendingPushCount: 1,
    pendingPullCount: 0,
    conflictCount: 1,
  },
  b: { projectId: 'b', overallStatus: 'remote_changes', items: [], pendingPushCount: 0, pendingPullCount: 3, conflictCount: 0 },
};

const wrapper = ({ children }: { children: ReactNode }) => <SyncStateProvider initialProjectIds={['a', 'b']}>{children}</SyncStateProvider>;

function hooks(states: Record<string, CanonicalSyncState> = { ...STATES }) {
  FakeBridge.install().respond('get_canonical_sync_state', (args: Record<string, unknown>) => states[String(args.projectId)]);
  return renderHook(
    () => ({ project: useProjectSyncState('a'), file: useFileSyncState('a', 'AGENTS.md'), missingFile: useFileSyncState('a', 'nope.md'), summary: useSyncSummary(), unknown: useProjectSyncState('zzz') }),
    { wrapper },
  );
}

describe('derived sync hooks', () => {
  it('derive project, file and summary views of the same states', async () => {
    const { result } = hooks();
    await waitFor(() => expect(result.current.summary.statesList).toHaveLength(2));
    expect(result.current.project).toMatchObject({ status: 'conflict', label: 'Conflict', hasConflicts: true, isPending: true, isSyncing: false, pendingPushCount: 1 });
    expect(result.current.file).toMatchObject({ status: 'local_changes', label: 'Modified locally', isModified: true, isConflicted: false, localHash: 'l', baseHash: 'b', remoteHash: 'r' });
    // No entry: no pass has recorded the file, so it is not "Synced".
    expect(result.current.missingFile).toMatchObject({ status: 'not_synced', label: 'Not yet synced', isSynced: false, isLocalOnly: true });
    expect(result.current.unknown).toMatchObject({ status: 'synced', isSynced: true, hasConflicts: false, isPending: false });
    expect(result.current.summary).toMatchObject({ totalPendingPush: 1, totalPendingPull: 3, totalPendingChanges: 4, totalConflicts: 1, anySyncing: false, anyError: false });
  });

  it('show an unknown status as its own text', async () => {
    const states = { ...STATES };
    const { result } = hooks(states);
    await waitFor(() => expect(result.current.summary.statesList).toHaveLength(2));
    states.a = { ...STATES.a, overallStatus: 'paused' };
    await act(async () => {
      await result.current.project.refresh();
    });
    expect(result.current.project.label).toBe('paused');
  });
});
