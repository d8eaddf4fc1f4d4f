import { Spin } from 'antd';
import { Zap } from 'lucide-react';
import { Suspense, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type SyntheticEvent } from 'react';
import { getErrorMessage, isInAppWindow, subscribeNavigateView } from '../api/client';
import {
  discoverRemoteWorkspaces as sendDiscoverRemoteWorkspaces,
  executeShortcutAction,
  getAppInfo,
  getDatabaseStatus,
  getNetworkState,
  getOnboardingVersion,
  listProjects,
  listShortcutSettings,
} from '../api/commands';
import type { Project, ShortcutSetting } from '../api/types';
import { STORAGE_KEYS, parseNavLayout, readFlag, readPreference, removePreference, writePreference, type NavLayout } from '../lib/storage';
import { AuthProvider, useOptionalAuth } from '../state/AuthProvider';
import { SyncStateProvider } from '../state/SyncStateProvider';
import { AppThemeProvider } from '../theme/AppThemeProvider';
import { APP_VERSION } from '../version';
import {
  ActivityView,
  DashboardView,
  DiagnosticsView,
  ExplorerEmptyView,
  ExplorerView,
  preloadView,
  ProjectsView,
  SettingsView,
  ShortcutsView,
  StorageView,
  TrayView,
} from '../views/PlaceholderViews';
import { CURRENT_ONBOARDING_VERSION, WizardGate } from '../views/WizardGate';
import { BackgroundUpdateDialogs, useBackgroundUpdateCheck } from '../views/update/BackgroundUpdate';
import { AppHeader } from './AppHeader';
import { ErrorBoundary } from './ErrorBoundary';
import { LeaveGuardProvider, useGuardedLeave } from './leaveGuard';
import { LoadingScreen } from './LoadingScreen';
import { buildNavEntries, isViewKey, type ViewKey } from './nav';
import { findShortcut, isEditableTarget, pressedKeys } from './shortcutKeys';
import { SidebarNav } from './SidebarNav';
import { StatusBar } from './StatusBar';

export interface AppState {
  appName: string;
  version: string;
  deviceId: string;
  dataDir: string;
  dbVersion: number;
  dbConnected: boolean;
  projects: Project[];
  networkState: string;
}

export const INITIAL_APP_STATE: AppState = {
  appName: 'Marrowquill',
  version: APP_VERSION,
  deviceId: 'bootstrap-device-init',
  dataDir: '~/.marrowquill',
  dbVersion: 1,
  dbConnected: true,
  projects: [],
  networkState: 'online',
};

const FEEDBACK_CLEAR_MS = 3_000;

