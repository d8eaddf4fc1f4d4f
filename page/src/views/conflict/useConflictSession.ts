import { useCallback, useEffect, useRef, useState } from 'react';
import { getConflictDiff, resolveProjectConflict } from '../../api/commands';
import type { ConflictDiff, ConflictResolutionResult } from '../../api/types';
import { conflictEntryPath, keptTextsOf, syncWaitRefusalText } from '../../state/syncRules';
import { buildConflictQueue, failureText } from './conflictQueue';

export type KeepChoice = 'keep_local' | 'keep_remote';

/**
 * The backend holds the resolution while a sync of the project runs; one that ran too long to
 * wait for resolves nothing and answers "already syncing": that is no resolution, so the
 * conflict stays in the queue and the dialog says why.
 */
async function resolveOrRefuse(projectId: string, path: string, choice: KeepChoice): Promise<ConflictResolutionResult> {
  const result = await resolveProjectConflict(projectId, path, { type: choice });
  if (result?.status === 'already_syncing') throw new Error(syncWaitRefusalText(result));
  return result;
}

interface SessionInput {
  projectId: string;
  startPath: string | null | undefined;
  conflicts: readonly unknown[];
  isOpen: boolean;
  onClose: (resolvedSoFar?: readonly ConflictResolutionResult[]) => void;
  onResolved?: (result: ConflictResolutionResult, all: readonly ConflictResolutionResult[]) => void;
}

/**
 * The dialog's memory for one opening: the queue of conflicted files, the diffs read so far
 * and the resolutions. Every opening starts afresh (a diff read earlier may no longer be
 * what is on disk or in the store), and every answer that arrives for an earlier opening,
 * or for a file that is no longer the current one, is dropped.
 */
