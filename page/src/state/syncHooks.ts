import { useMemo } from 'react';
import { emptySyncState, fileSyncLabel, fileSyncStatus, syncStatusLabel } from './syncRules';
import { useSyncState } from './SyncStateProvider';

export function useProjectSyncState(projectId: string) {
  const context = useSyncState();
  const state = context.syncStates[projectId] ?? emptySyncState(projectId);
  const status = state.overallStatus;
  return {
    state,
    status,
    label: syncStatusLabel(status),
    isSyncing: status === 'syncing',
    hasConflicts: status === 'conflict' || state.conflictCount > 0,
    isError: status === 'error',
    isSynced: status === 'synced',
    isPending: status === 'local_changes' || status === 'remote_changes' || state.pendingPushCount > 0 || state.pendingPullCount > 0,
    pendingPushCount: state.pendingPushCount,
    pendingPullCount: state.pendingPullCount,
    conflictCount: state.conflictCount,
    lastSyncedAt: state.lastSyncedAt,
    errorMessage: state.errorMessage,
    activeProvider: state.activeProvider,
    refresh: () => context.refreshProject(projectId),
    triggerSync: () => context.triggerSync(projectId),
    pushToRemote: (message?: string) => context.pushToRemote(projectId, message),
    pullFromRemote: () => context.pullFromRemote(projectId),
  };
}

/** One file's state; `currentLocalHash` is the file's hash as the caller last saw it on disk. */
export function useFileSyncState(projectId: string, relativePath: string, currentLocalHash?: string | null) {
  const { syncStates } = useSyncState();
  const item = syncStates[projectId]?.items.find((entry) => entry.relativePath === relativePath);
  const status = fileSyncStatus(item, currentLocalHash);
  return {
    item,
    status,
    label: fileSyncLabel(status, item),
    isSynced: status === 'synced',
    isModified: status === 'local_changes',
    isRemoteModified: status === 'remote_changes',
    isConflicted: status === 'conflict',
    isLocalOnly: status === 'local_only' || status === 'not_synced',
    localHash: item?.localHash,
    baseHash: item?.baseHash,
    remoteHash: item?.remoteHash,
    lastSyncedAt: item?.lastSyncedAt,
    errorMessage: item?.errorMessage,
  };
}

/**
 * True while an action the user started on the project (a review, a conflict's resolution, a
 * restore) is in flight and a sync pass of the project runs: the backend holds the action
 * until that pass has finished. Such an action holds the project itself once it runs, so no
 * other pass starts beside it.
 */
export function useWaitingForRunningSync(projectId: string, actionInFlight: boolean): boolean {
  const { isPassRunning } = useSyncState();
  return actionInFlight && isPassRunning(projectId);
}

export function useSyncSummary() {
  const { syncStates, isLoading, refreshAll } = useSyncState();
  return useMemo(() => {
    const statesList = Object.values(syncStates);
    const totalPendingPush = statesList.reduce((sum, state) => sum + state.pendingPushCount, 0);
    const totalPendingPull = statesList.reduce((sum, state) => sum + state.pendingPullCount, 0);
    return {
      syncStates,
      statesList,
      isLoading,
      totalPendingPush,
      totalPendingPull,
      totalPendingChanges: totalPendingPush + totalPendingPull,
      totalConflicts: statesList.reduce((sum, state) => sum + state.conflictCount, 0),
      anySyncing: statesList.some((state) => state.overallStatus === 'syncing'),
      anyError: statesList.some((state) => state.overallStatus === 'error'),
      refreshAll,
    };
  }, [syncStates, isLoading, refreshAll]);
}
