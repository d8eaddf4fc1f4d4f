import { AlertTriangle, Copy, FilePlus, FileText, FolderOpen, ListPlus, X } from 'lucide-react';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { getAgentContextDestinations, copyContextResource, listProjects, pickProjectDirectory } from '../../api/commands';
import type { ContextDestination, ContextFileContent, CopyMode, Project, ResourceCopyResult, ScannedResource } from '../../api/types';
import { Button } from '../../components/Button';
import { failureText } from '../explorer/errorText';
import { projectOptionLabel } from './CopyFolderDialog';
import { ModalCard } from '../explorer/ModalCard';
import {
  FIRST_TARGET_FOLDER,
  browsedCustomPath,
  defaultFileName,
  destinationPath,
  initialTargetFolder,
  inProjectFolder,
  isAbsoluteDestination,
  isSnippetMode,
  proposeRenamePath,
  togglePreserveInCustomPath,
} from './copyPaths';
import './copy.css';

export interface CopyContextDialogProps {
  open: boolean;
  projectId: string;
  isCloudOnly: boolean;
  source: ScannedResource | null;
  sourceContent: ContextFileContent | null;
  snippet: string | null;
  existingResources: ScannedResource[];
  onClose: () => void;
  onSuccess: (result: ResourceCopyResult) => void;
}

export const REMOTE_ONLY_MESSAGE = "This workspace is remote-only. Please use 'Browse...' to select a local folder destination.";

/** Renders nothing while closed; every opening starts from the start values. */
export function CopyContextDialog(props: CopyContextDialogProps) {
  // The folder chosen at the previous opening is where the next one starts.
  const lastFolder = useRef(FIRST_TARGET_FOLDER);
  if (!props.open) return null;
  return <CopyContextForm {...props} lastFolder={lastFolder} />;
}

