import { Cloud, FolderOpen, RefreshCw } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type FormEvent } from 'react';
import { bindLocalFolder, inspectProjectFolder, pickProjectDirectory, registerProject, removeProject, revealInFileManager, scanProjectContext } from '../../api/commands';
import type { Project } from '../../api/types';
import { AlertBanner } from '../../components/AlertBanner';
import { Button } from '../../components/Button';
import { EmptyState } from '../../components/EmptyState';
import { ScreenLayout } from '../../components/layout';
import { getProjectDisplayName } from '../../lib/projects';
import { useOptionalAuth } from '../../state/AuthProvider';
import { useSyncState } from '../../state/SyncStateProvider';
import { ProjectCard } from './ProjectCard';
import { FILTER_FROM_COUNT, POLICY_CHOICES, failureMessage, filterProjects, policyFromChoice, type PolicyChoice } from './projectsModel';
import { RemoveProjectDialog } from './RemoveProjectDialog';
import { useTrackFolderQuestion } from '../common/TrackFolderQuestion';
import '../common/fields.css';
import './projects.css';

export const MIN_REFRESH_MS = 550;
export const REFRESHED_FLAG_MS = 3_500;

export interface ProjectsViewProps {
  projects: Project[];
  onSelectProject: (project: Project) => void;
  /** Reloads the application state; may answer a promise of its end. */
  onRefreshProjects: () => unknown;
  onNavigateToStorage: () => unknown;
  isDiscovering: boolean;
  onDiscoverRemote: (connectionId?: string | null) => unknown;
}

