import { Cloud, FolderGit2, FolderOpen, Laptop, Trash2 } from 'lucide-react';
import type { KeyboardEvent, MouseEvent } from 'react';
import type { Project } from '../../api/types';
import { Button } from '../../components/Button';
import { getProjectDisplayName, getProjectKind } from '../../lib/projects';
import { isPausedNow, policyText } from './projectsModel';

export interface ProjectCardProps {
  project: Project;
  /** Why the folder is not watched (more entries than the watcher takes), else null. */
  tooLargeToWatch?: string | null;
  isConnected: boolean;
  onOpen: (project: Project) => void;
  onConnectFolder: (project: Project) => void;
  onReveal: (project: Project) => void;
  onRemove: (project: Project) => void;
}

function KindBadge({ kind }: { kind: ReturnType<typeof getProjectKind> }) {
  if (kind === 'CLOUD_ONLY') {
    return (
      <span className="mq-projects-badge mq-projects-badge--cloud">
        <Cloud size={12} aria-hidden="true" /> Cloud Only
      </span>
    );
  }
  // The kind only: whether the two copies agree is the sync status's to say, and a project
  // that never synced has no copy in the store yet.
  if (kind === 'LOCAL_AND_CLOUD') {
    return (
      <span className="mq-projects-badge mq-projects-badge--both" title="A folder on this computer, with a storage connection">
        <Laptop size={12} aria-hidden="true" /> Local + <Cloud size={12} aria-hidden="true" /> Store
      </span>
    );
  }
  return (
    <span className="mq-projects-badge">
      <Laptop size={12} aria-hidden="true" /> Local Only
    </span>
  );
}

/** Clicks on the card's own buttons do not open the project. */
const own = (action: () => void) => (event: MouseEvent) => {
  event.stopPropagation();
  action();
};

export function ProjectCard({ project, tooLargeToWatch = null, isConnected, onOpen, onConnectFolder, onReveal, onRemove }: ProjectCardProps) {
  const kind = getProjectKind(project);
  const name = getProjectDisplayName(project);
  const isCloudOnly = kind === 'CLOUD_ONLY';
  const disabled = isCloudOnly && !isConnected;
  const open = () => {
    if (!disabled) onOpen(project);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    if (event.target !== event.currentTarget) return;
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      open();
    }
  };

  return (
    <article
      className={['mq-projects-card', disabled ? 'mq-projects-card--disabled' : ''].filter(Boolean).join(' ')}
      tabIndex={disabled ? -1 : 0}
      aria-label={`Project ${name}`}
      aria-disabled={disabled || undefined}
      onClick={open}
      onKeyDown={onKeyDown}
      data-project-id={project.id}
    >
      <header className="mq-projects-card__header">
        {isCloudOnly ? <Cloud size={18} aria-hidden="true" /> : <FolderGit2 size={18} aria-hidden="true" />}
        <h3 className="mq-projects-card__name" title={name}>
          {name}
        </h3>
        <KindBadge kind={kind} />
      </header>
      {project.canonicalIdentity && (
        <span className="mq-projects-identity" title="Git Canonical Identity">
          {project.canonicalIdentity}
        </span>
      )}
      <dl className="mq-projects-card__body">
        <div>
          <dt>Path:</dt>
          <dd>
            {project.localPath ? (
              <span className="mq-projects-card__path" title={project.localPath}>
                {project.localPath}
              </span>
            ) : (
              <em>Not connected to local folder</em>
            )}
          </dd>
        </div>
        <div>
          <dt>Sync Policy:</dt>
          <dd>
            {/* No policy runs for a folder too large to watch: it is synced when the user asks. */}
            {tooLargeToWatch ? 'on demand only' : policyText(project.syncPolicy)}
            {isPausedNow(project.pausedUntil) && <span className="mq-projects-badge mq-projects-badge--warning">Paused</span>}
            {project.syncEnabled === false && <span className="mq-projects-badge mq-projects-badge--muted">Sync Disabled</span>}
          </dd>
        </div>
      </dl>
      {tooLargeToWatch && (
        <p className="mq-projects-card__warning" role="status">
          {tooLargeToWatch}
        </p>
      )}
      <footer className="mq-projects-card__footer">
        <Button
          variant="primary"
          size="sm"
          disabled={disabled}
          title={disabled ? 'Connect cloud storage in Cloud Storage tab to view this remote workspace' : undefined}
          onClick={own(open)}
        >
          Context Explorer →
        </Button>
        {isCloudOnly ? (
          <Button size="sm" title="Connect to a local folder on this computer" onClick={own(() => onConnectFolder(project))}>
            Connect Folder
          </Button>
        ) : (
          <Button
            size="sm"
            icon={<FolderOpen size={14} aria-hidden="true" />}
            title="Reveal project in the file manager"
            aria-label="Reveal project in the file manager"
            onClick={own(() => onReveal(project))}
          />
        )}
        <Button
          size="sm"
          variant="danger-outline"
          icon={<Trash2 size={14} aria-hidden="true" />}
          title="Remove project from Marrowquill"
          aria-label={`Remove project ${name}`}
          onClick={own(() => onRemove(project))}
        />
      </footer>
    </article>
  );
}
