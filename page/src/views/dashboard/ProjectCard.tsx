import { Cloud, FolderGit2, FolderOpen, RefreshCw } from 'lucide-react';
import type { MouseEvent } from 'react';
import type { CanonicalSyncState, Project } from '../../api/types';
import { Button } from '../../components/Button';
import { getProjectDisplayName, getProjectKind } from '../../lib/projects';
import { OFFLINE_SYNC_TITLE, isPaused, notSyncedCount, projectCardStatus } from './dashboardRules';
import { LastSyncedLabel, SyncStatusBadge } from './SyncStatusBadge';

export interface ProjectCardProps {
  project: Project;
  state: CanonicalSyncState | undefined;
  /** Its own card sync runs, or the running queue has still to reach it. */
  isSyncing: boolean;
  connected: boolean;
  queueRunning: boolean;
  offline: boolean;
  /** Why no sync can run now although connected (the store's folder cannot be reached), if so. */
  syncBlocked: string | null;
  onOpen: (project: Project) => void;
  onSync: (project: Project) => void;
  onReveal: (project: Project) => void;
}

const stop = (event: MouseEvent) => event.stopPropagation();

export function ProjectCard({ project, state, isSyncing, connected, queueRunning, offline, syncBlocked, onOpen, onSync, onReveal }: ProjectCardProps) {
  const status = projectCardStatus(project, state, isSyncing);
  const countsAsSyncing = status === 'syncing';
  const cloudOnly = getProjectKind(project) === 'CLOUD_ONLY';
  const canOpen = !(cloudOnly && !connected);
  const syncDisabled = !connected || queueRunning || offline || syncBlocked !== null || project.syncEnabled === false || isPaused(project) || countsAsSyncing;
  const syncTitle = !connected
    ? 'Connect cloud storage in Cloud Storage tab to synchronize'
    : countsAsSyncing
      ? 'Synchronization in progress...'
      : offline
        ? OFFLINE_SYNC_TITLE
        : (syncBlocked ?? 'Sync this project to remote storage');
  const name = getProjectDisplayName(project);

  return (
    <article
      className={['mq-dash-project', canOpen ? '' : 'mq-dash-project--disabled'].filter(Boolean).join(' ')}
      aria-label={name}
      aria-disabled={canOpen ? undefined : true}
      data-status={status}
      onClick={() => {
        if (canOpen) onOpen(project);
      }}
    >
      <header className="mq-dash-project__header">
        <span className="mq-dash-project__icon">{cloudOnly ? <Cloud size={18} aria-hidden="true" /> : <FolderGit2 size={18} aria-hidden="true" />}</span>
        <div className="mq-dash-project__names">
          <h3 className="mq-dash-project__name" title={name}>
            {name}
          </h3>
          <span className="mq-dash-project__identity" title={project.canonicalIdentity ?? undefined}>
            {project.canonicalIdentity || 'Local Workspace'}
          </span>
        </div>
        <SyncStatusBadge
          status={status}
          conflictCount={state?.conflictCount}
          pendingPushCount={state?.pendingPushCount}
          pendingPullCount={state?.pendingPullCount}
          notSyncedCount={notSyncedCount(state)}
        />
      </header>
      <dl className="mq-dash-project__facts">
        <div>
          <dt>Path:</dt>
          <dd>
            {project.localPath ? (
              <span className="mq-dash-project__path" title={project.localPath}>
                {project.localPath}
              </span>
            ) : (
              <em>Cloud Only</em>
            )}
          </dd>
        </div>
        <div>
          <dt>Last Sync:</dt>
          <dd>
            <LastSyncedLabel timestamp={state?.lastSyncedAt} />
          </dd>
        </div>
      </dl>
      {status === 'files_not_synced' && state?.errorMessage && (
        <p className="mq-dash-project__warning" role="status">
          {state.errorMessage}
        </p>
      )}
      {state?.tooLargeToWatch && (
        <p className="mq-dash-project__warning" role="status">
          {state.tooLargeToWatch}
        </p>
      )}
      <footer className="mq-dash-project__footer" onClick={stop}>
        <Button
          size="sm"
          variant="ghost"
          disabled={!canOpen}
          title={canOpen ? undefined : 'Connect cloud storage in Cloud Storage tab to view this remote workspace'}
          onClick={() => onOpen(project)}
        >
          Context Explorer →
        </Button>
        <span className="mq-dash-project__footer-actions">
          <Button
            size="sm"
            variant="primary"
            disabled={syncDisabled}
            title={syncTitle}
            leftIcon={<RefreshCw size={13} className={countsAsSyncing ? 'mq-spin' : undefined} aria-hidden="true" />}
            onClick={() => onSync(project)}
          >
            {countsAsSyncing ? 'Syncing...' : 'Sync'}
          </Button>
          {project.localPath && (
            <Button
              size="sm"
              variant="ghost"
              icon={<FolderOpen size={14} aria-hidden="true" />}
              aria-label="Reveal project in the file manager"
              title="Reveal in File Manager"
              onClick={() => onReveal(project)}
            />
          )}
        </span>
      </footer>
    </article>
  );
}