export function useConflictSession({ projectId, startPath, conflicts, isOpen, onClose, onResolved }: SessionInput) {
  const [queue, setQueue] = useState<string[]>([]);
  const [currentPath, setCurrentPath] = useState<string>(startPath ?? '');
  const [shown, setShown] = useState<{ path: string; diff: ConflictDiff } | null>(null);
  const [loading, setLoading] = useState(false);
  const [resolving, setResolving] = useState(false);
  const [batch, setBatch] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const [session, setSession] = useState(0);

  const sessionRef = useRef(0);
  const openedFor = useRef<string | null>(null);
  const cache = useRef(new Map<string, ConflictDiff>());
  const inFlight = useRef(new Map<string, Promise<ConflictDiff>>());
  const settled = useRef(new Set<string>());
  // Every answer of this opening: each may name where that file's text on this device went.
  const answers = useRef<ConflictResolutionResult[]>([]);
  const queueRef = useRef<string[]>([]);
  const loadToken = useRef(0);
  const busyRef = useRef(false);
  queueRef.current = queue;

  const pathsKey = JSON.stringify(conflicts.map(conflictEntryPath));

  // Queue: formed on every opening, re-formed when the starting path or the conflicts change.
  useEffect(() => {
    if (!isOpen) {
      if (openedFor.current !== null) {
        openedFor.current = null;
        sessionRef.current += 1;
      }
      return;
    }
    const opening = openedFor.current !== projectId;
    if (opening) {
      openedFor.current = projectId;
      sessionRef.current += 1;
      setSession(sessionRef.current);
      cache.current.clear();
      inFlight.current.clear();
      settled.current.clear();
      answers.current = [];
      setShown(null);
      setLoadError(null);
      setActionError(null);
    }
    const next = buildConflictQueue(conflicts, startPath, settled.current);
    queueRef.current = next;
    setQueue(next);
    setCurrentPath((current) => {
      const keep = opening ? (startPath ?? '') : current;
      return next.includes(keep) ? keep : (next[0] ?? '');
    });
    // The conflicts are compared by their paths, not by the identity of the list.
  }, [isOpen, projectId, startPath, pathsKey]);

  const fetchDiff = useCallback(
    (path: string): Promise<ConflictDiff> => {
      const pending = inFlight.current.get(path);
      if (pending) return pending;
      const forSession = sessionRef.current;
      const request = getConflictDiff(projectId, path).then(
        (diff) => {
          if (forSession === sessionRef.current) cache.current.set(path, diff);
          return diff;
        },
        (error: unknown) => {
          if (forSession === sessionRef.current) inFlight.current.delete(path);
          throw error;
        },
      );
      inFlight.current.set(path, request);
      return request;
    },
    [projectId],
  );

  // The current file: shown at once when read already, else read now.
  useEffect(() => {
    // The path of an earlier opening may still be set for one render: it is not read.
    if (!isOpen || !currentPath || !queueRef.current.includes(currentPath)) return;
    const token = ++loadToken.current;
    const forSession = sessionRef.current;
    const isStale = () => token !== loadToken.current || forSession !== sessionRef.current;
    setLoadError(null);
    const cached = cache.current.get(currentPath);
    if (cached) {
      setShown({ path: currentPath, diff: cached });
      setLoading(false);
      return;
    }
    const path = currentPath;
    setLoading(true);
    fetchDiff(path)
      .then(
        (diff) => {
          if (!isStale()) setShown({ path, diff });
        },
        (error: unknown) => {
          if (!isStale()) setLoadError(failureText(error, 'Failed to load conflict diff'));
        },
      )
      .finally(() => {
        if (!isStale()) setLoading(false);
      });
  }, [isOpen, currentPath, session, fetchDiff]);

  // Every other queued file is read ahead, side by side.
  useEffect(() => {
    if (!isOpen) return;
    for (const path of queueRef.current) {
      if (cache.current.has(path) || inFlight.current.has(path)) continue;
      fetchDiff(path).catch((error: unknown) => console.error(`Failed to prefetch conflict diff for ${path}:`, error));
    }
  }, [isOpen, queue, session, fetchDiff]);

  const settle = (path: string, answer: ConflictResolutionResult) => {
    answers.current.push(answer);
    settled.current.add(path);
    cache.current.delete(path);
    inFlight.current.delete(path);
  };

  // Only what is on screen can be resolved: the diff of the current file, nothing running.
  const diff = shown !== null && shown.path === currentPath ? shown.diff : null;
  const canResolve = diff !== null && !loading && !resolving && !batch;

  const resolveCurrent = async (choice: KeepChoice) => {
    if (!canResolve || busyRef.current) return;
    busyRef.current = true;
    const path = currentPath;
    const forSession = sessionRef.current;
    setResolving(true);
    setActionError(null);
    try {
      const result = await resolveOrRefuse(projectId, path, choice);
      if (forSession !== sessionRef.current) return;
      settle(path, result);
      const rest = queueRef.current.filter((entry) => entry !== path);
      queueRef.current = rest;
      setQueue(rest);
      if (rest.length > 0) {
        setCurrentPath(rest[0]);
      } else {
        onResolved?.(result, [...answers.current]);
        onClose();
      }
    } catch (error) {
      if (forSession === sessionRef.current) setActionError(failureText(error, 'Failed to resolve conflict'));
    } finally {
      busyRef.current = false;
      setResolving(false);
    }
  };

  const resolveAll = async (choice: KeepChoice) => {
    if (queueRef.current.length === 0 || busyRef.current || resolving || batch) return;
    busyRef.current = true;
    const forSession = sessionRef.current;
    const paths = [...queueRef.current];
    const done = new Set<string>();
    const answered: ConflictResolutionResult[] = [];
    let last: ConflictResolutionResult | undefined;
    setBatch(true);
    setActionError(null);
    try {
      for (const path of paths) {
        if (forSession !== sessionRef.current) return;
        last = await resolveOrRefuse(projectId, path, choice);
        answered.push(last);
        done.add(path);
        settle(path, last);
      }
      if (forSession !== sessionRef.current) return;
      queueRef.current = [];
      setQueue([]);
      if (last) onResolved?.(last, [...answers.current]);
      onClose();
    } catch (error) {
      if (forSession !== sessionRef.current) return;
      // The files resolved before the failure are settled: they leave the queue.
      const rest = queueRef.current.filter((entry) => !done.has(entry));
      queueRef.current = rest;
      setQueue(rest);
      setCurrentPath((current) => (rest.includes(current) ? current : (rest[0] ?? '')));
      // The files resolved before the failure may have had this device's text moved aside: the
      // failure says where it is kept, as a finished batch would.
      const kept = keptTextsOf(answered);
      const failure = failureText(error, 'Failed to batch resolve conflicts');
      setActionError(kept === '' ? failure : `${failure} ${kept}`);
    } finally {
      busyRef.current = false;
      setBatch(false);
    }
  };

  const selectPath = (path: string) => {
    if (resolving || batch || path === currentPath) return;
    setActionError(null);
    setCurrentPath(path);
  };

  // Closed with files still in conflict: the answers of those resolved before go with it, as
  // each may name where this device's text on that file is kept.
  const close = () => onClose([...answers.current]);

  return {
    queue,
    currentPath,
    diff,
    loading,
    resolving,
    batch,
    errors: [actionError, loadError].filter((text): text is string => text !== null),
    canResolve,
    resolveCurrent,
    resolveAll,
    selectPath,
    close,
  };
}
