import { Cloud, CloudOff, FolderPlus } from 'lucide-react';
import { useCallback, useMemo, useRef } from 'react';
import type { Project } from '../../api/types';
import { AlertBanner } from '../../components/AlertBanner';
import { Button } from '../../components/Button';
import { getProjectDisplayName } from '../../lib/projects';
import { CopyContextDialog } from '../copy/CopyContextDialog';
import { CopyFolderDialog } from '../copy/CopyFolderDialog';
import { ContextFileViewer } from '../editor/ContextFileViewer';
import { ContextInspectorPanel } from '../editor/ContextInspectorPanel';
import { useReviewDialogs } from '../reviewDialogs/ReviewDialogSlots';
import { ContextTree } from './ContextTree';
import { ExplorerBanners } from './ExplorerBanners';
import { ExplorerConfirmDialogs } from './ExplorerConfirmDialogs';
import { ExplorerHeader } from './ExplorerHeader';
import { WAITING_EMPTY_TREE_TEXT } from './waitingReview';
import { SCAN_FAILED_TREE_TEXT } from './explorerRules';
import { useContextExplorer, type ExplorerController } from './useContextExplorer';
import { conflictEntryPath } from '../../state/syncRules';
import './explorer.css';

export interface ContextExplorerViewProps {
  project: Project;
  onBackToProjects: () => void;
  projectsList?: Project[];
  onSelectProject: (project: Project) => void;
  onNavigateToStorage: () => void;
}

/** One workspace per project: another project id starts from an empty state and a fresh scan. */
export function ContextExplorerView(props: ContextExplorerViewProps) {
  return <ExplorerWorkspace key={props.project.id} {...props} />;
}

/** A function whose identity never changes but which always runs the latest body. */
function useStable<A extends unknown[]>(body: (...args: A) => void): (...args: A) => void {
  const latest = useRef(body);
  latest.current = body;
  return useCallback((...args: A) => latest.current(...args), []);
}

function ConnectionRequired({ explorer, onNavigateToStorage }: { explorer: ExplorerController; onNavigateToStorage: () => void }) {
  return (
    <div className="mq-explorer__required">
      <CloudOff size={40} className="mq-muted" aria-hidden="true" />
      <h2>Cloud Storage Connection Required</h2>
      <p>
        This workspace (<strong>{getProjectDisplayName(explorer.project)}</strong>) is cloud-only. Its context files reside in your cloud provider and cannot be displayed without an
        active storage connection.
      </p>
      <div className="mq-explorer__required-actions">
        <Button variant="primary" leftIcon={<Cloud size={14} aria-hidden="true" />} onClick={onNavigateToStorage}>
          Connect Cloud Storage
        </Button>
        <Button leftIcon={<FolderPlus size={14} aria-hidden="true" />} onClick={() => void explorer.connectLocalFolder()}>
          Connect Local Folder
        </Button>
        <Button variant="ghost" onClick={explorer.backWithoutCheck}>
          Back to Projects
        </Button>
      </div>
    </div>
  );
}