function CopyContextForm({ projectId, isCloudOnly, source, sourceContent, snippet, existingResources, onClose, onSuccess, lastFolder }: CopyContextDialogProps & { lastFolder: { current: string } }) {
  const sourcePath = source?.relativePath ?? null;
  const snippetMode = isSnippetMode(snippet);
  const defaultName = defaultFileName(sourcePath);
  const [destinations, setDestinations] = useState<ContextDestination[]>([]);
  const [targetFolder, setTargetFolderState] = useState(lastFolder.current);
  const [fileName, setFileName] = useState(defaultName);
  const [customMode, setCustomMode] = useState(isCloudOnly);
  const [customPath, setCustomPath] = useState('');
  const [preserve, setPreserve] = useState(false);
  const [copyMode, setCopyMode] = useState<'create_new' | 'append'>(snippetMode ? 'append' : 'create_new');
  const [appendTarget, setAppendTarget] = useState(existingResources[0]?.relativePath ?? '');
  const [loading, setLoading] = useState(true);
  const [processing, setProcessing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [collision, setCollision] = useState<ResourceCopyResult | null>(null);
  const [renameMode, setRenameMode] = useState(false);
  const [renamePath, setRenamePath] = useState('');
  // The other registered projects with a folder here: a copy can go into one of them.
  const [otherProjects, setOtherProjects] = useState<Project[]>([]);
  const [targetProjectId, setTargetProjectId] = useState('');
  const alive = useRef(true);

  const setTargetFolder = (folder: string) => {
    lastFolder.current = folder;
    setTargetFolderState(folder);
  };

  useEffect(() => {
    alive.current = true;
    getAgentContextDestinations(projectId)
      .then((list) => {
        if (!alive.current || !Array.isArray(list)) return;
        setDestinations(list);
        const folder = initialTargetFolder(list, sourcePath);
        if (folder !== undefined) setTargetFolder(folder);
      })
      .catch((failure: unknown) => console.error('Failed to load destination presets:', failure))
      .finally(() => {
        if (alive.current) setLoading(false);
      });
    listProjects()
      .then((list) => {
        if (alive.current && Array.isArray(list)) setOtherProjects(list.filter((project) => project.id !== projectId && !!project.localPath));
      })
      .catch((failure: unknown) => console.error('Failed to load projects:', failure));
    return () => {
      alive.current = false;
    };
    // Loads once per opening; the form is mounted afresh each time.
  }, []);

  const appending = snippetMode && copyMode === 'append';
  // Appending goes to a file of this project; a new file may go into another project's folder.
  const targetProject = appending ? undefined : otherProjects.find((project) => project.id === targetProjectId);
  const inProject = destinationPath({ snippetMode, copyMode, appendTarget, customMode, customPath, targetFolder, fileName, preserveStructure: preserve, sourcePath });
  const destination = targetProject?.localPath ? inProjectFolder(targetProject.localPath, inProject) : inProject;
  const incoming = snippetMode ? (snippet ?? '') : (sourceContent?.content ?? '');

  /** `shown`: the hash of the destination's text a collision showed, so an overwrite replaces only that text. */
  const copy = async (mode?: CopyMode, given?: string, shown?: string | null) => {
    const target = (given ?? destination).trim();
    if (target === '') {
      setError('Please specify a valid destination path');
      return;
    }
    if (isCloudOnly && !targetProject && !isAbsoluteDestination(target)) {
      setError(REMOTE_ONLY_MESSAGE);
      return;
    }
    setProcessing(true);
    setError(null);
    try {
      const result = await copyContextResource(
        projectId,
        snippetMode ? null : sourcePath,
        target,
        snippetMode ? snippet : (sourceContent?.content ?? null),
        mode ?? copyMode,
        shown,
      );
      if (!alive.current) return;
      if (result?.status === 'collision_detected') {
        setCollision(result);
        setRenamePath(proposeRenamePath(result.destinationPath ?? target));
        setProcessing(false);
        return;
      }
      setProcessing(false);
      onSuccess(result);
      onClose();
    } catch (failure) {
      if (!alive.current) return;
      setError(failureText(failure, 'Failed to copy context resource'));
      setProcessing(false);
    }
  };

  const browse = async () => {
    try {
      const chosen = await pickProjectDirectory(customPath.trim() || null);
      if (chosen && alive.current) setCustomPath(browsedCustomPath(chosen, preserve, sourcePath));
    } catch (failure) {
      if (alive.current) setError(failureText(failure, 'Failed to open native directory picker'));
    }
  };

  const togglePreserve = (on: boolean) => {
    setPreserve(on);
    if (customMode) setCustomPath((path) => togglePreserveInCustomPath(path, on, sourcePath));
  };

  const title = collision ? 'File Collision Detected' : snippetMode ? 'Copy Selection to Context' : 'Copy to Agent Context';
  const subtitle = collision ? 'A file already exists at the destination path.' : snippetMode ? 'Append or create a rule from highlighted text' : 'Reuse rules & skills across agent context folders';

  return (
    <ModalCard
      open
      width={640}
      onClose={onClose}
      closeLabel="Close modal"
      className="mq-copy-dialog"
      title={
        <span className="mq-modal__title">
          <Copy size={16} aria-hidden="true" /> {title}
        </span>
      }
      footer={
        collision ? null : (
          <div className="mq-modal__footer">
            <Button disabled={processing} onClick={onClose}>
              Cancel
            </Button>
            <Button
              variant="primary"
              isLoading={processing}
              loadingText="Processing..."
              disabled={loading || destination.trim() === '' || (appending && appendTarget === '')}
              onClick={() => void copy()}
            >
              {appending ? 'Append to File' : 'Copy Context'}
            </Button>
          </div>
        )
      }
    >
      <p className="mq-muted mq-modal__subtitle">{subtitle}</p>
      {error !== null && (
        <div className="mq-copy__error" role="alert">
          <AlertTriangle size={14} aria-hidden="true" />
          <span>{error}</span>
          <button type="button" className="mq-alert__close" aria-label="Clear error" onClick={() => setError(null)}>
            <X size={12} aria-hidden="true" />
          </button>
        </div>
      )}
      {collision ? (
        <CollisionView
          collision={collision}
          incoming={incoming}
          processing={processing}
          renameMode={renameMode}
          renamePath={renamePath}
          onRenamePath={setRenamePath}
          onOverwrite={() => void copy('overwrite', collision.destinationPath, collision.existingHash)}
          onRename={() => setRenameMode(true)}
          onSaveRenamed={() => {
            if (renamePath.trim() !== '') void copy('create_new', renamePath.trim());
          }}
          onCancel={onClose}
        />
      ) : (
        <div className="mq-copy__form">
          {snippetMode ? (
            <section>
              <h4 className="mq-copy__label">Selected Snippet Preview</h4>
              <pre className="mq-copy__preview">{snippet}</pre>
            </section>
          ) : (
            <section>
              <div className="mq-copy__source">
                <FileText size={14} aria-hidden="true" /> Source File: <code className="mq-code">{sourcePath ?? '—'}</code>
              </div>
              {sourcePath && (
                <label className="mq-check">
                  <input type="checkbox" checked={preserve} onChange={(event) => togglePreserve(event.target.checked)} />
                  Copy with same directory order ({sourcePath})
                </label>
              )}
            </section>
          )}
          {snippetMode && (
            <section>
              <h4 className="mq-copy__label">Copy Action</h4>
              <div className="mq-copy__options" role="radiogroup" aria-label="Copy Action">
                <OptionCard icon={<ListPlus size={16} />} checked={copyMode === 'append'} title="Append to Existing File" text="Add snippet to existing context rule with newline separation" onChoose={() => setCopyMode('append')} />
                <OptionCard icon={<FilePlus size={16} />} checked={copyMode === 'create_new'} title="Create New Context File" text="Create a brand new file with the selected snippet" onChoose={() => setCopyMode('create_new')} />
              </div>
            </section>
          )}
          {appending ? (
            <section>
              <h4 className="mq-copy__label">Choose Target Context File</h4>
              {existingResources.length > 0 ? (
                <select className="mq-select mq-copy__wide" aria-label="Choose Target Context File" value={appendTarget} onChange={(event) => setAppendTarget(event.target.value)}>
                  {existingResources.map((resource) => (
                    <option key={resource.relativePath} value={resource.relativePath}>
                      {resource.relativePath}
                    </option>
                  ))}
                </select>
              ) : (
                <p className="mq-muted">No existing context files found in project. Switch to &quot;Create New Context File&quot;.</p>
              )}
            </section>
          ) : (
            <section>
              {otherProjects.length > 0 && (
                <>
                  <label className="mq-copy__label" htmlFor="mq-copy-project">
                    Target Project
                  </label>
                  <select id="mq-copy-project" className="mq-select mq-copy__wide" value={targetProjectId} onChange={(event) => setTargetProjectId(event.target.value)}>
                    <option value="">This project</option>
                    {otherProjects.map((project) => (
                      <option key={project.id} value={project.id}>
                        {projectOptionLabel(project)}
                      </option>
                    ))}
                  </select>
                </>
              )}
              <div className="mq-copy__row">
                <h4 className="mq-copy__label">Target Agent Directory</h4>
                <Button size="xs" variant="outline" onClick={() => setCustomMode(!customMode)}>
                  {customMode ? 'Use Recognized Folders' : 'Custom Path'}
                </Button>
              </div>
              {customMode ? (
                <>
                  <label className="mq-copy__label" htmlFor="mq-copy-custom">
                    Custom Destination Path
                  </label>
                  <div className="mq-copy__row">
                    <input id="mq-copy-custom" className="mq-input mq-copy__wide" placeholder="e.g. .cursor/rules/my-rule.mdc" value={customPath} onChange={(event) => setCustomPath(event.target.value)} />
                    <Button size="sm" leftIcon={<FolderOpen size={14} aria-hidden="true" />} onClick={() => void browse()}>
                      Browse...
                    </Button>
                  </div>
                </>
              ) : (
                <>
                  <div className="mq-copy__destinations" role="group" aria-label="Target Agent Directory">
                    {destinations.map((entry) => (
                      <button
                        key={entry.folder}
                        type="button"
                        className="mq-copy__destination"
                        aria-pressed={entry.folder === targetFolder}
                        title={entry.description}
                        onClick={() => setTargetFolder(entry.folder)}
                      >
                        <code>{entry.folder}/</code>
                        <span>{entry.displayName}</span>
                      </button>
                    ))}
                  </div>
                  <label className="mq-copy__label" htmlFor="mq-copy-name">
                    Target File Name
                  </label>
                  <input id="mq-copy-name" className="mq-input mq-copy__wide" placeholder="e.g. skills.md" value={fileName} onChange={(event) => setFileName(event.target.value)} />
                </>
              )}
              <div className="mq-copy__final">
                Final Destination Path: <code className="mq-code">{destination === '' ? '—' : destination}</code>
              </div>
            </section>
          )}
          <p className="mq-copy__note">
            <strong>Safety Guarantee:</strong> Source files remain completely untouched. Content is copied verbatim without AI distortion. Newly created files are auto-enrolled in Marrowquill
            tracking.
          </p>
        </div>
      )}
    </ModalCard>
  );
}

function OptionCard({ icon, checked, title, text, onChoose }: { icon: ReactNode; checked: boolean; title: string; text: string; onChoose: () => void }) {
  return (
    <button type="button" role="radio" aria-checked={checked} className="mq-copy__option" onClick={onChoose}>
      <span className="mq-copy__option-icon" aria-hidden="true">
        {icon}
      </span>
      <span>
        <strong>{title}</strong>
        <span className="mq-muted mq-small">{text}</span>
      </span>
    </button>
  );
}

interface CollisionProps {
  collision: ResourceCopyResult;
  incoming: string;
  processing: boolean;
  renameMode: boolean;
  renamePath: string;
  onRenamePath: (path: string) => void;
  onOverwrite: () => void;
  onRename: () => void;
  onSaveRenamed: () => void;
  onCancel: () => void;
}

function CollisionView({ collision, incoming, processing, renameMode, renamePath, onRenamePath, onOverwrite, onRename, onSaveRenamed, onCancel }: CollisionProps) {
  return (
    <div className="mq-copy__collision">
      <p>
        Target: <code className="mq-code">{collision.destinationPath}</code>
      </p>
      <div className="mq-copy__compare">
        <section>
          <h4 className="mq-copy__label">
            <AlertTriangle size={13} className="mq-text-warning" aria-hidden="true" /> Existing Destination Content
          </h4>
          <pre className="mq-copy__preview">{collision.existingContent || '— (Empty File) —'}</pre>
        </section>
        <section>
          <h4 className="mq-copy__label">✨ Incoming Content to Copy</h4>
          <pre className="mq-copy__preview">{incoming || '— (Empty Content) —'}</pre>
        </section>
      </div>
      {renameMode ? (
        <div className="mq-copy__rename">
          <label className="mq-copy__label" htmlFor="mq-copy-rename">
            New Destination Path
          </label>
          <div className="mq-copy__row">
            <input id="mq-copy-rename" className="mq-input mq-copy__wide" placeholder="e.g. .cursor/rules/skills-copy.md" value={renamePath} onChange={(event) => onRenamePath(event.target.value)} />
            <Button variant="primary" isLoading={processing} loadingText="Saving..." disabled={renamePath.trim() === ''} onClick={onSaveRenamed}>
              Save with New Name
            </Button>
          </div>
        </div>
      ) : (
        <div className="mq-modal__footer">
          <Button variant="danger" isLoading={processing} loadingText="Overwriting..." onClick={onOverwrite}>
            Overwrite Destination
          </Button>
          <Button disabled={processing} onClick={onRename}>
            Rename File (e.g. file-copy.md)
          </Button>
          <Button onClick={onCancel}>Cancel</Button>
        </div>
      )}
    </div>
  );
}
