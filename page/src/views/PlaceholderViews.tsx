/**
 * The views as the root mounts them. Each receives the inputs the root hands it; until a
 * view is built it shows its title in an empty frame.
 */
import { Compass } from 'lucide-react';
import type { Project } from '../api/types';
import { Button } from '../components/Button';
import { EmptyState } from '../components/EmptyState';
import { ScreenLayout } from '../components/layout';
import { getProjectDisplayName } from '../lib/projects';

function ViewFrame({ title, subtitle, view }: { title: string; subtitle?: string; view: string }) {
  return (
    <ScreenLayout padded maxWidth="wide" data-view-screen={view}>
      <h1 className="mq-view-title">{title}</h1>
      {subtitle !== undefined && <p className="mq-muted">{subtitle}</p>}
    </ScreenLayout>
  );
}

type Callback = (...args: never[]) => unknown;

export { DashboardView, type DashboardViewProps } from './dashboard/DashboardView';

export { ProjectsView, type ProjectsViewProps } from './projects/ProjectsView';

export interface ExplorerViewProps {
  project: Project;
  onBackToProjects: Callback;
  projectsList: Project[];
  onSelectProject: (project: Project) => void;
  onNavigateToStorage: Callback;
}
export const ExplorerView = ({ project }: ExplorerViewProps) => <ViewFrame view="explorer" title="Context Explorer" subtitle={getProjectDisplayName(project)} />;

export function ExplorerEmptyView({ onGoToProjects }: { onGoToProjects: () => void }) {
  return (
    <ScreenLayout padded maxWidth="wide" data-view-screen="explorer">
      <h1 className="mq-view-title">Context Explorer</h1>
      <EmptyState icon={<Compass size={40} className="mq-muted" aria-hidden="true" />} title="No project selected" description="Choose a project to browse its context files.">
        <Button variant="primary" onClick={onGoToProjects}>
          Go to Projects
        </Button>
      </EmptyState>
    </ScreenLayout>
  );
}

export { StorageProviderScreen as StorageView, type StorageViewProps } from './storage/StorageProviderScreen';

export const ActivityView = (_: { onNavigateToDiagnostics: Callback }) => <ViewFrame view="activity" title="Activity" />;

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