export function App() {
  const [appState, setAppState] = useState<AppState>(INITIAL_APP_STATE);
  const [shortcuts, setShortcuts] = useState<ShortcutSetting[]>([]);
  const [selectedProject, setSelectedProject] = useState<Project | null>(null);
  const [activeView, setActiveView] = useState<ViewKey>('projects');
  const [showWizard, setShowWizard] = useState(false);
  const [loading, setLoading] = useState(true);
  const [isDiscovering, setIsDiscovering] = useState(false);
  const [feedback, setFeedback] = useState<string | null>(null);
  const [navLayout, setNavLayout] = useState<NavLayout>(() => parseNavLayout(readPreference(STORAGE_KEYS.navLayout)));
  const [isSidebarPinned, setSidebarPinned] = useState(() => readFlag(STORAGE_KEYS.sidebarPinned));
  const [isSidebarCollapsed, setSidebarCollapsed] = useState(() => readFlag(STORAGE_KEYS.sidebarCollapsed));
  const [isDrawerOpen, setDrawerOpen] = useState(false);
  const feedbackTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const backgroundUpdate = useBackgroundUpdateCheck();

  const refreshAppState = useCallback(async () => {
    try {
      const [info, database, projects, networkState, shortcutList, onboardingVersion] = await Promise.all([
        getAppInfo(),
        getDatabaseStatus(),
        listProjects(),
        getNetworkState(),
        listShortcutSettings(),
        getOnboardingVersion(),
      ]);
      setAppState({
        appName: info.name,
        version: info.version,
        deviceId: info.deviceId,
        dataDir: info.dataDir,
        dbVersion: database.schemaVersion,
        dbConnected: database.isConnected,
        projects,
        networkState,
      });
      const wizardNeeded = onboardingVersion < CURRENT_ONBOARDING_VERSION;
      // The wizard's code arrives before the frame that shows it, so it does not appear a moment
      // after the frame (a failed fetch is fetched again when the wizard is shown).
      if (wizardNeeded) await WizardGate.preload().catch((error: unknown) => console.error('Failed to load the setup wizard:', error));
      setShortcuts(shortcutList);
      setShowWizard(wizardNeeded);
      removePreference(STORAGE_KEYS.legacyOnboardingCompleted);
      if (projects.length > 0) {
        setSelectedProject((current) => projects.find((project) => project.id === current?.id) ?? projects[0]);
      }
    } catch (error) {
      console.error('Failed to load application status:', error);
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    void refreshAppState();
  }, [refreshAppState]);

  const discoverRemoteWorkspaces = useCallback(
    async (connectionId?: string | null) => {
      setIsDiscovering(true);
      try {
        await sendDiscoverRemoteWorkspaces(connectionId ?? null);
        await refreshAppState();
      } catch (error) {
        console.error('Discovery error:', error);
      } finally {
        setIsDiscovering(false);
      }
    },
    [refreshAppState],
  );

  const changeNavLayout = useCallback((layout: NavLayout) => {
    setNavLayout(layout);
    if (!writePreference(STORAGE_KEYS.navLayout, layout)) console.error('Failed to save nav layout preference');
  }, []);

  const togglePin = useCallback(() => {
    const next = !isSidebarPinned;
    setSidebarPinned(next);
    if (!writePreference(STORAGE_KEYS.sidebarPinned, String(next))) console.error('Failed to save sidebar pinned state');
    if (next) setDrawerOpen(false);
  }, [isSidebarPinned]);

  const toggleCollapse = useCallback(() => {
    const next = !isSidebarCollapsed;
    setSidebarCollapsed(next);
    if (!writePreference(STORAGE_KEYS.sidebarCollapsed, String(next))) console.error('Failed to save sidebar collapsed state');
  }, [isSidebarCollapsed]);

  const showFeedback = useCallback((text: string | null, clearAfterMs?: number) => {
    clearTimeout(feedbackTimer.current);
    setFeedback(text);
    if (clearAfterMs !== undefined) feedbackTimer.current = setTimeout(() => setFeedback(null), clearAfterMs);
  }, []);

  useEffect(() => () => clearTimeout(feedbackTimer.current), []);

  // Global shortcut keys. One listener for the root's lifetime reads the shortcut list and the
  // selected project as of the last commit: a listener renewed in a passive effect would miss
  // a key pressed between the loaded frame showing and that effect running.
  const shortcutInputs = useRef({ shortcuts, selectedProject });
  useLayoutEffect(() => {
    shortcutInputs.current = { shortcuts, selectedProject };
  }, [shortcuts, selectedProject]);
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      // A key a view has taken for itself (the file viewer's Ctrl+S) is not the shell's as well.
      if (event.defaultPrevented) return;
      if (isEditableTarget(document.activeElement) || isEditableTarget(event.target)) return;
      const { shortcuts: current, selectedProject: project } = shortcutInputs.current;
      const match = findShortcut(current, pressedKeys(event));
      if (!match) return;
      event.preventDefault();
      event.stopPropagation();
      if (match.actionId === 'app.open_explorer') {
        setActiveView('explorer');
        showFeedback('Switched to Context Explorer');
        return;
      }
      // A refused key says why, as the tray's actions do, rather than leaving the line as it was.
      executeShortcutAction(match.actionId, project?.id)
        .then((result) => showFeedback(result.message, FEEDBACK_CLEAR_MS))
        .catch((error: unknown) => showFeedback(`Action failed: ${getErrorMessage(error)}`, FEEDBACK_CLEAR_MS));
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [showFeedback]);


  const completeWizard = useCallback(
    (project?: Project, connectionId?: string) => {
      setShowWizard(false);
      removePreference(STORAGE_KEYS.legacyOnboardingCompleted);
      const stored = readPreference(STORAGE_KEYS.navLayout);
      if (stored === 'sidebar' || stored === 'top' || stored === 'both') setNavLayout(stored);
      void refreshAppState();
      if (connectionId) void discoverRemoteWorkspaces(connectionId);
      if (project) {
        setSelectedProject(project);
        setActiveView('explorer');
      } else {
        setActiveView('dashboard');
      }
    },
    [discoverRemoteWorkspaces, refreshAppState],
  );

  const projectIds = useMemo(() => appState.projects.map((project) => project.id), [appState.projects]);

  if (loading) {
    return (
      <AppThemeProvider>
        <LoadingScreen />
      </AppThemeProvider>
    );
  }

  return (
    <AppThemeProvider>
      <AuthProvider>
        <SyncStateProvider initialProjectIds={projectIds}>
          <LeaveGuardProvider>
            <MainFrame
              appState={appState}
              selectedProject={selectedProject}
              setSelectedProject={setSelectedProject}
              activeView={activeView}
              setActiveView={setActiveView}
              refreshAppState={refreshAppState}
              discoverRemoteWorkspaces={discoverRemoteWorkspaces}
              isDiscovering={isDiscovering}
              navLayout={navLayout}
              changeNavLayout={changeNavLayout}
              isSidebarPinned={isSidebarPinned}
              togglePin={togglePin}
              isSidebarCollapsed={isSidebarCollapsed}
              toggleCollapse={toggleCollapse}
              isDrawerOpen={isDrawerOpen}
              setDrawerOpen={setDrawerOpen}
              showWizard={showWizard}
              setShowWizard={setShowWizard}
              completeWizard={completeWizard}
              feedback={feedback}
              showFeedback={showFeedback}
            />
          </LeaveGuardProvider>
          <BackgroundUpdateDialogs {...backgroundUpdate} />
        </SyncStateProvider>
      </AuthProvider>
    </AppThemeProvider>
  );
}

