import { Activity, Box, Cloud, CloudOff, FolderGit2, FolderOpen, GitBranch, HardDrive, RefreshCw, Settings, TriangleAlert, WandSparkles } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { getNetworkState, listSyncActivities, revealInFileManager, syncProjectToRemote } from '../../api/commands';
import type { Project, SyncActivity } from '../../api/types';
import { AlertBanner } from '../../components/AlertBanner';
import { Button } from '../../components/Button';
import { focusedElement, openerOr } from '../../components/FocusTrap';
import { EmptyState } from '../../components/EmptyState';
import { ScreenLayout } from '../../components/layout';
import { useAuth } from '../../state/AuthProvider';
import { useSyncAllQueue } from '../../state/syncAllQueue';
import { useSyncSummary } from '../../state/syncHooks';
import { AWAITING_REVIEW_PHRASE, toIncomingReviewItems } from '../../state/syncRules';
import { SyncWaitNote } from '../common/SyncWaitNote';
import { connectionTrouble } from '../storage/providers';
import { ConflictResolutionDialog } from '../conflict/ConflictResolutionDialog';
import { failureWithReason } from '../explorer/errorText';
import { IncomingChangesDialog } from '../incoming/IncomingChangesDialog';
import { OFFLINE_SYNC_TITLE, cloudStorageValue, getProviderDisplayName, pendingChangesMetric, unreachableFolderSyncTitle, type ActivityAction } from './dashboardRules';
import { ProjectCard } from './ProjectCard';
import { RecentActivity } from './RecentActivity';
import './dashboard.css';

type Callback = (...args: never[]) => unknown;

export interface DashboardViewProps {
  projects: Project[];
  onSelectProject: (project: Project) => void;
  onNavigateToProjects: Callback;
  onNavigateToStorage: Callback;
  onNavigateToActivity: Callback;
  onNavigateToDiagnostics: Callback;
  onNavigateToSettings: Callback;
  onLaunchOnboarding: Callback;
  onRefreshData: Callback;
}

export const DASHBOARD_REFRESH_MS = 8_000;
const RECENT_ACTIVITY_COUNT = 5;

const PROVIDER_ICONS: Record<string, typeof Cloud> = { github: GitBranch, google_drive: HardDrive, dropbox: Box, icloud_drive: FolderOpen };

/**
 * Where the focus goes when the action of an activity entry has gone: the next entry's action
 * from that entry on, else the nearest one before it, else the list itself.
 */
function activitySuccessor(list: HTMLUListElement | null, activityId: string | null): HTMLElement | null {
  if (!list || !list.isConnected) return null;
  const entries = Array.from(list.querySelectorAll<HTMLElement>('[data-activity-id]'));
  const from = entries.findIndex((entry) => entry.dataset.activityId === activityId);
  const actionOf = (entry: HTMLElement) => entry.querySelector<HTMLButtonElement>('[data-activity-action]:not(:disabled)');
  if (from >= 0) {
    const after = entries.slice(from).map(actionOf).find((button) => button !== null);
    const before = entries.slice(0, from).reverse().map(actionOf).find((button) => button !== null);
    return after ?? before ?? list;
  }
  return list;
}

/** A review item for each path an activity names; nothing is known of its remote copy yet. */
const reviewItemsFor = (paths: readonly string[]) => paths.map((relativePath) => ({ relativePath, remoteHash: '', baseHash: null, remoteVersionId: null, sizeBytes: null }));

