/**
 * The explorer's state and operations. Values that a later answer or timer must see as they
 * are now (resources, selection, the unsaved flag, the editor text) are kept in refs next to
 * their state, so a live check or a save started earlier never works on a stale copy.
 */
import { useCallback, useEffect, useMemo, useRef, useState, type MutableRefObject } from 'react';
import { getErrorMessage, subscribeContextChanges, subscribeSyncEvents } from '../../api/client';
import {
  applyRemotePreviewToDisk,
  bindLocalFolder,
  inspectProjectFolder,
  deleteProjectContextFile,
  getNetworkState,
  getProjectContextInsight,
  getProjectSyncStatus,
  keepProjectContextFileCopy,
  pauseProjectSync,
  pickProjectDirectory,
  previewProjectSync,
  readProjectContextFile,
  resumeProjectSync,
  revealInFileManager,
  scanProjectContext,
  setProjectSyncPolicy,
  untrackContextPath,
  writeProjectContextFile,
} from '../../api/commands';
import type {
  CommitResult,
  ConflictResolutionResult,
  ContextFileContent,
  ContextFileInsight,
  FolderCopyResult,
  PlannedConflict,
  Project,
  ProjectSyncState,
  ResourceCopyResult,
  RestoreResult,
  ScannedResource,
} from '../../api/types';
import { isPromptAlwaysPolicy, toIngestPolicyName } from '../../lib/projects';
import { useLeaveGuard } from '../../shell/leaveGuard';
import { useOptionalAuth } from '../../state/AuthProvider';
import { useSyncState } from '../../state/SyncStateProvider';
import { busySyncText, partialSyncText, resolvedConflictsText, syncResultKind, syncWaitRefusalText, toIncomingReviewItems } from '../../state/syncRules';
import type { IncomingItem } from '../incoming/incomingRules';
import { failureText } from './errorText';
import {
  LIVE_CHECK_MS,
  NOTICE_MS,
  STATUS_REFRESH_MS,
  firstShownResource,
  folderCopiedText,
  folderCopySkippedCount,
  openConflicts,
  conflictNoticeText,
  pausedText,
  policyFromSelectValue,
  untrackedCopyText,
} from './explorerRules';
import { compareScan, scannedLinks, scannedResources } from './liveCheck';
import { NOTHING_WAITING, storeNotRead, waitingReviewOf, type WaitingReview } from './waitingReview';
import { isAbsoluteDestination } from '../copy/copyPaths';
import { restoredText } from '../restore/restoreRules';
import { useTrackFolderQuestion } from '../common/TrackFolderQuestion';
import { focusedElement } from '../../components/FocusTrap';

export interface ExplorerCallbacks {
  onBackToProjects: () => void;
  onSelectProject: (project: Project) => void;
  onNavigateToStorage: () => void;
}

export type PendingAction =
  | { kind: 'selectResource'; resource: ScannedResource }
  | { kind: 'back' }
  | { kind: 'rescan' }
  /** Leaving the explorer another way (the main navigation, the tray, another project). */
  | { kind: 'leave'; proceed: () => void };

/** Why the unsaved text in the editor no longer matches the file on disk. */
export interface DiskNotice {
  path: string;
  kind: 'removed' | 'changed';
}

export function diskNoticeText(notice: DiskNotice): string {
  return notice.kind === 'removed' ? 'This file was removed on disk' : 'This file was changed on disk';
}

/** A run that left files out and named none of them. */
const NOT_ALL_SYNCED = 'Not every file of this project was synced.';

const sameJson = (a: unknown, b: unknown): boolean => JSON.stringify(a) === JSON.stringify(b);

/** A ref and a state that always hold the same value; the setter updates both at once. */
function useLatest<T>(initial: T): [T, MutableRefObject<T>, (value: T) => void] {
  const [value, setValue] = useState<T>(initial);
  const ref = useRef<T>(initial);
  const set = useCallback((next: T) => {
    ref.current = next;
    setValue(next);
  }, []);
  return [value, ref, set];
}