// Seen while a view's chunk is on its way (it is fetched when its entry is pointed at or
// focused, so mostly only for a view reached otherwise: a shortcut key, the tray, a link).
function ViewLoading() {
  return (
    <div className="mq-loading" aria-busy="true">
      <Spin size="large" />
    </div>
  );
}

interface MainFrameProps {
  appState: AppState;
  selectedProject: Project | null;
  setSelectedProject: (project: Project) => void;
  activeView: ViewKey;
  setActiveView: (view: ViewKey) => void;
  refreshAppState: () => Promise<void>;
  discoverRemoteWorkspaces: (connectionId?: string | null) => Promise<void>;
  isDiscovering: boolean;
  navLayout: NavLayout;
  changeNavLayout: (layout: NavLayout) => void;
  isSidebarPinned: boolean;
  togglePin: () => void;
  isSidebarCollapsed: boolean;
  toggleCollapse: () => void;
  isDrawerOpen: boolean;
  setDrawerOpen: (open: boolean | ((open: boolean) => boolean)) => void;
  showWizard: boolean;
  setShowWizard: (show: boolean) => void;
  completeWizard: (project?: Project, connectionId?: string) => void;
  feedback: string | null;
  showFeedback: (text: string | null, clearAfterMs?: number) => void;
}

function MainFrame(unguarded: MainFrameProps) {
  const leave = useGuardedLeave();
  const { setActiveView: showView, setSelectedProject: showProject, activeView: currentView, selectedProject: currentProject } = unguarded;
  // A view change or another project leaves the view on screen: it may ask first (unsaved text).
  const setActiveView = useCallback(
    (view: ViewKey) => {
      if (view === currentView) return;
      leave(() => showView(view));
    },
    [currentView, leave, showView],
  );
  const setSelectedProject = useCallback(
    (project: Project) => {
      if (project.id === currentProject?.id) showProject(project);
      else leave(() => showProject(project));
    },
    [currentProject, leave, showProject],
  );
  const props: MainFrameProps = { ...unguarded, setActiveView, setSelectedProject };
  useEffect(
    () =>
      subscribeNavigateView((payload) => {
        if (isViewKey(payload)) setActiveView(payload);
      }),
    [setActiveView],
  );
  const { appState, selectedProject, activeView, navLayout, isSidebarPinned, isSidebarCollapsed, isDrawerOpen, setDrawerOpen } = props;
  const auth = useOptionalAuth();
  const entries = useMemo(
    () => buildNavEntries(appState.projects, selectedProject, auth ? auth.connection : undefined),
    [appState.projects, selectedProject, auth],
  );

  const selectView = useCallback(
    (key: ViewKey) => {
      const entry = entries.find((candidate) => candidate.key === key);
      if (entry && !entry.disabled) setActiveView(key);
    },
    [entries, setActiveView],
  );

  const onMenuButton = () => {
    if (isSidebarPinned) props.toggleCollapse();
    else setDrawerOpen((open) => !open);
  };
  const closeDrawer = useCallback(() => setDrawerOpen(false), [setDrawerOpen]);
  const showsSidebar = navLayout === 'sidebar' || navLayout === 'both';
  // What lies beneath the wizard or the drawer is blurred by a class set from the same flag that
  // shows them, so it goes with them.
  const drawerShown = showsSidebar && !isSidebarPinned && isDrawerOpen;

  return (
    <div
      className={props.showWizard ? 'mq-frame mq-frame--beneath-wizard' : 'mq-frame'}
      data-layout={navLayout}
      onPointerOver={prepareChosenView}
      onFocus={prepareChosenView}
    >
      <AppHeader
        appName={appState.appName}
        version={appState.version}
        layout={navLayout}
        entries={entries}
        activeView={activeView}
        onSelectView={selectView}
        isSidebarPinned={isSidebarPinned}
        isSidebarCollapsed={isSidebarCollapsed}
        isDrawerOpen={isDrawerOpen}
        onMenuButton={onMenuButton}
        isDiscovering={props.isDiscovering}
        projectCount={appState.projects.length}
      />
      <div className="mq-body">
        {showsSidebar && (
          <SidebarNav
            appName={appState.appName}
            version={appState.version}
            entries={entries}
            activeView={activeView}
            onSelectView={selectView}
            isPinned={isSidebarPinned}
            isCollapsed={isSidebarCollapsed}
            isDrawerOpen={isDrawerOpen}
            onTogglePin={props.togglePin}
            onToggleCollapse={props.toggleCollapse}
            onCloseDrawer={closeDrawer}
          />
        )}
        <main className={drawerShown ? 'mq-main mq-main--beneath-drawer' : 'mq-main'}>
          <ErrorBoundary key={activeView}>
            <Suspense fallback={<ViewLoading />}>
              <ActiveView {...props} />
            </Suspense>
          </ErrorBoundary>
        </main>
      </div>
      <StatusBar
        dbConnected={appState.dbConnected}
        dbVersion={appState.dbVersion}
        networkState={appState.networkState}
        deviceId={appState.deviceId}
        isPreview={!isInAppWindow()}
      />
      {props.feedback !== null && (
        <div className="mq-toast" role="status">
          <Zap size={14} aria-hidden="true" />
          <span>{props.feedback}</span>
        </div>
      )}
      {props.showWizard && (
        <Suspense fallback={null}>
          <WizardGate onComplete={props.completeWizard} onDismiss={() => props.setShowWizard(false)} onNavLayoutChange={props.changeNavLayout} />
        </Suspense>
      )}
    </div>
  );
}

