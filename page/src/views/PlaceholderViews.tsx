/**
 * The views as the root mounts them, each with the inputs the root hands it.
 */
type Callback = (...args: never[]) => unknown;

export { DashboardView, type DashboardViewProps } from './dashboard/DashboardView';

export { ProjectsView, type ProjectsViewProps } from './projects/ProjectsView';

export { ContextExplorerView as ExplorerView, type ContextExplorerViewProps as ExplorerViewProps } from './explorer/ContextExplorerView';
export { NoProjectSelected as ExplorerEmptyView } from './explorer/NoProjectSelected';

export { StorageProviderScreen as StorageView, type StorageViewProps } from './storage/StorageProviderScreen';

export { ActivityHistoryView as ActivityView } from './activity/ActivityHistoryView';

export { ShortcutsView } from './shortcuts/ShortcutsView';

export { TrayView } from './tray/TrayView';

export interface DiagnosticsViewProps {
  dataDir: string;
  dbVersion: number;
  dbConnected: boolean;
  deviceId: string;
  projectCount: number;
}
export { DiagnosticsView } from './diagnostics/DiagnosticsView';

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
export { SettingsView } from './settings/SettingsView';
