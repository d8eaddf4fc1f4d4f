import { Modal, Select } from 'antd';
import { TriangleAlert } from 'lucide-react';
import type { Project } from '../../api/types';
import { AlertBanner } from '../../components/AlertBanner';
import { Button } from '../../components/Button';
import { getProjectDisplayName } from '../../lib/projects';
import { dialogProps } from '../update/dialogProps';
import { RunningSyncWait } from '../common/RunningSyncWait';

export interface RebuildDialogProps {
  open: boolean;
  projects: Project[];
  projectId: string;
  onProjectChange: (projectId: string) => void;
  rebuilding: boolean;
  onStart: () => void;
  onClose: () => void;
}

export function RebuildDialog({ open, projects, projectId, onProjectChange, rebuilding, onStart, onClose }: RebuildDialogProps) {
  const close = () => {
    if (!rebuilding) onClose();
  };
  return (
    <Modal
      open={open}
      width={560}
      title={
        <span className="mqs-diag__dialog-title">
          <TriangleAlert size={18} aria-hidden="true" />
          Rebuild Local Index from Cloud Manifest
        </span>
      }
      {...dialogProps(rebuilding)}
      onCancel={close}
      footer={
        <div className="mqs-diag__dialog-actions">
          <Button onClick={close} disabled={rebuilding}>
            Cancel
          </Button>
          <Button variant="danger" isLoading={rebuilding} loadingText="Rebuilding..." disabled={!projectId} onClick={onStart}>
            Start Rebuild
          </Button>
        </div>
      }
    >
      <div className="mqs-stack mqs-diag__dialog">
        <RunningSyncWait projectId={projectId} inFlight={rebuilding} />
        <AlertBanner variant="warning" title="Safe Disaster Recovery">
          This operation reads the remote cloud manifest (manifest.json) from your connected storage provider, verifies existing files on disk, and reconstructs
          the local SQLite tracking state without issuing any deletions.
        </AlertBanner>
        <label className="mqs-row__label" htmlFor="mqs-rebuild-project">
          Select Project to Rebuild:
        </label>
        <Select
          id="mqs-rebuild-project"
          size="large"
          value={projectId || undefined}
          placeholder="No registered project"
          onChange={onProjectChange}
          disabled={rebuilding}
          options={projects.map((project) => ({
            value: project.id,
            label: (
              <span className="mqs-diag__option">
                <span>{getProjectDisplayName(project)}</span>
                <span className="mqs-diag__option-hint">{project.canonicalIdentity || project.localPath || 'Cloud Only'}</span>
              </span>
            ),
          }))}
        />
        <div>
          <p className="mqs-row__label">Safety guarantees:</p>
          <ul className="mqs-diag__guarantees">
            <li>Existing tracked local context files will have their base state restored.</li>
            <li>Missing local files will be identified and reported in the recovery summary.</li>
            <li>
              Remote files on your cloud storage will <strong>never</strong> be modified or removed during index reconstruction.
            </li>
          </ul>
        </div>
      </div>
    </Modal>
  );
}
