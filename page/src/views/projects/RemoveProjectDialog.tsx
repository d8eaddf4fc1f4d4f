import { CircleCheck, TriangleAlert } from 'lucide-react';
import type { Project } from '../../api/types';
import { AlertBanner } from '../../components/AlertBanner';
import { getProjectDisplayName } from '../../lib/projects';
import { ConfirmDialog } from '../common/ConfirmDialog';

export interface RemoveProjectDialogProps {
  project: Project | null;
  isRemoving: boolean;
  error: string | null;
  onCancel: () => void;
  onConfirm: () => void;
  /** Where the focus goes when the dialog goes (else back to what asked for it). */
  returnFocusTo?: () => HTMLElement | null;
}

export function RemoveProjectDialog({ project, isRemoving, error, onCancel, onConfirm, returnFocusTo }: RemoveProjectDialogProps) {
  return (
    <ConfirmDialog
      open={project !== null}
      title={
        <span className="mq-projects-dialog__title">
          <TriangleAlert size={18} className="mq-text-warning" aria-hidden="true" />
          Remove Project from Marrowquill?
        </span>
      }
      confirmLabel="Remove Project"
      busyLabel="Removing..."
      confirmVariant="danger"
      isBusy={isRemoving}
      onCancel={onCancel}
      onConfirm={onConfirm}
      returnFocusTo={returnFocusTo}
    >
      {project && (
        <div className="mq-projects-dialog">
          <p>
            Are you sure you want to stop tracking <strong>{getProjectDisplayName(project)}</strong>?
          </p>
          {project.localPath && <div className="mq-projects-dialog__path">{project.localPath}</div>}
          <p className="mq-projects-dialog__safe">
            <CircleCheck size={16} aria-hidden="true" />
            <span>
              <strong>Safe Operation:</strong> Your files remain completely untouched. This only removes project tracking and synchronization from Marrowquill.
            </span>
          </p>
          {error !== null && <AlertBanner variant="error">{error}</AlertBanner>}
        </div>
      )}
    </ConfirmDialog>
  );
}
