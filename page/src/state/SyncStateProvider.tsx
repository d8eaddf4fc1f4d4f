import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { getErrorMessage, subscribeContextChanges, subscribeSyncEvents } from '../api/client';
import { getCanonicalSyncState, syncProjectFromRemote, syncProjectToRemote, triggerImmediateSync } from '../api/commands';
import type { CanonicalSyncEvent, CanonicalSyncState, CommitResult } from '../api/types';
import { reduceSyncEvent, type SyncStates } from './syncEvents';
import { alreadySyncingResult, emptySyncState } from './syncRules';

/** A "syncing" state whose completion event was lost is re-read after this long. */
export const SYNC_WATCHDOG_MS = 45_000;
/**
 * A state read that says "syncing" with no pass announced by an event (the project was busy
 * with work that sends none, or the pass ended before its events were listened to) is read
 * again after this long, for as long as it keeps saying so: nothing else would end it.
 */
export const SYNC_RECHECK_MS = 2_000;

function saysSyncing(state: CanonicalSyncState): boolean {
  return state.overallStatus === 'syncing' || state.items.some((item) => item.status === 'syncing');
}

export interface SyncStateValue {
  syncStates: SyncStates;
  isLoading: boolean;
  refreshProject: (projectId: string) => Promise<CanonicalSyncState>;
  refreshAll: (projectIds?: string[]) => Promise<void>;
  triggerSync: (projectId: string) => Promise<CommitResult | null>;
  pushToRemote: (projectId: string, commitMessage?: string) => Promise<CommitResult>;
  pullFromRemote: (projectId: string) => Promise<CommitResult>;
  setProjectState: (projectId: string, partial: Partial<CanonicalSyncState>) => void;
  /**
   * Whether a sync pass of the project runs now, as its events tell: from its start to its end
   * (a state read that no longer says "syncing" also ends it, when its end event was lost).
   * Unlike a "syncing" state, the user's own review, conflict or restore action never counts.
   */
  isPassRunning: (projectId: string) => boolean;
}

const fallbackResult = (projectId: string, message: string): CommitResult => ({
  projectId,
  status: 'success',
  committedFiles: [],
  deletedFiles: [],
  conflicts: [],
  newRemoteVersion: null,
  operationsCount: 0,
  message,
});

/** What a view outside the provider gets: inert, never failing. */
const INERT_VALUE: SyncStateValue = {
  syncStates: {},
  isLoading: false,
  refreshProject: async (projectId) => emptySyncState(projectId),
  refreshAll: async () => undefined,
  triggerSync: async () => null,
  pushToRemote: async (projectId) => fallbackResult(projectId, 'Fallback push completed'),
  pullFromRemote: async (projectId) => fallbackResult(projectId, 'Fallback pull completed'),
  setProjectState: () => undefined,
  isPassRunning: () => false,
};

const SyncStateContext = createContext<SyncStateValue | undefined>(undefined);

export function useSyncState(): SyncStateValue {
  return useContext(SyncStateContext) ?? INERT_VALUE;
}

type StartKind = 'trigger' | 'push' | 'pull';

