import { AlertTriangle, Info } from 'lucide-react';
import type { ReactNode } from 'react';
import { Button } from '../../components/Button';
import { ModalCard } from './ModalCard';
import type { ExplorerController } from './useContextExplorer';

function UnsavedDialog({ explorer }: { explorer: ExplorerController }) {
  const { unsaved } = explorer;
  return (
    <ModalCard
      open={explorer.unsavedOpen}
      onClose={unsaved.keepEditing}
      title={
        <span className="mq-modal__title">
          <AlertTriangle size={16} className="mq-text-warning" aria-hidden="true" /> Unsaved Changes
        </span>
      }
      footer={
        <div className="mq-modal__footer">
          <Button onClick={unsaved.keepEditing}>Keep Editing</Button>
          <Button variant="danger" onClick={unsaved.discardChanges}>
            Discard Changes
          </Button>
          <Button variant="primary" onClick={() => void unsaved.saveChanges()}>
            Save Changes
          </Button>
        </div>
      }
    >
      <p>
        You have unsaved changes in <strong>{explorer.selected?.relativePath}</strong>.
      </p>
      <p className="mq-muted">Do you want to save your modifications before leaving?</p>
    </ModalCard>
  );
}

/** A save refused because the file on disk is no longer the copy the editor opened. */
function ChangedOnDiskDialog({ explorer }: { explorer: ExplorerController }) {
  const { staleSave } = explorer;
  return (
    <ModalCard
      open={explorer.staleSavePath !== null}
      onClose={staleSave.cancel}
      closeDisabled={explorer.saving}
      title={
        <span className="mq-modal__title">
          <AlertTriangle size={16} className="mq-text-warning" aria-hidden="true" /> This file changed on disk since you opened it
        </span>
      }
      footer={
        <div className="mq-modal__footer">
          <Button disabled={explorer.saving} onClick={staleSave.reload}>
            Reload
          </Button>
          <Button disabled={explorer.saving} onClick={() => void staleSave.saveAsCopy()}>
            Save as a copy
          </Button>
          <Button variant="danger" disabled={explorer.saving} onClick={() => void staleSave.overwrite()}>
            Overwrite
          </Button>
        </div>
      }
    >
      <p>
        <strong>{explorer.staleSavePath}</strong> was changed by another program or a synchronisation after you opened it. Your text has not been saved.
      </p>
      <p className="mq-muted">Reload shows the file as it is now (your text is discarded); Save as a copy keeps your text in a new file beside it; Overwrite replaces the file on disk with your text.</p>
    </ModalCard>
  );
}

interface RemovalDialogProps {
  open: boolean;
  removing: boolean;
  icon: ReactNode;
  title: string;
  confirmLabel: string;
  busyLabel: string;
  confirmVariant: 'primary' | 'danger';
  onCancel: () => void;
  onConfirm: () => void;
  returnFocusTo: () => HTMLElement | null;
  children: ReactNode;
}

/** The confirmation before untracking or deleting: neither closes nor cancels while it runs. */
function RemovalDialog({ open, removing, icon, title, confirmLabel, busyLabel, confirmVariant, onCancel, onConfirm, returnFocusTo, children }: RemovalDialogProps) {
  return (
    <ModalCard
      open={open}
      onClose={onCancel}
      closeDisabled={removing}
      returnFocusTo={returnFocusTo}
      title={
        <span className="mq-modal__title">
          {icon} {title}
        </span>
      }
      footer={
        <div className="mq-modal__footer">
          <Button disabled={removing} onClick={onCancel}>
            Cancel
          </Button>
          <Button variant={confirmVariant} isLoading={removing} loadingText={busyLabel} onClick={onConfirm}>
            {confirmLabel}
          </Button>
        </div>
      }
    >
      {children}
    </ModalCard>
  );
}

function UntrackDialog({ explorer }: { explorer: ExplorerController }) {
  const path = explorer.pendingUntrackPath;
  return (
    <RemovalDialog
      open={path !== null}
      removing={explorer.removing}
      icon={<Info size={16} className="mq-text-info" aria-hidden="true" />}
      title="Remove from Marrowquill"
      confirmLabel="Remove from Marrowquill"
      busyLabel="Removing..."
      confirmVariant="primary"
      onCancel={() => explorer.setPendingUntrackPath(null)}
      onConfirm={() => void explorer.confirmUntrack()}
      returnFocusTo={explorer.removalFocusReturn}
    >
      <p>
        Stop tracking <strong>{path}</strong> in Marrowquill?
      </p>
      <p className="mq-muted mq-small">
        The physical file will <strong>remain untouched on your computer</strong>. It will simply no longer be synchronized across machines or agents.
      </p>
    </RemovalDialog>
  );
}

function DeleteDialog({ explorer }: { explorer: ExplorerController }) {
  const path = explorer.pendingDeletePath;
  const fullPath = path === null ? '' : explorer.localPath ? `${explorer.localPath}/${path}` : path;
  return (
    <RemovalDialog
      open={path !== null}
      removing={explorer.removing}
      icon={<AlertTriangle size={16} className="mq-text-danger" aria-hidden="true" />}
      title="Permanently Delete File"
      confirmLabel="Delete Permanently"
      busyLabel="Deleting..."
      confirmVariant="danger"
      onCancel={() => explorer.setPendingDeletePath(null)}
      onConfirm={() => void explorer.confirmDelete()}
      returnFocusTo={explorer.removalFocusReturn}
    >
      <p className="mq-text-danger">Are you sure you want to permanently delete this context file from your project?</p>
      <pre className="mq-callout">{fullPath}</pre>
      <p className="mq-small">
        <AlertTriangle size={12} className="mq-text-warning" aria-hidden="true" /> <strong>This action cannot be undone.</strong> The file will be physically removed from your local
        storage disk and marked for remote deletion.
      </p>
    </RemovalDialog>
  );
}

export function ExplorerConfirmDialogs({ explorer }: { explorer: ExplorerController }) {
  return (
    <>
      <UnsavedDialog explorer={explorer} />
      <ChangedOnDiskDialog explorer={explorer} />
      <UntrackDialog explorer={explorer} />
      <DeleteDialog explorer={explorer} />
    </>
  );
}