export function DashboardView(props: DashboardViewProps) {
  const { projects, onSelectProject } = props;
  const { connection, health, isAuthError, refreshHealth } = useAuth();
  const { syncStates, anySyncing, refreshAll } = useSyncSummary();
  const [networkState, setNetworkState] = useState('online');
  const [activities, setActivities] = useState<SyncActivity[]>([]);
  // Why the last read of the recent activity failed; its last list stays shown beside it.
  const [activitiesError, setActivitiesError] = useState<string | null>(null);
  const [cardSyncs, setCardSyncs] = useState<ReadonlySet<string>>(new Set());
  const [reviewing, setReviewing] = useState(false);
  const cardSyncsRef = useRef(new Set<string>());
  // The control that started what may end in a dialog (a sync, a review, a resolution): it goes
  // disabled while its run goes on, which drops its focus, and the dialog hands it back.
  const openerRef = useRef<HTMLElement | null>(null);
  // The Recent Activity entry whose action opened the dialog: a resolved conflict takes its
  // Resolve away, and the focus then goes to the next action of the list, else the list.
  const activityListRef = useRef<HTMLUListElement>(null);
  const openerActivityRef = useRef<string | null>(null);
  const noteOpener = (activityId: string | null = null) => {
    openerRef.current = focusedElement();
    openerActivityRef.current = activityId;
  };
  const returnFocusToOpener = useCallback(() => openerOr(openerRef.current, () => activitySuccessor(activityListRef.current, openerActivityRef.current)), []);
  // The Resolve goes only once the project's state is read again, after the dialog has closed
  // and handed the focus back to it (or while it waits, disabled, for the follow-up sync).
  useLayoutEffect(() => {
    const opener = openerRef.current;
    if (openerActivityRef.current === null || opener === null || opener.isConnected) return;
    const successor = activitySuccessor(activityListRef.current, openerActivityRef.current);
    openerActivityRef.current = null;
    if (focusedElement() === null) successor?.focus();
  });
  const connected = connection !== null && connection.isActive !== false;
  const offline = networkState === 'offline';

  const projectsRef = useRef(projects);
  projectsRef.current = projects;
  const refreshDashboard = useCallback(async () => {
    const [network, recent] = await Promise.allSettled([getNetworkState(), listSyncActivities(null, null)]);
    if (network.status === 'fulfilled') {
      if (typeof network.value === 'string') setNetworkState(network.value);
    } else {
      console.error('Failed to load dashboard metrics:', network.reason);
    }
    if (recent.status === 'fulfilled') {
      setActivities(Array.isArray(recent.value) ? recent.value.slice(0, RECENT_ACTIVITY_COUNT) : []);
      setActivitiesError(null);
    } else {
      console.error('Failed to load dashboard metrics:', recent.reason);
      setActivitiesError(failureWithReason('Recent activity could not be loaded', recent.reason));
    }
    const ids = projectsRef.current.map((project) => project.id);
    if (ids.length > 0) await refreshAll(ids);
  }, [refreshAll]);

  const { state: run, queue } = useSyncAllQueue(() => {
    (props.onRefreshData as () => void)();
    void refreshDashboard();
  });

  // At once, then every 8 s; a new project list or another connection restarts the timer.
  const projectsKey = useMemo(() => JSON.stringify(projects), [projects]);
  const connectionId = connection?.id ?? null;
  useEffect(() => {
    void refreshDashboard();
    const timer = setInterval(() => void refreshDashboard(), DASHBOARD_REFRESH_MS);
    return () => clearInterval(timer);
  }, [projectsKey, connectionId, refreshDashboard]);

  const syncCard = async (project: Project) => {
    if (cardSyncsRef.current.has(project.id)) return;
    noteOpener();
    cardSyncsRef.current.add(project.id);
    setCardSyncs(new Set(cardSyncsRef.current));
    try {
      await queue.syncOne(project);
    } finally {
      cardSyncsRef.current.delete(project.id);
      setCardSyncs(new Set(cardSyncsRef.current));
    }
  };

  const reveal = (project: Project) => {
    if (!project.localPath) return;
    revealInFileManager(project.localPath, null).catch((error: unknown) => console.error('Failed to reveal project directory:', error));
  };

  const reviewBySync = async (project: Project) => {
    setReviewing(true);
    try {
      const result = await syncProjectToRemote(project.id, 'manual_sync');
      if (result.status === 'conflict' && result.conflicts.length > 0) queue.openConflict(project, result.conflicts);
      else if (result.committedFiles.length > 0 && result.message.includes(AWAITING_REVIEW_PHRASE)) queue.openIncoming(project, toIncomingReviewItems(result));
      else onSelectProject(project);
    } catch (error) {
      console.error('Failed to review activity:', error);
      onSelectProject(project);
    } finally {
      setReviewing(false);
    }
  };

  const runActivityAction = (project: Project, action: ActivityAction, activity: SyncActivity) => {
    noteOpener(activity.id);
    switch (action.kind) {
      case 'resolve':
        queue.openConflict(project, action.conflicts);
        return;
      case 'review':
        queue.openIncoming(project, reviewItemsFor(action.paths));
        return;
      case 'explorer':
        onSelectProject(project);
        return;
      case 'review-by-sync':
        void reviewBySync(project);
    }
  };

  const running = run.busy;
  const syncingAnything = running || anySyncing;

  const go = (callback: Callback) => () => (callback as () => void)();
  const providerName = getProviderDisplayName(connection?.providerType);
  const trouble = isAuthError && connection ? connectionTrouble(connection, providerName) : null;
  // A store folder that cannot be reached fails every sync with the check's own words: the
  // buttons say them instead of starting a run that can only fail. "Check Again" in the banner
  // (and the timed check) enables them once the folder is back.
  const syncBlocked = trouble && !trouble.signIn ? unreachableFolderSyncTitle(health?.message) : null;
  const syncAllTitle = !connected
    ? 'Connect cloud storage in Cloud Storage tab to synchronize projects'
    : running
      ? 'Synchronization in progress...'
      : offline
        ? OFFLINE_SYNC_TITLE
        : (syncBlocked ?? undefined);
  const pending = pendingChangesMetric(projects, syncStates);
  const ProviderIcon = connection ? (PROVIDER_ICONS[connection.providerType] ?? Cloud) : CloudOff;

  return (
    <ScreenLayout padded maxWidth="wide" data-view-screen="dashboard">
      <div className="mq-dash-body">
        <section className="mq-dash-hero">
          <div>
            <h1 className="mq-view-title">Developer Context Dashboard</h1>
            <p className="mq-muted mq-dash-hero__subtitle">Manage, monitor, and synchronize AI coding instructions across all registered projects.</p>
          </div>
          <div className="mq-dash-hero__actions">
            <Button variant="primary" onClick={go(props.onNavigateToProjects)}>
              + Add Project
            </Button>
            <Button
              leftIcon={<RefreshCw size={14} className={syncingAnything ? 'mq-spin' : undefined} aria-hidden="true" />}
              disabled={running || anySyncing || projects.length === 0 || !connected || offline || syncBlocked !== null}
              title={syncAllTitle}
              onClick={() => {
                noteOpener();
                void queue.syncAll(projects);
              }}
            >
              {syncingAnything ? 'Syncing...' : 'Sync All'}
            </Button>
            <Button leftIcon={<WandSparkles size={14} aria-hidden="true" />} title="Launch Onboarding Wizard" onClick={go(props.onLaunchOnboarding)}>
              Setup Wizard
            </Button>
            <Button icon={<Settings size={16} aria-hidden="true" />} aria-label="Application Settings" title="Settings" onClick={go(props.onNavigateToSettings)} />
          </div>
        </section>

        <SyncWaitNote syncing={syncingAnything} providerType={connection?.providerType ?? null} />
        {run.feedback !== null && <AlertBanner variant={run.feedbackTone}>{run.feedback}</AlertBanner>}
        {offline && (
          <AlertBanner variant="warning" title="Offline Mode:">
            Network is unreachable. Changes are safely queued locally and will sync once reconnected.
          </AlertBanner>
        )}
        {trouble && (
          <div className="mq-dash-auth" role="alert">
            <TriangleAlert size={16} aria-hidden="true" />
            <span className="mq-dash-auth__text">
              <strong>{trouble.title}</strong> {trouble.text}
            </span>
            {trouble.signIn ? (
              <Button size="sm" variant="danger" onClick={go(props.onNavigateToStorage)}>
                Reconnect {providerName} →
              </Button>
            ) : (
              <span className="mq-dash-auth__actions">
                <Button size="sm" variant="danger" onClick={refreshHealth}>
                  Check Again
                </Button>
                <Button size="sm" variant="outline" onClick={go(props.onNavigateToStorage)}>
                  Open Cloud Storage →
                </Button>
              </span>
            )}
          </div>
        )}

        <div className="mq-dash-metrics">
          <MetricCard icon={<FolderGit2 size={18} aria-hidden="true" />} label="Tracked Projects" value={String(projects.length)} note="Click to manage projects →" onClick={go(props.onNavigateToProjects)} />
          <MetricCard
            icon={<ProviderIcon size={18} aria-hidden="true" />}
            label="Cloud Storage"
            value={cloudStorageValue(connection)}
            note={trouble ? trouble.note : connection ? 'Connected & Active' : 'Connect Provider →'}
            tone={trouble ? 'danger' : undefined}
            onClick={go(props.onNavigateToStorage)}
          />
          <MetricCard icon={<RefreshCw size={18} aria-hidden="true" />} label="Pending Changes" value={String(pending.value)} note={pending.note} />
          <MetricCard
            icon={<Activity size={18} aria-hidden="true" />}
            label="System Health"
            value={networkState === 'online' ? 'Online' : 'Offline'}
            note="WAL SQLite & Native Watcher →"
            onClick={go(props.onNavigateToDiagnostics)}
          />
        </div>

        <div className="mq-dash-columns">
          <section className="mq-dash-panel mq-dash-projects" aria-labelledby="mq-dash-projects-title">
            <header className="mq-dash-panel__header">
              <h2 id="mq-dash-projects-title" className="mq-dash-panel__title">
                Projects Overview
              </h2>
              <Button variant="link" size="sm" onClick={go(props.onNavigateToProjects)}>
                Manage Projects ({projects.length}) →
              </Button>
            </header>
            {projects.length === 0 ? (
              <EmptyState title="No Tracked Projects Yet" description="Track your first development repository to begin inspecting and synchronizing AI instructions across your workstations.">
                <Button variant="primary" onClick={go(props.onNavigateToProjects)}>
                  + Track First Project
                </Button>
                <Button onClick={go(props.onLaunchOnboarding)}>Launch Setup Wizard</Button>
              </EmptyState>
            ) : (
              <div className="mq-dash-projects__grid">
                {projects.map((project) => (
                  <ProjectCard
                    key={project.id}
                    project={project}
                    state={syncStates[project.id]}
                    isSyncing={cardSyncs.has(project.id) || (running && run.pendingIds.includes(project.id))}
                    connected={connected}
                    queueRunning={running}
                    offline={offline}
                    syncBlocked={syncBlocked}
                    onOpen={onSelectProject}
                    onSync={(target) => void syncCard(target)}
                    onReveal={reveal}
                  />
                ))}
              </div>
            )}
          </section>

          <aside className="mq-dash-side">
            <RecentActivity
              activities={activities}
              loadError={activitiesError}
              projects={projects}
              states={syncStates}
              actionsDisabled={running || reviewing}
              onAction={runActivityAction}
              onViewAll={go(props.onNavigateToActivity)}
              listRef={activityListRef}
            />
            <Guidelines />
          </aside>
        </div>

        {run.conflict !== null && run.conflict.conflicts.length > 0 && (
          <ConflictResolutionDialog
            project={run.conflict.project}
            relativePath={run.conflict.relativePath}
            conflicts={run.conflict.conflicts}
            isOpen
            onClose={(resolvedSoFar) => queue.dialogClosed(resolvedSoFar)}
            onResolved={(_, all) => void queue.conflictResolved(all)}
            returnFocusTo={returnFocusToOpener}
          />
        )}
        {run.incoming !== null && run.incoming.items.length > 0 && (
          <IncomingChangesDialog
            project={run.incoming.project}
            items={run.incoming.items}
            isOpen
            onClose={() => queue.dialogClosed()}
            onApplied={(result) => void queue.incomingApplied(result)}
            returnFocusTo={returnFocusToOpener}
          />
        )}
      </div>
    </ScreenLayout>
  );
}