export function useContextExplorer(project: Project, callbacks: ExplorerCallbacks) {
  const projectId = project.id;
  const localPath = project.localPath ?? null;
  const isCloudOnly = !localPath;
  const auth = useOptionalAuth();
  const isConnected = auth === undefined || (auth.connection !== null && auth.connection.isActive !== false);
  const sync = useSyncState();
  const ingestPolicyName = useMemo(() => toIngestPolicyName(project.remoteIngestPolicy), [project.remoteIngestPolicy]);

  const [resources, resourcesRef, setResources] = useLatest<ScannedResource[]>([]);
  // Links the scan left out: the tree names them, as a link is never followed nor synced.
  const [skippedLinks, skippedLinksRef, setSkippedLinks] = useLatest<string[]>([]);
  const takeLinks = useCallback(
    (result: unknown) => {
      const next = scannedLinks(result);
      const current = skippedLinksRef.current;
      // An unchanged list is no new state: a live check of an unchanged tree renders nothing.
      if (current.length !== next.length || current.some((link, index) => link !== next[index])) setSkippedLinks(next);
    },
    [setSkippedLinks, skippedLinksRef],
  );
  const [selected, selectedRef, setSelected] = useLatest<ScannedResource | null>(null);
  const [fileContent, fileContentRef, setFileContent] = useLatest<ContextFileContent | null>(null);
  const [editText, editTextRef, setEditText] = useLatest('');
  const [dirty, dirtyRef, setDirty] = useLatest(false);
  const [insight, setInsight] = useState<ContextFileInsight | null>(null);
  const [scanning, setScanning] = useState(false);
  const [contentLoading, setContentLoading] = useState(false);
  const [insightLoading, setInsightLoading] = useState(false);
  const [saving, setSaving] = useState(false);
  const [removing, setRemoving] = useState(false);
  const [syncBusy, setSyncBusy] = useState(false);
  /** Apply to Local Disk is in flight (the backend may hold it until a running sync ends). */
  const [previewApplying, setPreviewApplying] = useState(false);
  const [contentError, setContentError] = useState<string | null>(null);
  const [successText, setSuccessText] = useState<string | null>(null);
  /** A notice of something that did not go all the way: a refusal, a halt, files left out. */
  const [warningText, setWarningText] = useState<string | null>(null);
  const [errorText, setErrorText] = useState<string | null>(null);
  // The last scan failed: the list shown is not what the folder holds, and an empty one says so.
  const [scanFailed, setScanFailed] = useState(false);
  const [diskNotice, diskNoticeRef, setDiskNotice] = useLatest<DiskNotice | null>(null);
  const [syncStatus, setSyncStatus] = useState<ProjectSyncState | null>(null);
  const [networkState, setNetworkState] = useState<string>('online');
  const [conflicts, setConflicts] = useState<Array<PlannedConflict | string>>([]);
  const [currentConflictPath, setCurrentConflictPath] = useState<string | null>(null);
  const [conflictDialogOpen, setConflictDialogOpen] = useState(false);
  const [incomingItems, setIncomingItems] = useState<IncomingItem[]>([]);
  const [waitingReview, setWaitingReview] = useState<WaitingReview>(NOTHING_WAITING);
  const [incomingOpen, setIncomingOpen] = useState(false);
  const [pendingUntrackPath, setPendingUntrackPath] = useState<string | null>(null);
  const [pendingDeletePath, setPendingDeletePath] = useState<string | null>(null);
  const [pendingAction, setPendingAction] = useState<PendingAction | null>(null);
  const [unsavedOpen, setUnsavedOpen] = useState(false);
  const [staleSavePath, setStaleSavePath] = useState<string | null>(null);
  const [copySource, setCopySource] = useState<ScannedResource | null>(null);
  const [copySnippet, setCopySnippet] = useState<string | null>(null);
  const [copyContent, setCopyContent] = useState<ContextFileContent | null>(null);
  const [copyOpen, setCopyOpen] = useState(false);
  const [copyFolderPath, setCopyFolderPath] = useState('');
  const [copyFolderOpen, setCopyFolderOpen] = useState(false);
  const [restoreOpen, setRestoreOpen] = useState(false);
  const [pauseMenuOpen, setPauseMenuOpen] = useState(false);
  const [detailsShown, setDetailsShown] = useState(true);
  const folderQuestion = useTrackFolderQuestion();

  const mountedRef = useRef(true);
  const loadTokenRef = useRef(0);
  const insightTokenRef = useRef(0);
  const syncGuardRef = useRef(false);
  const syncOpenerRef = useRef<HTMLElement | null>(null);
  const conflictOpenerRef = useRef<HTMLElement | null>(null);
  // The control that led to the incoming review; one that goes with the review (the notice of
  // files waiting for it) leaves the focus to the tree once the review is applied.
  const incomingOpenerRef = useRef<{ element: HTMLElement | null; goesWithReview: boolean }>({ element: null, goesWithReview: false });
  const incomingAppliedRef = useRef(false);
  // The file a confirmed untrack or delete took out of the tree, until its dialog has gone.
  const removedPathRef = useRef<string | null>(null);
  const liveGuardRef = useRef(false);
  const incomingReadRef = useRef<'idle' | 'running' | 'again'>('idle');
  // Only a project that asks before taking the store's changes has changes waiting for review.
  const reviewsIncomingRef = useRef(false);
  reviewsIncomingRef.current = isConnected && !isCloudOnly && isPromptAlwaysPolicy(ingestPolicyName);
  const syncStatusRef = useRef<ProjectSyncState | null>(null);
  const networkRef = useRef('online');
  const timersRef = useRef<Set<ReturnType<typeof setTimeout>>>(new Set());
  const callbacksRef = useRef(callbacks);
  callbacksRef.current = callbacks;

  useEffect(() => {
    mountedRef.current = true;
    const timers = timersRef.current;
    return () => {
      mountedRef.current = false;
      for (const timer of timers) clearTimeout(timer);
      timers.clear();
    };
  }, []);

  /**
   * One notice shows at a time, a success or a warning. A notice with a lifetime is cleared
   * when its timer fires, whatever notice shows by then.
   */
  const showNotice = useCallback((tone: 'success' | 'warning', text: string, lifetimeMs?: number) => {
    setSuccessText(tone === 'success' ? text : null);
    setWarningText(tone === 'warning' ? text : null);
    if (lifetimeMs === undefined) return;
    const timer = setTimeout(() => {
      timersRef.current.delete(timer);
      if (!mountedRef.current) return;
      setSuccessText(null);
      setWarningText(null);
    }, lifetimeMs);
    timersRef.current.add(timer);
  }, []);
  const showSuccess = useCallback((text: string, lifetimeMs?: number) => showNotice('success', text, lifetimeMs), [showNotice]);
  const showWarning = useCallback((text: string, lifetimeMs?: number) => showNotice('warning', text, lifetimeMs), [showNotice]);

  const replaceResourceEntry = useCallback(
    (path: string, change: Partial<ScannedResource>) => {
      setResources(resourcesRef.current.map((resource) => (resource.relativePath === path ? { ...resource, ...change } : resource)));
      const current = selectedRef.current;
      if (current && current.relativePath === path) setSelected({ ...current, ...change });
    },
    [resourcesRef, selectedRef, setResources, setSelected],
  );

  const takeContent = useCallback(
    (content: ContextFileContent | null) => {
      setFileContent(content);
      setEditText(content?.content ?? '');
      setDirty(false);
    },
    [setDirty, setEditText, setFileContent],
  );

  const loadInsight = useCallback((path: string) => {
    const token = ++insightTokenRef.current;
    setInsightLoading(true);
    getProjectContextInsight(projectId, path)
      .then((result) => {
        if (token === insightTokenRef.current && mountedRef.current) setInsight(result);
      })
      .catch((error: unknown) => {
        console.error('Failed to load insight:', error);
        if (token === insightTokenRef.current && mountedRef.current) setInsight(null);
      })
      .finally(() => {
        if (token === insightTokenRef.current && mountedRef.current) setInsightLoading(false);
      });
  }, [projectId]);

  /** Shows a file: its content and its insight load side by side; a later selection wins. */
  const loadResource = useCallback(
    (resource: ScannedResource) => {
      const token = ++loadTokenRef.current;
      setSelected(resource);
      setDiskNotice(null);
      takeContent(null);
      setContentLoading(true);
      setContentError(null);
      const current = () => token === loadTokenRef.current && mountedRef.current;
      readProjectContextFile(projectId, resource.relativePath)
        .then((result) => {
          if (current()) takeContent(result);
        })
        .catch((error: unknown) => {
          if (!current()) return;
          setContentError(failureText(error, 'Failed to load context file'));
          takeContent(null);
        })
        .finally(() => {
          if (current()) setContentLoading(false);
        });
      loadInsight(resource.relativePath);
    },
    [loadInsight, projectId, setDiskNotice, setSelected, takeContent],
  );

  const clearSelection = useCallback(() => {
    loadTokenRef.current += 1;
    insightTokenRef.current += 1;
    setSelected(null);
    takeContent(null);
    setInsight(null);
    setContentLoading(false);
    setInsightLoading(false);
    setContentError(null);
    setDiskNotice(null);
  }, [setDiskNotice, setSelected, takeContent]);

  /**
   * Unsaved text is never replaced by what a scan found: the selection stays, and the view
   * says when the file behind the text was removed or changed on disk.
   */
  const keepUnsavedSelection = useCallback(
    (entry: ScannedResource | undefined, changed: boolean) => {
      const current = selectedRef.current;
      if (!current) return;
      if (!entry) {
        setDiskNotice({ path: current.relativePath, kind: 'removed' });
        return;
      }
      setSelected(entry);
      const notice = diskNoticeRef.current;
      if (changed) setDiskNotice({ path: entry.relativePath, kind: 'changed' });
      else if (notice?.kind === 'removed') setDiskNotice(null);
    },
    [diskNoticeRef, selectedRef, setDiskNotice, setSelected],
  );

  /** Scan and select: the preferred path when the scan lists it, else the first file. */
  const scanAndSelect = useCallback(
    async (preferredPath: string | null, options: { leaveUnselected?: boolean } = {}) => {
      setScanning(true);
      try {
        const result = await scanProjectContext(projectId);
        const list = scannedResources(result);
        if (!mountedRef.current) return;
        setScanFailed(false);
        takeLinks(result);
        const before = selectedRef.current;
        setResources(list);
        if (options.leaveUnselected) clearSelection();
        else if (dirtyRef.current && before) {
          const entry = list.find((resource) => resource.relativePath === before.relativePath);
          keepUnsavedSelection(entry, entry !== undefined && (entry.contentHash !== before.contentHash || entry.sizeBytes !== before.sizeBytes));
        } else if (list.length > 0) loadResource(list.find((resource) => resource.relativePath === preferredPath) ?? firstShownResource(list)!);
        else clearSelection();
      } catch (error) {
        console.error('Failed to scan project context:', error);
        if (mountedRef.current) {
          setScanFailed(true);
          setErrorText(failureText(error, 'Failed to scan project context'));
        }
      } finally {
        if (mountedRef.current) setScanning(false);
      }
    },
    [clearSelection, dirtyRef, keepUnsavedSelection, loadResource, projectId, selectedRef, setResources, takeLinks],
  );

  /** Reads the selected file again after it changed on disk, unless the user has typed since. */
  const reloadContent = useCallback(
    (path: string) => {
      const token = loadTokenRef.current;
      readProjectContextFile(projectId, path)
        .then((result) => {
          if (token !== loadTokenRef.current || !mountedRef.current || selectedRef.current?.relativePath !== path) return;
          if (dirtyRef.current) setDiskNotice({ path, kind: 'changed' });
          else takeContent(result);
        })
        .catch((error: unknown) => console.error('Failed to reload updated file content:', error));
    },
    [dirtyRef, projectId, selectedRef, setDiskNotice, takeContent],
  );

  const liveCheck = useCallback(async () => {
    if (liveGuardRef.current) return;
    liveGuardRef.current = true;
    try {
      const result = await scanProjectContext(projectId);
      const next = scannedResources(result);
      if (!mountedRef.current) return;
      takeLinks(result);
      const current = selectedRef.current;
      const { changed, selectedEntry, selectedChanged } = compareScan(resourcesRef.current, next, current);
      if (!changed) return;
      setResources(next);
      if (current && dirtyRef.current) {
        keepUnsavedSelection(selectedEntry, selectedChanged);
        if (selectedEntry && selectedChanged) loadInsight(selectedEntry.relativePath);
      } else if (current && selectedEntry) {
        setSelected(selectedEntry);
        if (selectedChanged) {
          loadInsight(selectedEntry.relativePath);
          reloadContent(selectedEntry.relativePath);
        }
      } else if (next.length > 0) loadResource(firstShownResource(next)!);
      else clearSelection();
    } catch (error) {
      console.error('Live context observer check failed:', error);
    } finally {
      liveGuardRef.current = false;
    }
  }, [clearSelection, dirtyRef, keepUnsavedSelection, loadInsight, loadResource, projectId, reloadContent, resourcesRef, selectedRef, setResources, setSelected, takeLinks]);

  const refreshStatus = useCallback(async () => {
    try {
      const [status, network] = await Promise.all([getProjectSyncStatus(projectId), getNetworkState()]);
      if (!mountedRef.current) return;
      // An unchanged answer leaves the view as it is: nothing re-renders every five seconds.
      if (!sameJson(status, syncStatusRef.current)) {
        syncStatusRef.current = status;
        setSyncStatus(status);
      }
      if (network !== networkRef.current) {
        networkRef.current = network;
        setNetworkState(network);
      }
    } catch (error) {
      console.error('Failed to load sync status:', error);
    }
  }, [projectId]);

  /**
   * What the store holds for this device that waits for the user's review, planned against the
   * store's manifest. One read at a time; a request meanwhile reads once more after it.
   */
  const refreshIncoming = useCallback(async () => {
    if (incomingReadRef.current !== 'idle') {
      incomingReadRef.current = 'again';
      return;
    }
    do {
      incomingReadRef.current = 'running';
      if (!reviewsIncomingRef.current) setWaitingReview(NOTHING_WAITING);
      else {
        try {
          const waiting = waitingReviewOf(await previewProjectSync(projectId));
          if (mountedRef.current) setWaitingReview(waiting);
        } catch (error) {
          console.error('Failed to read the changes waiting for review:', error);
          // What an earlier check found may no longer hold: the failed check says so instead.
          if (mountedRef.current) setWaitingReview(storeNotRead(error));
        }
      }
    } while (mountedRef.current && askedAgain(incomingReadRef));
    incomingReadRef.current = 'idle';
  }, [projectId]);

  const refreshProjectState = sync.refreshProject;
  /** After an action that changed what is synced, every state the view shows is read again. */
  const rereadStates = useCallback(() => {
    void refreshProjectState(projectId);
    void refreshStatus();
    void refreshIncoming();
  }, [projectId, refreshIncoming, refreshProjectState, refreshStatus]);

  // Opening the view: first scan and status, the two timers, the change events and the window's focus.
  useEffect(() => {
    void scanAndSelect(null);
    void refreshStatus();
    // Another view may have resolved, restored or applied something since the state was read.
    void refreshProjectState(projectId);
    const statusTimer = setInterval(() => void refreshStatus(), STATUS_REFRESH_MS);
    const liveTimer = setInterval(() => void liveCheck(), LIVE_CHECK_MS);
    const check = () => void liveCheck();
    const unsubscribe = subscribeContextChanges(check);
    // A pass the scheduler ran may have left the store's changes waiting for review.
    const unsubscribeSync = subscribeSyncEvents((event: unknown) => {
      const { eventType, payload } = (event ?? {}) as { eventType?: unknown; payload?: { projectId?: unknown } };
      if (payload?.projectId === projectId && (eventType === 'syncCompleted' || eventType === 'syncConflictDetected')) void refreshIncoming();
    });
    window.addEventListener('focus', check);
    document.addEventListener('visibilitychange', check);
    return () => {
      clearInterval(statusTimer);
      clearInterval(liveTimer);
      unsubscribe();
      unsubscribeSync();
      window.removeEventListener('focus', check);
      document.removeEventListener('visibilitychange', check);
    };
    // Runs once per view: the view is mounted afresh for each project.
  }, []);

  // The connection arrives after the view opens, and the policy may change while it shows.
  useEffect(() => {
    void refreshIncoming();
  }, [isConnected, ingestPolicyName, refreshIncoming]);

  // ---- Editing ----

  const edit = useCallback(
    (text: string) => {
      setEditText(text);
      setDirty(text !== (fileContentRef.current?.content ?? ''));
    },
    [fileContentRef, setDirty, setEditText],
  );

  /**
   * Writes the editor's text over the copy it opened (`expectedHash`); the backend refuses it when
   * the file on disk is another one by now, and the user then chooses in the changed-on-disk dialog.
   */
  const writeText = useCallback(
    async (expectedHash: string | undefined): Promise<boolean> => {
      const target = selectedRef.current;
      if (!target || !dirtyRef.current) return false;
      const path = target.relativePath;
      const sent = editTextRef.current;
      setSaving(true);
      setErrorText(null);
      try {
        const result = await writeProjectContextFile(projectId, path, sent, expectedHash);
        if (!mountedRef.current || selectedRef.current?.relativePath !== path) return true;
        const savedText = result?.content ?? sent;
        setFileContent(result);
        // Text typed while the save was on its way stays in the editor, still unsaved.
        if (editTextRef.current === sent) {
          setEditText(savedText);
          setDirty(false);
        } else setDirty(editTextRef.current !== savedText);
        replaceResourceEntry(path, { contentHash: result.contentHash, sizeBytes: result.sizeBytes });
        setDiskNotice(null);
        setStaleSavePath(null);
        return true;
      } catch (error) {
        console.error('Failed to save context file:', error);
        if (!mountedRef.current) return false;
        if (isChangedOnDisk(error)) setStaleSavePath(path);
        else setErrorText(failureText(error, 'Failed to save file'));
        return false;
      } finally {
        if (mountedRef.current) setSaving(false);
      }
    },
    [dirtyRef, editTextRef, projectId, replaceResourceEntry, selectedRef, setDirty, setDiskNotice, setEditText, setFileContent],
  );

  const save = useCallback(() => writeText(fileContentRef.current?.contentHash ?? undefined), [fileContentRef, writeText]);

  /** The answers of the changed-on-disk dialog: the disk's copy, the text under a free name beside it, or the text over the disk's copy. */
  const staleSave = {
    cancel: () => setStaleSavePath(null),
    reload: () => {
      const path = staleSavePath;
      setStaleSavePath(null);
      if (path === null || selectedRef.current?.relativePath !== path) return;
      setDirty(false);
      setDiskNotice(null);
      reloadContent(path);
    },
    saveAsCopy: async () => {
      const path = staleSavePath;
      if (path === null) return;
      const copyPath = freeCopyPath(path, resourcesRef.current.map((resource) => resource.relativePath));
      setSaving(true);
      try {
        await keepProjectContextFileCopy(projectId, path, copyPath, editTextRef.current);
        if (!mountedRef.current) return;
        setStaleSavePath(null);
        setDirty(false);
        setDiskNotice(null);
        setSuccessText(`Your text was saved as ${copyPath}`);
        await scanAndSelect(copyPath);
      } catch (error) {
        if (mountedRef.current) setErrorText(failureText(error, 'Failed to save file'));
      } finally {
        if (mountedRef.current) setSaving(false);
      }
    },
    overwrite: async () => {
      const path = staleSavePath;
      if (path === null) return;
      try {
        // Over the copy the disk holds now, and still refused if yet another lands meanwhile.
        const current = await readProjectContextFile(projectId, path);
        setStaleSavePath(null);
        await writeText(current.contentHash);
      } catch (error) {
        if (mountedRef.current) setErrorText(failureText(error, 'Failed to save file'));
      }
    },
  };

  const discard = useCallback(() => {
    setEditText(fileContentRef.current?.content ?? '');
    setDirty(false);
    const notice = diskNoticeRef.current;
    const current = selectedRef.current;
    if (!notice || !current) return;
    // The text on screen is stale: show what the disk holds now.
    setDiskNotice(null);
    if (notice.kind === 'changed') {
      reloadContent(current.relativePath);
      return;
    }
    const first = firstShownResource(resourcesRef.current);
    if (first) loadResource(first);
    else clearSelection();
  }, [clearSelection, diskNoticeRef, fileContentRef, loadResource, reloadContent, resourcesRef, selectedRef, setDirty, setDiskNotice, setEditText]);

  const runAction = useCallback(
    (action: PendingAction) => {
      if (action.kind === 'selectResource') loadResource(action.resource);
      else if (action.kind === 'back') callbacksRef.current.onBackToProjects();
      else if (action.kind === 'leave') action.proceed();
      else void scanAndSelect(null);
    },
    [loadResource, scanAndSelect],
  );

  /** While the editor holds unsaved text, leaving it asks first. */
  const requestAction = useCallback(
    (action: PendingAction) => {
      if (dirtyRef.current) {
        setPendingAction(action);
        setUnsavedOpen(true);
      } else runAction(action);
    },
    [dirtyRef, runAction],
  );

  // Every other way out of the explorer asks the same question first.
  useLeaveGuard((proceed) => {
    if (!dirtyRef.current) return false;
    requestAction({ kind: 'leave', proceed });
    return true;
  });

  const selectFromTree = useCallback(
    (resource: ScannedResource) => {
      if (selectedRef.current?.relativePath === resource.relativePath) return;
      if (dirtyRef.current) requestAction({ kind: 'selectResource', resource });
      else loadResource(resource);
    },
    [dirtyRef, loadResource, requestAction, selectedRef],
  );

  const unsaved = {
    keepEditing: () => {
      setUnsavedOpen(false);
      setPendingAction(null);
    },
    discardChanges: () => {
      const action = pendingAction;
      discard();
      setUnsavedOpen(false);
      setPendingAction(null);
      if (action) runAction(action);
    },
    saveChanges: async () => {
      const action = pendingAction;
      setUnsavedOpen(false);
      setPendingAction(null);
      if ((await save()) && action) runAction(action);
    },
  };

  const back = () => {
    if (dirtyRef.current) requestAction({ kind: 'back' });
    else callbacks.onBackToProjects();
  };

  /** The connection-required panel leaves without the unsaved-changes question: nothing is open there. */
  const backWithoutCheck = () => callbacksRef.current.onBackToProjects();

  const rescan = () => {
    if (dirtyRef.current) requestAction({ kind: 'rescan' });
    else void scanAndSelect(selectedRef.current?.relativePath ?? null);
  };

  // ---- Sync status, policy, pause and resume ----

  const changePolicy = async (value: string) => {
    try {
      await setProjectSyncPolicy(projectId, policyFromSelectValue(value));
      await refreshStatus();
      showSuccess('Sync policy updated successfully');
    } catch (error) {
      setErrorText(getErrorMessage(error));
    }
  };

  // A pause puts "Resume Sync" in the place of the pause menu, a resume the menu back: the control
  // the user acted on is gone, and the header hands the focus on to the one that replaced it.
  const focusPauseControlRef = useRef(false);
  const takePauseControlFocus = useCallback(() => {
    const asked = focusPauseControlRef.current;
    focusPauseControlRef.current = false;
    return asked;
  }, []);

  const pause = async (seconds: number | null) => {
    focusPauseControlRef.current = true;
    try {
      await pauseProjectSync(projectId, seconds);
      setPauseMenuOpen(false);
      await refreshStatus();
      showSuccess(pausedText(seconds));
    } catch (error) {
      focusPauseControlRef.current = false;
      setErrorText(getErrorMessage(error));
    }
  };

  const resume = async () => {
    focusPauseControlRef.current = true;
    try {
      await resumeProjectSync(projectId);
      setPauseMenuOpen(false);
      await refreshStatus();
      showSuccess('Synchronization resumed');
    } catch (error) {
      focusPauseControlRef.current = false;
      setErrorText(getErrorMessage(error));
    }
  };

  // ---- Synchronisation ----

  /** Only a run that did all it says reads as a success; a refusal, a halt or files left out warn. */
  const routeSyncResult = (result: CommitResult | null | undefined) => {
    if (!result) return;
    const kind = syncResultKind({ remoteIngestPolicy: ingestPolicyName }, result);
    if (kind === 'busy') showWarning(busySyncText(), NOTICE_MS.alreadySyncing);
    else if (kind === 'conflict') {
      // The conflict notice with its "Resolve…" stands in for the notices while the conflicts are open.
      setSuccessText(null);
      setWarningText(null);
      setConflicts(result.conflicts);
      setCurrentConflictPath(result.conflicts[0].relativePath);
      conflictOpenerRef.current = syncOpenerRef.current;
      setConflictDialogOpen(true);
    } else if (kind === 'review') {
      setIncomingItems(toIncomingReviewItems(result));
      openIncoming(syncOpenerRef.current, false);
    } else {
      setConflicts([]);
      setCurrentConflictPath(null);
      if (kind === 'done') showSuccess(`✓ ${result.message ?? ''}`, NOTICE_MS.standard);
      else showWarning(kind === 'partial' ? partialSyncText(result, NOT_ALL_SYNCED) : (result.message ?? ''));
    }
  };

  const runSync = async (direction: 'push' | 'pull') => {
    if (syncGuardRef.current) return;
    syncGuardRef.current = true;
    // The button goes disabled while the pass runs, which drops its focus: a dialog the answer
    // opens hands the focus back to it.
    syncOpenerRef.current = focusedElement();
    setSyncBusy(true);
    setErrorText(null);
    try {
      const result = direction === 'push' ? await sync.pushToRemote(projectId, 'manual_sync') : await sync.pullFromRemote(projectId);
      if (!mountedRef.current) return;
      routeSyncResult(result);
      void refreshIncoming();
      await scanAndSelect(selectedRef.current?.relativePath ?? null);
    } catch (error) {
      if (mountedRef.current) setErrorText(failureText(error, direction === 'push' ? 'Failed to sync to remote' : 'Failed to sync from remote'));
    } finally {
      syncGuardRef.current = false;
      if (mountedRef.current) setSyncBusy(false);
    }
  };

  const applyPreviewToDisk = async () => {
    setSyncBusy(true);
    setPreviewApplying(true);
    try {
      const result = await applyRemotePreviewToDisk(projectId, null);
      // A sync that ran too long to wait for or a conflict applies nothing, and files changed
      // here are left as they are: the notice says so instead of a success.
      if (result?.status === 'already_syncing') showWarning(syncWaitRefusalText(result), NOTICE_MS.alreadySyncing);
      else if (result?.status === 'conflict') showWarning(result.message || 'Nothing was applied: conflicts with local changes need resolving first.');
      else if (result && Array.isArray(result.skippedFiles) && result.skippedFiles.length > 0) showWarning(partialSyncText(result, NOT_ALL_SYNCED));
      else showSuccess('✓ Applied remote preview changes to local disk', NOTICE_MS.standard);
      rereadStates();
      await scanAndSelect(selectedRef.current?.relativePath ?? null);
    } catch (error) {
      setErrorText(getErrorMessage(error));
    } finally {
      if (mountedRef.current) {
        setSyncBusy(false);
        setPreviewApplying(false);
      }
    }
  };

  // ---- Folder, reveal, untrack and delete ----

  const connectLocalFolder = async () => {
    const opener = document.activeElement;
    try {
      const chosen = await pickProjectDirectory(null);
      if (!chosen || !(await folderQuestion.confirm(await inspectProjectFolder(chosen), opener))) return;
      const updated = await bindLocalFolder(projectId, chosen);
      callbacksRef.current.onSelectProject(updated);
      await scanAndSelect(null);
    } catch (error) {
      setErrorText(getErrorMessage(error));
    }
  };

  const reveal = (relativePath: string | null) => {
    if (!localPath) return;
    revealInFileManager(localPath, relativePath).catch((error: unknown) => console.error('Failed to reveal path in file manager:', error));
  };

  /**
   * Untracking or deleting the file in front of the user: the confirmation stays open with the
   * error when it fails. The user chose to let go of that file, so its unsaved text goes too.
   */
  const removeFile = async (
    path: string | null,
    remove: (path: string) => Promise<void>,
    failure: { log: string; fallback: string },
    done: (path: string) => void,
    leaveUnselected: boolean,
  ) => {
    if (path === null) return;
    setRemoving(true);
    setErrorText(null);
    removedPathRef.current = null;
    try {
      await remove(path);
      removedPathRef.current = path;
      done(path);
      const wasSelected = selectedRef.current?.relativePath === path;
      if (wasSelected) setDirty(false);
      await scanAndSelect(null, { leaveUnselected: leaveUnselected && wasSelected });
    } catch (error) {
      console.error(failure.log, error);
      setErrorText(failureText(error, failure.fallback));
    } finally {
      if (mountedRef.current) setRemoving(false);
    }
  };

  const confirmUntrack = () =>
    removeFile(
      pendingUntrackPath,
      (path) => untrackContextPath(projectId, path),
      { log: 'Failed to untrack context file:', fallback: 'Failed to untrack file' },
      () => setPendingUntrackPath(null),
      false,
    );

  /** The hash of the copy the user is looking at: the open file's, else the tree's. */
  const openedHash = (path: string): string | undefined => {
    if (selectedRef.current?.relativePath === path && fileContentRef.current) return fileContentRef.current.contentHash;
    return resourcesRef.current.find((resource) => resource.relativePath === path)?.contentHash;
  };

  const confirmDelete = () =>
    removeFile(
      pendingDeletePath,
      (path) => deleteProjectContextFile(projectId, path, true, openedHash(path)),
      { log: 'Failed to delete context file:', fallback: 'Failed to delete file from disk' },
      () => setPendingDeletePath(null),
      true,
    );

  // ---- Copying ----

  /** The dialog copies a file with that file's own saved content. */
  const copyFile = (path?: string) => {
    const source = resourcesRef.current.find((resource) => resource.relativePath === path) ?? selectedRef.current;
    if (!source) return;
    setCopySource(source);
    setCopySnippet(null);
    setCopyContent(null);
    setCopyOpen(true);
    if (source.relativePath === selectedRef.current?.relativePath) return;
    if (!dirtyRef.current) {
      loadResource(source);
      return;
    }
    // Unsaved text of the open file stays where it is; the other file is read for the dialog alone.
    readProjectContextFile(projectId, source.relativePath)
      .then((content) => {
        if (mountedRef.current) setCopyContent(content);
      })
      .catch((error: unknown) => console.error('Failed to load context file for copying:', error));
  };

  const projectState = sync.syncStates[projectId];
  const stillOpen = useMemo(() => openConflicts(conflicts, projectState), [conflicts, projectState]);

  /** The conflict dialog again, from the conflict notice: for the conflicts still open. */
  const resolveConflicts = () => {
    if (stillOpen.length === 0) return;
    setConflicts(stillOpen);
    setCurrentConflictPath(conflictPathOf(stillOpen[0]) ?? null);
    conflictOpenerRef.current = focusedElement();
    setConflictDialogOpen(true);
  };

  /** Where the focus goes when the conflict dialog closes and what had it before is gone or disabled. */
  const conflictFocusReturn = useCallback(() => conflictOpenerRef.current, []);

  const openIncoming = (opener: HTMLElement | null, goesWithReview: boolean) => {
    incomingOpenerRef.current = { element: opener, goesWithReview };
    incomingAppliedRef.current = false;
    setIncomingOpen(true);
  };

  /** Where the focus goes when the incoming review closes. */
  const incomingFocusReturn = useCallback(() => {
    const { element, goesWithReview } = incomingOpenerRef.current;
    return goesWithReview && incomingAppliedRef.current ? treeRowInPlaceOf(null) : element;
  }, []);

  /** After an untrack or a delete the focus goes to the tree, where the file was; after a cancel, back to what asked. */
  const removalFocusReturn = useCallback(() => {
    const removed = removedPathRef.current;
    removedPathRef.current = null;
    return removed === null ? null : treeRowInPlaceOf(removed);
  }, []);

  /** The review of what waits in the store, opened from the explorer's notice. */
  const reviewWaiting = () => {
    if (waitingReview.items.length === 0) return;
    setIncomingItems(waitingReview.items);
    openIncoming(focusedElement(), true);
  };

  const copySelection = (snippet: string) => {
    setCopySource(selectedRef.current);
    setCopySnippet(snippet === '' ? null : snippet);
    setCopyContent(null);
    setCopyOpen(true);
  };

  const copyFolder = (folderPath: string) => {
    setCopyFolderPath(folderPath);
    setCopyFolderOpen(true);
  };

  const copyDialogContent = (() => {
    const path = copySource?.relativePath;
    if (!path) return null;
    if (copyContent?.relativePath === path) return copyContent;
    return fileContent?.relativePath === path ? fileContent : null;
  })();

  // ---- Dialog completions ----

  const completions = {
    fileCopied: (result: ResourceCopyResult) => {
      // A copy no project tracks never syncs: the user must hear that, not plain success.
      if (result.tracked === true) showSuccess(`✓ Successfully copied context to ${result.destinationPath}`, NOTICE_MS.standard);
      else showWarning(untrackedCopyText(result.destinationPath));
      // A copy into another folder (another project's) leaves this project's selection as it was.
      void scanAndSelect(isAbsoluteDestination(result.destinationPath) ? (selectedRef.current?.relativePath ?? null) : result.destinationPath);
    },
    folderCopied: (result: FolderCopyResult) => {
      if (folderCopySkippedCount(result) > 0) showWarning(folderCopiedText(result));
      else showSuccess(folderCopiedText(result), NOTICE_MS.folderCopied);
      void scanAndSelect(null);
    },
    restored: (result: RestoreResult) => {
      // A restore that could not bring back every file it was asked to says which; no tick.
      // Either way it names where each local copy it moved aside is kept.
      if (result.status === 'success') showSuccess(`✓ ${restoredText(result)}`, NOTICE_MS.standard);
      else showWarning(restoredText(result));
      rereadStates();
      void scanAndSelect(null);
    },
    incomingApplied: (result: CommitResult | null) => {
      incomingAppliedRef.current = true;
      // Files that changed here since the review are left as they are: the answer names them.
      // Otherwise the answer says what was done, which is not always a write to the disk (App
      // Preview Mode leaves it untouched), and a file in conflict was left out of it.
      const conflicted = result && Array.isArray(result.conflicts) ? result.conflicts.length : 0;
      if (result && Array.isArray(result.skippedFiles) && result.skippedFiles.length > 0) showWarning(partialSyncText(result, NOT_ALL_SYNCED));
      else if (result && conflicted > 0) showWarning(`${result.message}. ${conflictNoticeText(conflicted)}`);
      else showSuccess(`✓ ${result?.message || 'Applied remote updates to local disk'}`, NOTICE_MS.standard);
      rereadStates();
      void scanAndSelect(selectedRef.current?.relativePath ?? null);
    },
    conflictsResolved: (result: ConflictResolutionResult, all: readonly ConflictResolutionResult[] = [result]) => {
      showSuccess(`✓ ${resolvedConflictsText(all)}`, NOTICE_MS.standard);
      setConflicts([]);
      setCurrentConflictPath(null);
      setConflictDialogOpen(false);
      void scanAndSelect(result.relativePath);
    },
    closeCopy: () => {
      setCopyOpen(false);
      setCopySource(null);
      setCopySnippet(null);
      setCopyContent(null);
    },
    closeCopyFolder: () => setCopyFolderOpen(false),
    closeRestore: () => setRestoreOpen(false),
    closeIncoming: () => {
      setIncomingOpen(false);
      void refreshIncoming();
    },
    closeConflicts: (resolvedSoFar: readonly ConflictResolutionResult[] = []) => {
      // Conflicts left for later stay open: the notice keeps offering them, and the project's
      // state, read again, drops the files the dialog resolved before it closed. What those
      // resolutions said is shown, as each may name where this device's text is kept.
      if (resolvedSoFar.length > 0) showSuccess(`✓ ${resolvedConflictsText(resolvedSoFar)}`, NOTICE_MS.standard);
      setConflictDialogOpen(false);
      setCurrentConflictPath(null);
      rereadStates();
    },
  };

  const conflictStart = currentConflictPath ?? conflictPathOf(conflicts[0]) ?? '';

  return {
    project,
    projectId,
    folderQuestionDialog: folderQuestion.dialog,
    localPath,
    isCloudOnly,
    isConnected,
    ingestPolicyName,
    resources,
    skippedLinks,
    selected,
    fileContent,
    editText,
    dirty,
    insight,
    scanning,
    scanFailed,
    contentLoading,
    insightLoading,
    saving,
    removing,
    syncBusy,
    previewApplying,
    contentError,
    successText,
    warningText,
    errorText,
    diskNotice,
    syncStatus,
    networkState,
    conflicts,
    conflictDialogOpen,
    conflictStart,
    openConflicts: stillOpen,
    resolveConflicts,
    conflictFocusReturn,
    incomingFocusReturn,
    removalFocusReturn,
    incomingItems,
    incomingOpen,
    waitingReview,
    reviewWaiting,
    checkStoreAgain: refreshIncoming,
    pendingUntrackPath,
    pendingDeletePath,
    pendingAction,
    unsavedOpen,
    staleSavePath,
    staleSave,
    copySource,
    copySnippet,
    copyDialogContent,
    copyOpen,
    copyFolderPath,
    copyFolderOpen,
    restoreOpen,
    pauseMenuOpen,
    detailsShown,
    setSuccessText,
    setWarningText,
    setErrorText,
    setPendingUntrackPath,
    setPendingDeletePath,
    setRestoreOpen,
    setPauseMenuOpen,
    setDetailsShown,
    selectFromTree,
    edit,
    save,
    discard,
    unsaved,
    back,
    backWithoutCheck,
    rescan,
    changePolicy,
    pause,
    resume,
    takePauseControlFocus,
    runSync,
    applyPreviewToDisk,
    connectLocalFolder,
    reveal,
    confirmUntrack,
    confirmDelete,
    copyFile,
    copySelection,
    copyFolder,
    completions,
  };
}

