import { AlertTriangle, Info } from 'lucide-react';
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

function UntrackDialog({ explorer }: { explorer: ExplorerController }) {
  const path = explorer.pendingUntrackPath;
  const close = () => explorer.setPendingUntrackPath(null);
  return (
    <ModalCard
      open={path !== null}
      onClose={close}
      closeDisabled={explorer.removing}
      title={
        <span className="mq-modal__title">
          <Info size={16} className="mq-text-info" aria-hidden="true" /> Remove from Marrowquill
        </span>
      }
      footer={
        <div className="mq-modal__footer">
          <Button disabled={explorer.removing} onClick={close}>
            Cancel
          </Button>
          <Button variant="primary" isLoading={explorer.removing} loadingText="Removing..." onClick={() => void explorer.confirmUntrack()}>
            Remove from Marrowquill
          </Button>
        </div>
      }
    >
      <p>
        Stop tracking <strong>{path}</strong> in Marrowquill?
      </p>
      <p className="mq-muted mq-small">
        The physical file will <strong>remain untouched on your computer</strong>. It will simply no longer be synchronized across machines or agents.
      </p>
    </ModalCard>
  );
}

function DeleteDialog({ explorer }: { explorer: ExplorerController }) {
  const path = explorer.pendingDeletePath;
  const close = () => explorer.setPendingDeletePath(null);
  const fullPath = path === null ? '' : explorer.localPath ? `${explorer.localPath}/${path}` : path;
  return (
    <ModalCard
      open={path !== null}
      onClose={close}
      closeDisabled={explorer.removing}
      title={
        <span className="mq-modal__title">
          <AlertTriangle size={16} className="mq-text-danger" aria-hidden="true" /> Permanently Delete File
        </span>
      }
      footer={
        <div className="mq-modal__footer">
          <Button disabled={explorer.removing} onClick={close}>
            Cancel
          </Button>
          <Button variant="danger" isLoading={explorer.removing} loadingText="Deleting..." onClick={() => void explorer.confirmDelete()}>
            Delete Permanently
          </Button>
        </div>
      }
    >
      <p className="mq-text-danger">Are you sure you want to permanently delete this context file from your project?</p>
      <pre className="mq-callout">{fullPath}</pre>
      <p className="mq-small">
        <AlertTriangle size={12} className="mq-text-warning" aria-hidden="true" /> <strong>This action cannot be undone.</strong> The file will be physically removed from your local
        storage disk and marked for remote deletion.
      </p>
    </ModalCard>
  );
}

export function ExplorerConfirmDialogs({ explorer }: { explorer: ExplorerController }) {
  return (
    <>
      <UnsavedDialog explorer={explorer} />
      <UntrackDialog explorer={explorer} />
      <DeleteDialog explorer={explorer} />
    </>
  );
}