interface MetricCardProps {
  icon: ReactNode;
  label: string;
  value: string;
  note: string;
  tone?: 'danger';
  onClick?: () => void;
}

function MetricCard({ icon, label, value, note, tone, onClick }: MetricCardProps) {
  const body = (
    <>
      <span className="mq-dash-metric__top">
        <span className="mq-dash-metric__label">{label}</span>
        <span className="mq-dash-metric__icon">{icon}</span>
      </span>
      <span className="mq-dash-metric__value">{value}</span>
      <span className={['mq-dash-metric__note', tone ? `mq-dash-metric__note--${tone}` : ''].filter(Boolean).join(' ')}>{note}</span>
    </>
  );
  if (!onClick) return <div className="mq-dash-metric">{body}</div>;
  return (
    <button type="button" className="mq-dash-metric mq-dash-metric--link" onClick={onClick}>
      {body}
    </button>
  );
}

function Guidelines() {
  return (
    <section className="mq-dash-panel" aria-labelledby="mq-dash-guidelines-title">
      <header className="mq-dash-panel__header">
        <h2 id="mq-dash-guidelines-title" className="mq-dash-panel__title">
          AI Context Guidelines
        </h2>
      </header>
      <ul className="mq-dash-tips">
        <li>
          <strong>.agents/</strong> instructions apply across all compatible AI coding tools and agents.
        </li>
        <li>
          <strong>Secrets Protected:</strong> <code>.env</code>, <code>.pem</code>, and token files are auto-excluded from cloud manifests.
        </li>
        <li>
          Use <strong>Cross-Context Copy</strong> inside Context Explorer to port rules between Cursor, Claude, and Copilot.
        </li>
      </ul>
    </section>
  );
}
