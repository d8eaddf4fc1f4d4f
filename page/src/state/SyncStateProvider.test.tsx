import { act, renderHook, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { describe, expect, it, vi } from 'vitest';
import type { CanonicalSyncState, CommitResult } from '../api/types';
import { FakeBridge } from '../test/fakeBridge';
import { SYNC_RECHECK_MS, SYNC_WATCHDOG_MS, SyncStateProvider, useSyncState } from './SyncStateProvider';

const synced = (projectId: string, extra: Partial<CanonicalSyncState> = {}): CanonicalSyncState => ({
  projectId,
  overallStatus: 'synced',
  items: [{ relativePath: 'AGENTS.md', status: 'synced' }],
  pendingPushCount: 0,
  pendingPullCount: 0,
  conflictCount: 0,
  ...extra,
});

const success = (projectId: string): CommitResult => ({
  projectId,
  status: 'success',
  committedFiles: ['AGENTS.md'],
  deletedFiles: [],
  conflicts: [],
  newRemoteVersion: 'abc',
  operationsCount: 1,
  message: 'ok',
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

async function mountProvider(bridge: FakeBridge, ids: string[] = ['p1']) {
  const wrapper = ({ children }: { children: ReactNode }) => <SyncStateProvider initialProjectIds={ids}>{children}</SyncStateProvider>;
  const view = renderHook(() => useSyncState(), { wrapper });
  // Both subscriptions (two event names each) are in place before the test emits anything.
  await waitFor(() => expect(bridge.activeListeners()).toBe(4));
  await waitFor(() => expect(view.result.current.isLoading).toBe(false));
  return view;
}

const stateReads = (bridge: FakeBridge, projectId = 'p1') => bridge.callsNamed('get_canonical_sync_state').filter((call) => call.args.projectId === projectId).length;

describe('SyncStateProvider', () => {
  it('loads every project the root hands over, all at once', async () => {
    const bridge = FakeBridge.install().respond('get_canonical_sync_state', (args: Record<string, unknown>) => synced(String(args.projectId)));
    const { result } = await mountProvider(bridge, ['p1', 'p2']);
    expect(Object.keys(result.current.syncStates).sort()).toEqual(['p1', 'p2']);
  });

  it('re-reads a project 45 seconds after a start event that never completed', async () => {
    const bridge = FakeBridge.install().respond('get_canonical_sync_state', synced('p1'));
    const { result } = await mountProvider(bridge);
    vi.useFakeTimers();
    const before = stateReads(bridge);

    act(() => bridge.emit('canonical-sync-event', { eventType: 'syncStarted', payload: { projectId: 'p1', providerType: 'github' } }));
    expect(result.current.syncStates.p1.overallStatus).toBe('syncing');
    await act(() => vi.advanceTimersByTimeAsync(SYNC_WATCHDOG_MS - 1));
    expect(stateReads(bridge)).toBe(before);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(stateReads(bridge)).toBe(before + 1);
    expect(result.current.syncStates.p1.overallStatus).toBe('synced');
  });

  it('re-arms on a second start and disarms on completion', async () => {
    const bridge = FakeBridge.install().respond('get_canonical_sync_state', synced('p1'));
    await mountProvider(bridge);
    vi.useFakeTimers();
    const before = stateReads(bridge);

    act(() => bridge.emit('canonical-sync-event', { eventType: 'syncStarted', payload: { projectId: 'p1' } }));
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    act(() => bridge.emit('sync-event', { eventType: 'syncStarted', payload: { projectId: 'p1' } }));
    await act(() => vi.advanceTimersByTimeAsync(SYNC_WATCHDOG_MS - 1));
    expect(stateReads(bridge)).toBe(before);

    act(() => bridge.emit('canonical-sync-event', { eventType: 'syncCompleted', payload: { projectId: 'p1' } }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(stateReads(bridge)).toBe(before + 1);
    await act(() => vi.advanceTimersByTimeAsync(SYNC_WATCHDOG_MS * 2));
    expect(stateReads(bridge)).toBe(before + 1);
  });

  it('reads a "syncing" answer again until it settles when no event announced the pass', async () => {
    // The project was busy with work that sends no events: the file's "syncing" would stay
    // on screen for good unless the state is read again.
    const busy = synced('p1', { overallStatus: 'syncing', items: [{ relativePath: 'AGENTS.md', status: 'syncing' }] });
    const bridge = FakeBridge.install().respond('get_canonical_sync_state', synced('p1'));
    const { result } = await mountProvider(bridge);
    vi.useFakeTimers();
    const answers = [busy, busy, busy];
    bridge.respond('get_canonical_sync_state', () => answers.shift() ?? synced('p1'));
    await act(() => result.current.refreshProject('p1'));
    const before = stateReads(bridge);
    expect(result.current.syncStates.p1.items[0].status).toBe('syncing');

    await act(() => vi.advanceTimersByTimeAsync(SYNC_RECHECK_MS));
    expect(stateReads(bridge)).toBe(before + 1);
    await act(() => vi.advanceTimersByTimeAsync(SYNC_RECHECK_MS * 2));
    expect(stateReads(bridge)).toBe(before + 3);
    expect(result.current.syncStates.p1.items[0].status).toBe('synced');
    await act(() => vi.advanceTimersByTimeAsync(SYNC_WATCHDOG_MS * 2));
    expect(stateReads(bridge)).toBe(before + 3);
  });

  it('leaves an announced pass to its completion event', async () => {
    const busy = synced('p1', { overallStatus: 'syncing', items: [{ relativePath: 'AGENTS.md', status: 'syncing' }] });
    const bridge = FakeBridge.install().respond('get_canonical_sync_state', synced('p1'));
    const { result } = await mountProvider(bridge);
    vi.useFakeTimers();
    act(() => bridge.emit('canonical-sync-event', { eventType: 'syncStarted', payload: { projectId: 'p1' } }));
    bridge.respond('get_canonical_sync_state', busy);
    await act(() => result.current.refreshProject('p1'));
    const before = stateReads(bridge);
    await act(() => vi.advanceTimersByTimeAsync(SYNC_WATCHDOG_MS - 1));
    expect(stateReads(bridge)).toBe(before);
  });

  it.each(['syncCompleted', 'syncConflictDetected', 'syncError'])('knows a pass of a project from its start event to its %s event', async (end) => {
    const bridge = FakeBridge.install().respond('get_canonical_sync_state', (args: Record<string, unknown>) => synced(String(args.projectId)));
    const { result } = await mountProvider(bridge, ['p1', 'p2']);
    expect(result.current.isPassRunning('p1')).toBe(false);
    act(() => bridge.emit('canonical-sync-event', { eventType: 'syncStarted', payload: { projectId: 'p1' } }));
    expect(result.current.isPassRunning('p1')).toBe(true);
    expect(result.current.isPassRunning('p2')).toBe(false);
    act(() => bridge.emit('canonical-sync-event', { eventType: end, payload: { projectId: 'p1', conflicts: [] } }));
    expect(result.current.isPassRunning('p1')).toBe(false);
  });

  it('ends a pass whose end event was lost once a state read asked after its start says it is over', async () => {
    const bridge = FakeBridge.install().respond('get_canonical_sync_state', synced('p1'));
    const { result } = await mountProvider(bridge);
    // A read asked before the pass began says nothing of it, however late its answer comes.
    const early = deferred<CanonicalSyncState>();
    bridge.respond('get_canonical_sync_state', () => early.promise);
    let asked!: Promise<CanonicalSyncState>;
    act(() => {
      asked = result.current.refreshProject('p1');
    });
    act(() => bridge.emit('canonical-sync-event', { eventType: 'syncStarted', payload: { projectId: 'p1' } }));
    await act(async () => {
      early.resolve(synced('p1'));
      await asked;
    });
    expect(result.current.isPassRunning('p1')).toBe(true);

    bridge.respond('get_canonical_sync_state', synced('p1', { overallStatus: 'syncing' }));
    await act(() => result.current.refreshProject('p1'));
    expect(result.current.isPassRunning('p1')).toBe(true);
    bridge.respond('get_canonical_sync_state', synced('p1'));
    await act(() => result.current.refreshProject('p1'));
    expect(result.current.isPassRunning('p1')).toBe(false);
  });

  it('answers a second push of the same project itself and sends one command', async () => {
    const pending = deferred<CommitResult>();
    const bridge = FakeBridge.install().respond('get_canonical_sync_state', synced('p1')).respond('sync_project_to_remote', () => pending.promise);
    const { result } = await mountProvider(bridge);

    let first!: Promise<CommitResult>;
    let second!: CommitResult;
    await act(async () => {
      first = result.current.pushToRemote('p1', 'release notes');
      second = await result.current.pushToRemote('p1');
    });
    expect(second).toEqual({
      projectId: 'p1',
      status: 'already_syncing',
      committedFiles: [],
      deletedFiles: [],
      conflicts: [],
      operationsCount: 0,
      newRemoteVersion: null,
      message: 'Synchronization already in progress',
    });
    expect(result.current.syncStates.p1.overallStatus).toBe('syncing');
    expect(bridge.callsNamed('sync_project_to_remote')).toEqual([{ name: 'sync_project_to_remote', args: { projectId: 'p1', customCommitMsg: 'release notes' } }]);

    const reads = stateReads(bridge);
    await act(async () => {
      pending.resolve(success('p1'));
      await first;
    });
    expect(stateReads(bridge)).toBe(reads + 1);
    expect(result.current.syncStates.p1.overallStatus).toBe('synced');
  });

  it('does not re-read after the backend answers already_syncing', async () => {
    const bridge = FakeBridge.install()
      .respond('get_canonical_sync_state', synced('p1'))
      .respond('sync_project_from_remote', { ...success('p1'), status: 'already_syncing' });
    const { result } = await mountProvider(bridge);
    const reads = stateReads(bridge);
    await act(() => result.current.pullFromRemote('p1'));
    expect(stateReads(bridge)).toBe(reads);
  });

  it('takes the first answer of an immediate sync, or null, and re-reads either way', async () => {
    const bridge = FakeBridge.install().respond('get_canonical_sync_state', synced('p1')).respond('trigger_immediate_sync', []);
    const { result } = await mountProvider(bridge);
    const reads = stateReads(bridge);
    await act(async () => expect(await result.current.triggerSync('p1')).toBeNull());
    expect(stateReads(bridge)).toBe(reads + 1);
    bridge.respond('trigger_immediate_sync', [success('p1'), { ...success('p1'), projectId: 'other' }]);
    await act(async () => expect((await result.current.triggerSync('p1'))?.projectId).toBe('p1'));
  });

  it('marks a failed start as an error and passes the failure on', async () => {
    const failure = { code: 'PROVIDER_ERROR', message: 'GitHub authentication failed: invalid or expired token' };
    const bridge = FakeBridge.install().respond('get_canonical_sync_state', synced('p1')).fail('sync_project_to_remote', failure);
    const { result } = await mountProvider(bridge);
    await act(() => expect(result.current.pushToRemote('p1')).rejects.toBe(failure));
    expect(result.current.syncStates.p1).toMatchObject({ overallStatus: 'error', errorMessage: failure.message });
    // The in-flight mark is gone: the next push is sent.
    bridge.respond('sync_project_to_remote', success('p1'));
    await act(() => result.current.pushToRemote('p1'));
    expect(bridge.callsNamed('sync_project_to_remote')).toHaveLength(2);
  });

  it('keeps the last items when a re-read fails, and starts a new project from an error state', async () => {
    const bridge = FakeBridge.install().respond('get_canonical_sync_state', synced('p1', { pendingPushCount: 2 }));
    const { result } = await mountProvider(bridge);
    bridge.fail('get_canonical_sync_state', 'database is locked');
    let failed!: CanonicalSyncState;
    await act(async () => {
      failed = await result.current.refreshProject('p1');
    });
    expect(failed).toMatchObject({ overallStatus: 'error', errorMessage: 'database is locked', pendingPushCount: 2, items: [{ relativePath: 'AGENTS.md', status: 'synced' }] });
    await act(async () => {
      failed = await result.current.refreshProject('fresh');
    });
    expect(failed).toEqual({ projectId: 'fresh', overallStatus: 'error', items: [], pendingPushCount: 0, pendingPullCount: 0, conflictCount: 0, errorMessage: 'database is locked' });
  });

  it('re-reads the project a context change names and ignores one without a project', async () => {
    const bridge = FakeBridge.install().respond('get_canonical_sync_state', (args: Record<string, unknown>) => synced(String(args.projectId)));
    await mountProvider(bridge);
    act(() => {
      bridge.emit('context-changed', null);
      bridge.emit('watcher-event', { projectId: 'p7' });
    });
    await waitFor(() => expect(stateReads(bridge, 'p7')).toBe(1));
    expect(bridge.callsNamed('get_canonical_sync_state')).toHaveLength(2);
  });

  it('re-reads syncing projects when the window regains the focus', async () => {
    const bridge = FakeBridge.install().respond('get_canonical_sync_state', synced('p1'));
    const { result } = await mountProvider(bridge, ['p1']);
    act(() => result.current.setProjectState('p1', { overallStatus: 'syncing' }));
    const reads = stateReads(bridge);
    act(() => {
      window.dispatchEvent(new Event('focus'));
    });
    await waitFor(() => expect(stateReads(bridge)).toBe(reads + 1));
  });

  it('releases its listeners when it goes away', async () => {
    const bridge = FakeBridge.install().respond('get_canonical_sync_state', synced('p1'));
    const view = await mountProvider(bridge);
    view.unmount();
    expect(bridge.activeListeners()).toBe(0);
  });
});

describe('useSyncState outside the provider', () => {
  it('is inert and never fails', async () => {
    const bridge = FakeBridge.install();
    const { result } = renderHook(() => useSyncState());
    expect(result.current.syncStates).toEqual({});
    expect((await result.current.pushToRemote('p1')).message).toBe('Fallback push completed');
    expect((await result.current.pullFromRemote('p1')).message).toBe('Fallback pull completed');
    expect(await result.current.triggerSync('p1')).toBeNull();
    expect((await result.current.refreshProject('p1')).overallStatus).toBe('synced');
    expect(bridge.calls).toEqual([]);
  });
});