/**
 * A navigation entry (a tab or a sidebar item, marked with its view key) that the pointer or
 * the focus reaches has its view's chunk fetched, so the view is mostly there once chosen; a
 * disabled entry fetches nothing.
 */
function prepareChosenView(event: SyntheticEvent) {
  const target = event.target;
  const entry = target instanceof Element ? target.closest('[data-view]') : null;
  if (!entry || entry.matches('[disabled], [aria-disabled="true"]')) return;
  const key = entry.getAttribute('data-view');
  // A failed fetch is fetched again when the view is shown, and reported there.
  if (isViewKey(key)) preloadView(key).catch(() => undefined);
}

function ActiveView(props: MainFrameProps) {
  const { appState, selectedProject, setSelectedProject, setActiveView, refreshAppState, discoverRemoteWorkspaces } = props;
  const go = (view: ViewKey) => () => setActiveView(view);
  const selectAndOpen = (project: Project) => {
    setSelectedProject(project);
    setActiveView('explorer');
  };
  const onShortcutTriggered = (text: string) => props.showFeedback(`Triggered: ${text}`);
  const refresh = () => void refreshAppState();

  switch (props.activeView) {
    case 'dashboard':
      return (
        <DashboardView
          projects={appState.projects}
          onSelectProject={selectAndOpen}
          onNavigateToProjects={go('projects')}
          onNavigateToStorage={go('storage')}
          onNavigateToActivity={go('activity')}
          onNavigateToDiagnostics={go('diagnostics')}
          onNavigateToSettings={go('settings')}
          onLaunchOnboarding={() => props.setShowWizard(true)}
          onRefreshData={refresh}
        />
      );
    case 'projects':
      return (
        <ProjectsView
          projects={appState.projects}
          onSelectProject={selectAndOpen}
          onRefreshProjects={refresh}
          onNavigateToStorage={go('storage')}
          isDiscovering={props.isDiscovering}
          onDiscoverRemote={(connectionId?: string | null) => void discoverRemoteWorkspaces(connectionId)}
        />
      );
    case 'explorer':
      return selectedProject ? (
        <ExplorerView
          project={selectedProject}
          onBackToProjects={go('projects')}
          projectsList={appState.projects}
          onSelectProject={setSelectedProject}
          onNavigateToStorage={go('storage')}
        />
      ) : (
        <ExplorerEmptyView onGoToProjects={go('projects')} />
      );
    case 'storage':
      return (
        <StorageView
          onConnectionUpdated={refresh}
          onNavigateTab={(view: ViewKey) => setActiveView(view)}
          projectsCount={appState.projects.length}
          onTriggerDiscovery={(connectionId?: string | null) => void discoverRemoteWorkspaces(connectionId)}
        />
      );
    case 'activity':
      return <ActivityView onNavigateToDiagnostics={go('diagnostics')} />;
    case 'shortcuts':
      return <ShortcutsView onShortcutTriggered={onShortcutTriggered} />;
    case 'desktop':
      return <TrayView />;
    case 'diagnostics':
      return (
        <DiagnosticsView
          dataDir={appState.dataDir}
          dbVersion={appState.dbVersion}
          dbConnected={appState.dbConnected}
          deviceId={appState.deviceId}
          projectCount={appState.projects.length}
        />
      );
    case 'settings':
      return (
        <SettingsView
          onShortcutTriggered={onShortcutTriggered}
          onRelaunchOnboarding={() => props.setShowWizard(true)}
          dataDir={appState.dataDir}
          deviceId={appState.deviceId}
          navLayout={props.navLayout}
          onNavLayoutChange={props.changeNavLayout}
          isSidebarPinned={props.isSidebarPinned}
          onToggleSidebarPin={props.togglePin}
        />
      );
    default:
      return null;
  }
}