const delay = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function ProjectsView({ projects, onSelectProject, onRefreshProjects, isDiscovering, onDiscoverRemote }: ProjectsViewProps) {
  const auth = useOptionalAuth();
  const { syncStates } = useSyncState();
  // Outside the connection provider the view counts as connected.
  const connection = auth?.connection ?? null;
  const isConnected = auth ? connection !== null && connection.isActive !== false : true;

  const [path, setPath] = useState('');
  const [policy, setPolicy] = useState<PolicyChoice>('15m');
  // Checking the folder (which may count a large tree) comes before registering it.
  const [registerStep, setRegisterStep] = useState<'checking' | 'registering' | null>(null);
  const isRegistering = registerStep !== null;
  const [isRefreshing, setRefreshing] = useState(false);
  const [isRefreshed, setRefreshed] = useState(false);
  const [filter, setFilter] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [pendingRemoval, setPendingRemoval] = useState<Project | null>(null);
  const [isRemoving, setRemoving] = useState(false);
  const [removalError, setRemovalError] = useState<string | null>(null);
  const refreshedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const mounted = useRef(true);
  // A removed project's card goes, and its Remove with it: the focus then goes to the card that
  // took its place (the next one, else the one before), or to the path field when none is left.
  const pathRef = useRef<HTMLInputElement>(null);
  const successorRef = useRef<{ projectId: string | null } | null>(null);
  const focusAfterRemoval = useCallback(() => {
    const successor = successorRef.current;
    successorRef.current = null;
    if (successor === null) return null;
    const next = successor.projectId === null ? null : document.querySelector<HTMLElement>(`article[data-project-id="${CSS.escape(successor.projectId)}"]`);
    return next ?? pathRef.current;
  }, []);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      clearTimeout(refreshedTimer.current);
    };
  }, []);

  const refreshRoot = () => void onRefreshProjects();
  const folderQuestion = useTrackFolderQuestion();

  /** Whether the user, told what the folder holds where that needs saying, wants it tracked. */
  const folderAccepted = async (localPath: string, opener: Element | null) => {
    const inspection = await inspectProjectFolder(localPath);
    if (!mounted.current) return false;
    if (!folderQuestion.needsAsking(inspection)) return true;
    setRegisterStep(null);
    return folderQuestion.confirm(inspection, opener);
  };

  const register = async (event?: FormEvent) => {
    event?.preventDefault();
    const localPath = path.trim();
    if (!localPath || isRegistering) return;
    const opener = document.activeElement;
    setRegisterStep('checking');
    setError(null);
    try {
      if (!(await folderAccepted(localPath, opener)) || !mounted.current) return;
      setRegisterStep('registering');
      const project = await registerProject(localPath, connection?.id ?? null, policyFromChoice(policy));
      if (!mounted.current) return;
      setPath('');
      refreshRoot();
      onSelectProject(project);
    } catch (failure) {
      if (mounted.current) setError(failureMessage(failure, 'Failed to register project'));
    } finally {
      if (mounted.current) setRegisterStep(null);
    }
  };

  const browse = async () => {
    try {
      const chosen = await pickProjectDirectory(path.trim() || null);
      if (chosen && mounted.current) {
        setPath(chosen);
        setError(null);
      }
    } catch (failure) {
      if (mounted.current) setError(failureMessage(failure, 'Failed to open native directory picker'));
    }
  };

  const refresh = async () => {
    setRefreshing(true);
    setError(null);
    setRefreshed(false);
    clearTimeout(refreshedTimer.current);
    const minimum = delay(MIN_REFRESH_MS);
    // One broken folder must not stop the others, but a rescan that failed is no refresh: it
    // is named, and the button shows no tick.
    const local = projects.filter((project) => project.localPath);
    const outcomes = await Promise.allSettled(local.map((project) => scanProjectContext(project.id)));
    await Promise.resolve(onRefreshProjects()).catch(() => undefined);
    await minimum;
    if (!mounted.current) return;
    const failed = local.flatMap((project, index) => {
      const outcome = outcomes[index];
      return outcome.status === 'rejected' ? [{ project, reason: outcome.reason as unknown }] : [];
    });
    setRefreshing(false);
    if (failed.length > 0) {
      const which = failed.map(({ project, reason }) => `'${getProjectDisplayName(project)}' (${failureMessage(reason, 'the folder could not be read')})`).join(', ');
      const lists = failed.length === 1 ? 'its file list' : 'their file lists';
      setError(`Could not rescan ${which}; ${lists} may be out of date, and nothing in the folder was changed. Check that the folder is still there, then refresh again.`);
      return;
    }
    setRefreshed(true);
    refreshedTimer.current = setTimeout(() => setRefreshed(false), REFRESHED_FLAG_MS);
  };

  const discover = () => {
    setError(null);
    onDiscoverRemote(connection?.id);
  };

  const connectFolder = async (project: Project) => {
    const opener = document.activeElement;
    try {
      const chosen = await pickProjectDirectory(null);
      if (!chosen || !(await folderAccepted(chosen, opener))) return;
      await bindLocalFolder(project.id, chosen);
      refreshRoot();
    } catch (failure) {
      if (mounted.current) setError(failureMessage(failure, 'Failed to bind local folder'));
    }
  };

  const reveal = (project: Project) => {
    if (!project.localPath) return;
    revealInFileManager(project.localPath, null).catch((failure: unknown) => console.error('Failed to reveal project:', failure));
  };

  const cancelRemoval = () => {
    setPendingRemoval(null);
    setRemovalError(null);
  };

  const confirmRemoval = async () => {
    if (!pendingRemoval) return;
    setRemoving(true);
    setRemovalError(null);
    try {
      // The card beside the removed one, in the list the user confirmed against.
      const at = shown.findIndex((project) => project.id === pendingRemoval.id);
      const successor = { projectId: (shown[at + 1] ?? shown[at - 1])?.id ?? null };
      await removeProject(pendingRemoval.id);
      if (!mounted.current) return;
      successorRef.current = successor;
      setPendingRemoval(null);
      refreshRoot();
    } catch (failure) {
      if (mounted.current) setRemovalError(failureMessage(failure, 'Failed to remove project'));
    } finally {
      if (mounted.current) setRemoving(false);
    }
  };

  const shown = projects.length > FILTER_FROM_COUNT - 1 ? filterProjects(projects, filter) : projects;
  const refreshLabel = isRefreshing ? 'Refreshing...' : isRefreshed ? 'Refreshed ✓' : 'Refresh';

  return (
    <ScreenLayout padded maxWidth="wide" gap={20} data-view-screen="projects">
      <section className="mq-projects-hero">
        <h1 className="mq-view-title">AI Context Workspace</h1>
        <p className="mq-muted">Inspect, manage, and synchronize AI coding instructions, Cursor rules, skills, and prompts across all your local development projects.</p>
      </section>

      <form className="mq-projects-register" onSubmit={register}>
        <input
          ref={pathRef}
          className="mq-field mq-projects-input"
          type="text"
          value={path}
          placeholder="Enter absolute project directory path (e.g. /home/user/my-app)..."
          aria-label="Project directory path"
          disabled={isRegistering}
          onChange={(event) => setPath(event.target.value)}
        />
        <Button leftIcon={<FolderOpen size={14} aria-hidden="true" />} aria-label="Browse folder" disabled={isRegistering} onClick={() => void browse()}>
          Browse...
        </Button>
        <Button type="submit" variant="primary" disabled={!path.trim()} isLoading={isRegistering} loadingText={registerStep === 'checking' ? 'Checking folder...' : 'Registering...'}>
          + Track Project
        </Button>
        <select className="mq-field mq-projects-select" aria-label="Starting sync policy" value={policy} onChange={(event) => setPolicy(event.target.value as PolicyChoice)}>
          {POLICY_CHOICES.map((choice) => (
            <option key={choice.value} value={choice.value}>
              {choice.label}
            </option>
          ))}
        </select>
      </form>
      {error !== null && <AlertBanner variant="error">{error}</AlertBanner>}

      <section aria-labelledby="mq-projects-list-title" className="mq-projects-list">
        <div className="mq-projects-list__header">
          <h2 id="mq-projects-list-title" className="mq-projects-list__title">
            Registered Projects ({projects.length})
          </h2>
          {projects.length >= FILTER_FROM_COUNT && (
            <input
              className="mq-field mq-projects-input mq-projects-filter"
              type="search"
              value={filter}
              placeholder="Filter projects..."
              aria-label="Filter projects"
              onChange={(event) => setFilter(event.target.value)}
            />
          )}
          <div className="mq-projects-list__actions">
            <Button
              size="sm"
              leftIcon={<Cloud size={14} aria-hidden="true" />}
              disabled={isDiscovering || !isConnected}
              title={isConnected ? 'Discover workspaces from connected storage' : 'Connect cloud storage in Cloud Storage tab to discover remote workspaces'}
              aria-label="Discover remote workspaces"
              onClick={discover}
            >
              {isDiscovering ? 'Discovering...' : 'Discover Remote'}
            </Button>
            <Button
              size="sm"
              leftIcon={<RefreshCw size={14} aria-hidden="true" className={isRefreshing ? 'mq-projects-spin' : undefined} />}
              disabled={isRefreshing}
              title="Rescan local project directories and reconcile local database state"
              aria-label="Refresh and reconcile local projects"
              onClick={() => void refresh()}
            >
              {refreshLabel}
            </Button>
          </div>
        </div>

        {projects.length === 0 ? (
          <EmptyState
            title="No Projects Registered Yet"
            description="Track your first repository or development folder using the form above to start inspecting and synchronizing your AI context."
          />
        ) : shown.length === 0 ? (
          <p className="mq-muted mq-projects-nomatch">No projects match "{filter}".</p>
        ) : (
          <div className="mq-projects-grid">
            {shown.map((project) => (
              <ProjectCard
                key={project.id}
                project={project}
                tooLargeToWatch={syncStates[project.id]?.tooLargeToWatch ?? null}
                isConnected={isConnected}
                onOpen={onSelectProject}
                onConnectFolder={(target) => void connectFolder(target)}
                onReveal={reveal}
                onRemove={setPendingRemoval}
              />
            ))}
          </div>
        )}
      </section>

      {folderQuestion.dialog}
      <RemoveProjectDialog project={pendingRemoval} isRemoving={isRemoving} error={removalError} onCancel={cancelRemoval} onConfirm={() => void confirmRemoval()} returnFocusTo={focusAfterRemoval} />
    </ScreenLayout>
  );
}
