import { FolderGit2, FolderOpen, HardDrive } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { copyContextFolder, listProjects, pickProjectDirectory } from '../../api/commands';
import type { FolderCopyResult, Project } from '../../api/types';
import { AlertBanner } from '../../components/AlertBanner';
import { Button } from '../../components/Button';
import { getProjectDisplayName } from '../../lib/projects';
import { failureText } from '../explorer/errorText';
import { folderCopySkips } from '../explorer/explorerRules';
import { ModalCard } from '../explorer/ModalCard';
import './copy.css';

export interface CopyFolderDialogProps {
  open: boolean;
  sourceProjectId: string;
  sourceProjectName: string | null;
  sourceFolderPath: string;
  onClose: () => void;
  onSuccess: (result: FolderCopyResult) => void;
}

type TargetKind = 'project' | 'custom';

export function projectOptionLabel(project: Project): string {
  return `${getProjectDisplayName(project)} (${project.localPath ? project.localPath : 'Cloud-only'})`;
}

/** Renders nothing while closed; every opening starts from the start values. */
export function CopyFolderDialog(props: CopyFolderDialogProps) {
  if (!props.open) return null;
  return <CopyFolderForm {...props} />;
}

function CopyFolderForm({ sourceProjectId, sourceProjectName, sourceFolderPath, onClose, onSuccess }: CopyFolderDialogProps) {
  const [projects, setProjects] = useState<Project[]>([]);
  const [kind, setKind] = useState<TargetKind>('project');
  const [targetProjectId, setTargetProjectId] = useState('');
  const [customPath, setCustomPath] = useState('');
  const [folderName, setFolderName] = useState(sourceFolderPath);
  const [overwrite, setOverwrite] = useState(false);
  const [loading, setLoading] = useState(true);
  const [copying, setCopying] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // A copy that left files out stays on screen, naming each with its reason, until closed.
  const [partial, setPartial] = useState<FolderCopyResult | null>(null);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    listProjects()
      .then((list) => {
        if (!alive.current) return;
        const all = Array.isArray(list) ? list : [];
        setProjects(all);
        const first = all.find((project) => project.id !== sourceProjectId);
        if (first) {
          setTargetProjectId(first.id);
          setKind('project');
        } else {
          setTargetProjectId('');
          setKind('custom');
        }
      })
      .catch((failure: unknown) => console.error('Failed to load projects:', failure))
      .finally(() => {
        if (alive.current) setLoading(false);
      });
    return () => {
      alive.current = false;
    };
    // Loads once per opening; the form is mounted afresh each time.
  }, []);

  const others = projects.filter((project) => project.id !== sourceProjectId);

  const browse = async () => {
    try {
      const chosen = await pickProjectDirectory(customPath.trim() || null);
      if (chosen && alive.current) {
        setCustomPath(chosen);
        setKind('custom');
      }
    } catch (failure) {
      if (alive.current) setError(failureText(failure, 'Failed to open native folder picker'));
    }
  };

  const copy = async () => {
    if (kind === 'project' && !targetProjectId) {
      setError('Please select a destination project');
      return;
    }
    if (kind === 'custom' && customPath.trim() === '') {
      setError('Please select or enter a destination directory path');
      return;
    }
    setCopying(true);
    setError(null);
    try {
      const result = await copyContextFolder(
        sourceProjectId,
        sourceFolderPath,
        kind === 'project' ? targetProjectId : null,
        kind === 'custom' ? customPath.trim() : null,
        folderName.trim() || null,
        overwrite,
      );
      if (!alive.current) return;
      setCopying(false);
      onSuccess(result);
      if (folderCopySkips(result).length > 0) setPartial(result);
      else onClose();
    } catch (failure) {
      if (!alive.current) return;
      setError(failureText(failure, 'Failed to copy context folder'));
      setCopying(false);
    }
  };

  const blocked = (kind === 'project' && !targetProjectId) || (kind === 'custom' && customPath.trim() === '') || folderName.trim() === '';

  const form = (
    <>
      <p className="mq-muted mq-modal__subtitle">Duplicate full AI context folders across workspaces &amp; local repositories</p>
      {error !== null && (
        <AlertBanner variant="error" onClose={() => setError(null)}>
          {error}
        </AlertBanner>
      )}
      <div className="mq-copy__form">
        <div className="mq-copy__source">
          <FolderOpen size={14} aria-hidden="true" /> Source Folder: <code className="mq-code">{sourceFolderPath}/</code>
          {sourceProjectName && (
            <>
              {' '}
              in <strong>{sourceProjectName}</strong>
            </>
          )}
        </div>
        <section>
          <h4 className="mq-copy__label">Target Destination:</h4>
          <div className="mq-copy__options" role="radiogroup" aria-label="Target Destination">
            <button type="button" role="radio" aria-checked={kind === 'project'} className="mq-copy__option" onClick={() => setKind('project')}>
              <FolderGit2 size={16} aria-hidden="true" />
              <span>
                <strong>Tracked Project</strong>
                <span className="mq-muted mq-small">Select from active Marrowquill workspaces</span>
              </span>
            </button>
            <button type="button" role="radio" aria-checked={kind === 'custom'} className="mq-copy__option" onClick={() => setKind('custom')}>
              <HardDrive size={16} aria-hidden="true" />
              <span>
                <strong>Local Folder on Disk</strong>
                <span className="mq-muted mq-small">Browse / pick any folder in the file manager</span>
              </span>
            </button>
          </div>
        </section>
        {kind === 'project' ? (
          <section>
            <label className="mq-copy__label" htmlFor="mq-folder-target">
              Select Target Workspace: {loading && <span className="mq-spinner mq-spinner--inline" aria-hidden="true" />}
            </label>
            {!loading && others.length === 0 ? (
              <p className="mq-muted">
                No other tracked workspaces found. Switch to <strong>&quot;Local Folder on Disk&quot;</strong> to select any repository or folder.
              </p>
            ) : (
              <select id="mq-folder-target" className="mq-select mq-copy__wide" value={targetProjectId} onChange={(event) => setTargetProjectId(event.target.value)}>
                <option value="" disabled>
                  Choose destination workspace...
                </option>
                {others.map((project) => (
                  <option key={project.id} value={project.id}>
                    {projectOptionLabel(project)}
                  </option>
                ))}
              </select>
            )}
          </section>
        ) : (
          <section>
            <label className="mq-copy__label" htmlFor="mq-folder-path">
              Destination Project / Folder Path:
            </label>
            <div className="mq-copy__row">
              <input id="mq-folder-path" className="mq-input mq-copy__wide" placeholder="/path/to/target-repository-or-folder" value={customPath} onChange={(event) => setCustomPath(event.target.value)} />
              <Button size="sm" variant="primary" onClick={() => void browse()}>
                Browse...
              </Button>
            </div>
          </section>
        )}
        <section>
          <label className="mq-copy__label" htmlFor="mq-folder-name">
            Destination Folder Name (relative):
          </label>
          <input id="mq-folder-name" className="mq-input mq-copy__wide" placeholder="e.g. .agents or .cursor/rules" value={folderName} onChange={(event) => setFolderName(event.target.value)} />
        </section>
        <label className="mq-check">
          <input type="checkbox" checked={overwrite} onChange={(event) => setOverwrite(event.target.checked)} />
          Overwrite existing destination files if they already exist
        </label>
        <p className="mq-copy__note">
          <strong>Safety Guarantee:</strong> All context files are copied recursively using atomic writes. Source files and git histories remain completely untouched.
        </p>
      </div>
    </>
  );

  return (
    <ModalCard
      open
      width={560}
      onClose={onClose}
      closeLabel="Close modal"
      className="mq-copy-dialog"
      title={
        <span className="mq-modal__title">
          <FolderOpen size={16} aria-hidden="true" /> Copy Context Folder to Project
        </span>
      }
      footer={
        partial ? (
          <div className="mq-modal__footer">
            <Button variant="primary" onClick={onClose}>
              Done
            </Button>
          </div>
        ) : (
          <div className="mq-modal__footer">
            <Button disabled={copying} onClick={onClose}>
              Cancel
            </Button>
            <Button variant="primary" isLoading={copying} loadingText="Copying Files..." disabled={blocked} onClick={() => void copy()}>
              Copy Folder Context
            </Button>
          </div>
        )
      }
    >
      {partial ? <PartialCopy result={partial} /> : form}
    </ModalCard>
  );
}

/** What a copy that left files out did: how many it copied, and each file it did not with why. */
function PartialCopy({ result }: { result: FolderCopyResult }) {
  const skips = folderCopySkips(result);
  const copied = result.filesCopied === 1 ? '1 file' : `${result.filesCopied} files`;
  const target = result.targetProjectPath || result.targetFolder;
  return (
    <div className="mq-copy__form">
      <AlertBanner variant="warning">
        Copied {copied} of <code className="mq-code">{result.sourceFolder}/</code> to <code className="mq-code">{target}</code>. {skips.length === 1 ? '1 file was not copied; nothing was written in its place.' : `${skips.length} files were not copied; nothing was written in their place.`}
      </AlertBanner>
      <section>
        <h4 className="mq-copy__label">Not copied</h4>
        <ul className="mq-copy__skips" aria-label="Not copied">
          {skips.map((entry) => (
            <li key={entry.relativePath}>
              <code className="mq-code">{entry.relativePath}</code>
              <span className="mq-muted">{entry.reason || 'already there, too large, or not to be written there'}</span>
            </li>
          ))}
        </ul>
      </section>
    </div>
  );
}