function ExplorerWorkspace(props: ContextExplorerViewProps) {
  const explorer = useContextExplorer(props.project, props);
  const dialogs = useReviewDialogs();
  const { project, selected, isCloudOnly, isConnected } = explorer;

  const copyFile = useStable((path?: string) => explorer.copyFile(path));
  const copyFolder = useStable((path: string) => explorer.copyFolder(path));
  const reveal = useStable((path: string) => explorer.reveal(path));
  const copyInspectorSelection = useStable((text: string) => explorer.copySelection(text));
  const untrack = useStable((path: string) => explorer.setPendingUntrackPath(path));
  const remove = useStable((path: string) => explorer.setPendingDeletePath(path));
  const conflictPaths = useMemo(() => new Set(explorer.openConflicts.map(conflictEntryPath)), [explorer.openConflicts]);

  return (
    <div className="mq-explorer" data-view-screen="explorer">
      <ExplorerHeader explorer={explorer} onNavigateToStorage={props.onNavigateToStorage} />
      <ExplorerBanners explorer={explorer} />
      {isCloudOnly && !isConnected ? (
        <ConnectionRequired explorer={explorer} onNavigateToStorage={props.onNavigateToStorage} />
      ) : (
        <>
          {isCloudOnly && (
            <div className="mq-explorer__banners">
              <AlertBanner variant="info" title="Cloud-Only Workspace:">
                Viewing synced context files directly from your cloud provider. Connect a local folder on this computer to enable local editing and bidirectional synchronization.{' '}
                <button type="button" className="mq-link" onClick={() => void explorer.connectLocalFolder()}>
                  Connect Local Folder
                </button>
              </AlertBanner>
            </div>
          )}
          <div className={['mq-explorer__panes', explorer.detailsShown ? 'mq-explorer__panes--details' : ''].join(' ')}>
            <ContextTree
              resources={explorer.resources}
              skippedLinks={explorer.skippedLinks}
              selectedPath={selected?.relativePath ?? null}
              onSelect={explorer.selectFromTree}
              onCopyFolder={copyFolder}
              onCopyFile={copyFile}
              scanning={explorer.scanning}
              emptyText={explorer.scanFailed ? SCAN_FAILED_TREE_TEXT : explorer.waitingReview.items.length > 0 ? WAITING_EMPTY_TREE_TEXT : undefined}
              conflictPaths={conflictPaths}
            />
            <ContextFileViewer
              resource={selected}
              content={explorer.fileContent}
              loading={explorer.contentLoading}
              error={explorer.contentError}
              dirty={explorer.dirty}
              editText={explorer.editText}
              onEdit={explorer.edit}
              onSave={() => void explorer.save()}
              onDiscard={explorer.discard}
              saving={explorer.saving}
              onReveal={reveal}
              onCopyToContext={() => explorer.copyFile()}
              onCopySelection={(text) => explorer.copySelection(text)}
            />
            {explorer.detailsShown && (
              <ContextInspectorPanel
                projectId={project.id}
                resource={selected}
                content={explorer.fileContent}
                insight={explorer.insight}
                insightLoading={explorer.insightLoading}
                localPath={explorer.localPath}
                onReveal={reveal}
                onUntrack={untrack}
                onDelete={remove}
                onCopyToContext={copyFile}
                onCopySelection={copyInspectorSelection}
              />
            )}
          </div>
        </>
      )}
      <ExplorerConfirmDialogs explorer={explorer} />
      {explorer.folderQuestionDialog}
      <CopyContextDialog
        open={explorer.copyOpen}
        projectId={project.id}
        isCloudOnly={isCloudOnly}
        source={explorer.copySource}
        sourceContent={explorer.copyDialogContent}
        snippet={explorer.copySnippet}
        existingResources={explorer.resources}
        onClose={explorer.completions.closeCopy}
        onSuccess={explorer.completions.fileCopied}
      />
      <CopyFolderDialog
        open={explorer.copyFolderOpen}
        sourceProjectId={project.id}
        sourceProjectName={project.name ?? null}
        sourceFolderPath={explorer.copyFolderPath}
        onClose={explorer.completions.closeCopyFolder}
        onSuccess={explorer.completions.folderCopied}
      />
      <dialogs.RestoreContextDialog project={project} open={explorer.restoreOpen} onClose={explorer.completions.closeRestore} onRestoreComplete={explorer.completions.restored} />
      <dialogs.IncomingChangesDialog
        project={project}
        open={explorer.incomingOpen}
        items={explorer.incomingItems}
        onClose={explorer.completions.closeIncoming}
        onApplied={explorer.completions.incomingApplied}
        returnFocusTo={explorer.incomingFocusReturn}
      />
      <dialogs.ConflictResolutionDialog
        project={project}
        open={explorer.conflictDialogOpen}
        initialPath={explorer.conflictStart}
        conflicts={explorer.conflicts}
        onClose={explorer.completions.closeConflicts}
        onResolved={explorer.completions.conflictsResolved}
        returnFocusTo={explorer.conflictFocusReturn}
      />
    </div>
  );
}
