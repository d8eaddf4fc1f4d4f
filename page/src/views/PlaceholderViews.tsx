/**
 * The views as the root mounts them. Each receives the inputs the root hands it; until a
 * view is built it shows its title in an empty frame.
 */
import type { Project } from '../api/types';
import { ScreenLayout } from '../components/layout';

function ViewFrame({ title, subtitle, view }: { title: string; subtitle?: string; view: string }) {
  return (
    <ScreenLayout padded maxWidth="wide" data-view-screen={view}>
      <h1 className="mq-view-title">{title}</h1>
      {subtitle !== undefined && <p className="mq-muted">{subtitle}</p>}
    </ScreenLayout>
  );
}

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
export const DashboardView = (_: DashboardViewProps) => <ViewFrame view="dashboard" title="Dashboard" />;

export interface ProjectsViewProps {
  projects: Project[];
  onSelectProject: (project: Project) => void;
  onRefreshProjects: Callback;
  onNavigateToStorage: Callback;
  isDiscovering: boolean;
  onDiscoverRemote: Callback;
}
export const ProjectsView = (_: ProjectsViewProps) => <ViewFrame view="projects" title="Projects" />;

export { ContextExplorerView as ExplorerView, type ContextExplorerViewProps as ExplorerViewProps } from './explorer/ContextExplorerView';
export { NoProjectSelected as ExplorerEmptyView } from './explorer/NoProjectSelected';

export interface StorageViewProps {
  onConnectionUpdated: Callback;
  onNavigateTab: Callback;
  projectsCount: number;
  onTriggerDiscovery: Callback;
}
export const StorageView = (_: StorageViewProps) => <ViewFrame view="storage" title="Cloud Storage" />;

export { ActivityHistoryView as ActivityView } from './activity/ActivityHistoryView';

export const ShortcutsView = (_: { onShortcutTriggered: Callback }) => <ViewFrame view="shortcuts" title="Shortcuts" />;

export const TrayView = () => <ViewFrame view="desktop" title="Tray & Notifications" />;

export interface DiagnosticsViewProps {
  dataDir: string;
  dbVersion: number;
  dbConnected: boolean;
  deviceId: string;
  projectCount: number;
}
export const DiagnosticsView = (_: DiagnosticsViewProps) => <ViewFrame view="diagnostics" title="Diagnostics & Recovery" />;

export interface SettingsViewProps {
  onShortcutTriggered: Callback;
  onRelaunchOnboarding: Callback;
  dataDir: string;
  deviceId: string;
  navLayout: string;
  onNavLayoutChange: Callback;
  isSidebarPinned: boolean;
  onToggleSidebarPin: Callback;
}
export const SettingsView = (_: SettingsViewProps) => <ViewFrame view="settings" title="Settings" />;