export function SyncStateProvider({ initialProjectIds = [], children }: { initialProjectIds?: string[]; children: ReactNode }) {
  const [syncStates, setSyncStates] = useState<SyncStates>({});
  const [isLoading, setIsLoading] = useState(false);
  // The latest states, updated synchronously, so events and answers apply in arrival order.
  const statesRef = useRef<SyncStates>({});
  const knownRef = useRef<Set<string>>(new Set());
  const inFlightRef = useRef<Set<string>>(new Set());
  const watchdogsRef = useRef<Map<string, ReturnType<typeof setTimeout>>>(new Map());
  const rechecksRef = useRef<Map<string, ReturnType<typeof setTimeout>>>(new Map());
  const refreshRef = useRef<(projectId: string) => Promise<CanonicalSyncState>>(async (projectId) => emptySyncState(projectId));
  const mountedRef = useRef(true);
  const [runningPasses, setRunningPasses] = useState<ReadonlySet<string>>(() => new Set());
  // Passes started per project: a state read asked for before a pass began cannot end it.
  const passStartsRef = useRef<Map<string, number>>(new Map());

  const markPass = useCallback((projectId: string, running: boolean) => {
    if (running) passStartsRef.current.set(projectId, (passStartsRef.current.get(projectId) ?? 0) + 1);
    setRunningPasses((current) => {
      if (current.has(projectId) === running) return current;
      const next = new Set(current);
      if (running) next.add(projectId);
      else next.delete(projectId);
      return next;
    });
  }, []);

  const update = useCallback((change: (states: SyncStates) => SyncStates) => {
    statesRef.current = change(statesRef.current);
    if (mountedRef.current) setSyncStates(statesRef.current);
  }, []);

  const setProjectState = useCallback(
    (projectId: string, partial: Partial<CanonicalSyncState>) =>
      update((states) => ({ ...states, [projectId]: { ...(states[projectId] ?? emptySyncState(projectId)), ...partial, projectId } })),
    [update],
  );

  // A pass announced by its start event ends with its completion event; only an unannounced
  // "syncing" needs reading again.
  const scheduleRecheck = useCallback((projectId: string) => {
    if (!mountedRef.current || watchdogsRef.current.has(projectId) || rechecksRef.current.has(projectId)) return;
    rechecksRef.current.set(
      projectId,
      setTimeout(() => {
        rechecksRef.current.delete(projectId);
        void refreshRef.current(projectId);
      }, SYNC_RECHECK_MS),
    );
  }, []);

  const refreshProject = useCallback(
    async (projectId: string): Promise<CanonicalSyncState> => {
      if (!projectId) return emptySyncState(projectId);
      knownRef.current.add(projectId);
      const startsBefore = passStartsRef.current.get(projectId);
      try {
        const state = await getCanonicalSyncState(projectId);
        update((states) => ({ ...states, [projectId]: state }));
        if (saysSyncing(state)) scheduleRecheck(projectId);
        else if (mountedRef.current && passStartsRef.current.get(projectId) === startsBefore) markPass(projectId, false);
        return state;
      } catch (error) {
        const errorMessage = getErrorMessage(error);
        update((states) => {
          const previous = states[projectId];
          const next = previous ? { ...previous, overallStatus: 'error', errorMessage } : { ...emptySyncState(projectId), overallStatus: 'error', errorMessage };
          return { ...states, [projectId]: next };
        });
        return statesRef.current[projectId];
      }
    },
    [update, scheduleRecheck, markPass],
  );
  refreshRef.current = refreshProject;

  const refreshAll = useCallback(
    async (projectIds?: string[]) => {
      const ids = projectIds ?? [...knownRef.current];
      if (ids.length === 0) return;
      if (mountedRef.current) setIsLoading(true);
      try {
        const answers = await Promise.allSettled(ids.map((id) => getCanonicalSyncState(id)));
        update((states) => {
          const next = { ...states };
          answers.forEach((answer, index) => {
            if (answer.status === 'fulfilled') next[ids[index]] = answer.value;
          });
          return next;
        });
        answers.forEach((answer, index) => {
          if (answer.status === 'fulfilled' && saysSyncing(answer.value)) scheduleRecheck(ids[index]);
        });
      } finally {
        if (mountedRef.current) setIsLoading(false);
      }
    },
    [update, scheduleRecheck],
  );

  const disarm = useCallback((projectId: string) => {
    const timer = watchdogsRef.current.get(projectId);
    if (timer !== undefined) clearTimeout(timer);
    watchdogsRef.current.delete(projectId);
  }, []);

  const arm = useCallback(
    (projectId: string) => {
      disarm(projectId);
      watchdogsRef.current.set(
        projectId,
        setTimeout(() => {
          watchdogsRef.current.delete(projectId);
          void refreshProject(projectId);
        }, SYNC_WATCHDOG_MS),
      );
    },
    [disarm, refreshProject],
  );

  const start = useCallback(
    async (kind: StartKind, projectId: string, commitMessage?: string): Promise<CommitResult | null> => {
      if (inFlightRef.current.has(projectId)) return alreadySyncingResult(projectId);
      inFlightRef.current.add(projectId);
      setProjectState(projectId, { overallStatus: 'syncing' });
      try {
        let result: CommitResult | null;
        if (kind === 'trigger') result = (await triggerImmediateSync(projectId))[0] ?? null;
        else if (kind === 'push') result = await syncProjectToRemote(projectId, commitMessage ?? null);
        else result = await syncProjectFromRemote(projectId);
        if (result?.status !== 'already_syncing') await refreshProject(projectId);
        return result;
      } catch (error) {
        setProjectState(projectId, { overallStatus: 'error', errorMessage: getErrorMessage(error) });
        throw error;
      } finally {
        inFlightRef.current.delete(projectId);
      }
    },
    [refreshProject, setProjectState],
  );

  const triggerSync = useCallback((projectId: string) => start('trigger', projectId), [start]);
  const pushToRemote = useCallback((projectId: string, message?: string) => start('push', projectId, message) as Promise<CommitResult>, [start]);
  const pullFromRemote = useCallback((projectId: string) => start('pull', projectId) as Promise<CommitResult>, [start]);

  // Seed and refresh whenever the root hands over a new list of projects.
  const idsKey = initialProjectIds.join('\u0000');
  useEffect(() => {
    const ids = idsKey ? idsKey.split('\u0000') : [];
    for (const id of ids) knownRef.current.add(id);
    if (ids.length > 0) void refreshAll(ids);
  }, [idsKey, refreshAll]);

  // Live updates from the backend.
  useEffect(() => {
    const onSyncEvent = (event: unknown) => {
      const outcome = reduceSyncEvent(statesRef.current, event as CanonicalSyncEvent);
      if (outcome.states !== statesRef.current) update(() => outcome.states);
      if (!outcome.projectId) return;
      if (outcome.pass) markPass(outcome.projectId, outcome.pass === 'started');
      if (outcome.watchdog === 'arm') arm(outcome.projectId);
      if (outcome.watchdog === 'disarm') disarm(outcome.projectId);
      if (outcome.refresh) void refreshProject(outcome.projectId);
    };
    const onContextChange = (payload: unknown) => {
      const projectId = payload && typeof payload === 'object' ? (payload as { projectId?: unknown }).projectId : undefined;
      if (typeof projectId === 'string' && projectId) void refreshProject(projectId);
    };
    const unsubscribeSync = subscribeSyncEvents(onSyncEvent);
    const unsubscribeContext = subscribeContextChanges(onContextChange);
    return () => {
      unsubscribeSync();
      unsubscribeContext();
    };
  }, [arm, disarm, refreshProject, update, markPass]);

  // A "syncing" project is re-read when the window comes back.
  useEffect(() => {
    const recheck = () => {
      for (const [projectId, state] of Object.entries(statesRef.current)) {
        if (state.overallStatus === 'syncing') void refreshProject(projectId);
      }
    };
    window.addEventListener('focus', recheck);
    document.addEventListener('visibilitychange', recheck);
    return () => {
      window.removeEventListener('focus', recheck);
      document.removeEventListener('visibilitychange', recheck);
    };
  }, [refreshProject]);

  useEffect(() => {
    mountedRef.current = true;
    const watchdogs = watchdogsRef.current;
    const rechecks = rechecksRef.current;
    return () => {
      mountedRef.current = false;
      for (const timers of [watchdogs, rechecks]) {
        for (const timer of timers.values()) clearTimeout(timer);
        timers.clear();
      }
    };
  }, []);

  const isPassRunning = useCallback((projectId: string) => runningPasses.has(projectId), [runningPasses]);

  const value = useMemo(
    () => ({ syncStates, isLoading, refreshProject, refreshAll, triggerSync, pushToRemote, pullFromRemote, setProjectState, isPassRunning }),
    [syncStates, isLoading, refreshProject, refreshAll, triggerSync, pushToRemote, pullFromRemote, setProjectState, isPassRunning],
  );
  return <SyncStateContext.Provider value={value}>{children}</SyncStateContext.Provider>;
}