/** The failure of a save or delete whose file changed on disk since the editor opened it. */
export function isChangedOnDisk(error: unknown): boolean {
  return typeof error === 'object' && error !== null && (error as { code?: unknown }).code === 'CONFLICT_ERROR';
}

/** "docs/AGENTS.md" becomes "docs/AGENTS.my-copy.md", then "docs/AGENTS.my-copy-2.md", ... while the name is taken. */
export function freeCopyPath(path: string, taken: readonly string[]): string {
  const slash = path.lastIndexOf('/');
  const folder = path.slice(0, slash + 1);
  const name = path.slice(slash + 1);
  const dot = name.lastIndexOf('.');
  const [stem, extension] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ''];
  const used = new Set(taken);
  for (let attempt = 1; ; attempt += 1) {
    const candidate = `${folder}${stem}.my-copy${attempt === 1 ? '' : `-${attempt}`}${extension}`;
    if (!used.has(candidate)) return candidate;
  }
}

/**
 * The tree's row that takes the focus in place of a file taken out of it (or of a control that
 * went with a change of the tree): its tab stop, or, while that is still the file's own row,
 * the row beside it.
 */
function treeRowInPlaceOf(removedPath: string | null): HTMLElement | null {
  const tree = document.querySelector('[role="tree"][aria-label="Context files"]');
  if (!tree) return null;
  const rows = Array.from(tree.querySelectorAll<HTMLElement>('[role="treeitem"]'));
  const removedKey = removedPath === null ? null : `file:${removedPath}`;
  const stop = rows.find((row) => row.tabIndex === 0 && row.dataset.key !== removedKey);
  if (stop) return stop;
  const at = rows.findIndex((row) => row.dataset.key === removedKey);
  return rows[at + 1] ?? rows[at - 1] ?? null;
}

/** Read through a function: a request that arrived during an await is not narrowed away. */
function askedAgain(read: MutableRefObject<'idle' | 'running' | 'again'>): boolean {
  return read.current === 'again';
}

function conflictPathOf(conflict: PlannedConflict | string | undefined): string | undefined {
  if (conflict === undefined) return undefined;
  return typeof conflict === 'string' ? conflict : conflict.relativePath;
}

export type ExplorerController = ReturnType<typeof useContextExplorer>;
