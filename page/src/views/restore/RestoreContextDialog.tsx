import { Download, X, Zap } from 'lucide-react';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { executeProjectRestore, previewProjectRestore } from '../../api/commands';
import type { Project, RestorePreview, RestoreResult } from '../../api/types';
import { AlertBanner } from '../../components/AlertBanner';
import { Button } from '../../components/Button';
import { getProjectDisplayName } from '../../lib/projects';
import { formatSize } from '../../lib/sizes';
import { failureText } from '../conflict/conflictQueue';
import { DEFAULT_STRATEGY, STRATEGY_OPTIONS, buildRestoreOptions, initialStrategies, type RestoreStrategy, type StrategyMap } from './restoreRules';
import { DialogModal } from '../DialogModal';
import { RunningSyncWait } from '../common/RunningSyncWait';
import { syncWaitRefusalText } from '../../state/syncRules';
import './review.css';
import './restore.css';

export interface RestoreContextDialogProps {
  project: Project;
  isOpen: boolean;
  onClose: () => void;
  onRestoreComplete?: (result: RestoreResult) => void;
}

/** Compares the store's manifest with the local files and restores them, per file as the user chose. */
export function RestoreContextDialog({ project, isOpen, onClose, onRestoreComplete }: RestoreContextDialogProps) {
  const [loading, setLoading] = useState(false);
  const [restoring, setRestoring] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [preview, setPreview] = useState<RestorePreview | null>(null);
  const [strategies, setStrategies] = useState<StrategyMap>({});
  // Bumped on every opening and closing: an answer for an earlier opening is dropped.
  const opening = useRef(0);

  useEffect(() => {
    opening.current += 1;
    if (!isOpen) return;
    const forOpening = opening.current;
    setLoading(true);
    setError(null);
    setPreview(null);
    setStrategies({});
    previewProjectRestore(project.id)
      .then(
        (answer) => {
          if (forOpening !== opening.current) return;
          setPreview(answer);
          setStrategies(initialStrategies(answer));
        },
        (failure: unknown) => {
          if (forOpening === opening.current) setError(failureText(failure, 'Failed to load restore preview from storage provider'));
        },
      )
      .finally(() => {
        if (forOpening === opening.current) setLoading(false);
      });
  }, [isOpen, project.id]);

  const restore = async () => {
    if (!preview || restoring) return;
    const forOpening = opening.current;
    setRestoring(true);
    setError(null);
    try {
      const result = await executeProjectRestore(project.id, buildRestoreOptions(preview, strategies));
      if (forOpening !== opening.current) return;
      // The backend holds the restore while a sync of the project runs; one that ran too long
      // to wait for restores nothing: that is no success.
      if (result?.status === 'already_syncing') {
        setError(syncWaitRefusalText(result));
        return;
      }
      onRestoreComplete?.(result);
      onClose();
    } catch (failure) {
      if (forOpening === opening.current) setError(failureText(failure, 'Failed to restore context files'));
    } finally {
      setRestoring(false);
    }
  };

  const choose = (path: string, strategy: RestoreStrategy) => setStrategies((current) => ({ ...current, [path]: strategy }));
  const close = () => {
    if (!restoring) onClose();
  };

  const title = (
    <div className="mq-restore__header">
      <Download size={18} className="mq-restore__header-icon" aria-hidden="true" />
      <div className="mq-restore__heading">
        <h2 className="mq-restore__title">Restore AI Context from Cloud</h2>
        <p className="mq-restore__subtitle">
          Project: <strong>{getProjectDisplayName(project)}</strong> ({project.canonicalIdentity || 'Local Only'})
        </p>
      </div>
      <Button variant="ghost" size="sm" icon={<X size={16} aria-hidden="true" />} aria-label="Close" title="Close" disabled={restoring} onClick={close} />
    </div>
  );

  return (
    <DialogModal
      open={isOpen}
      busy={restoring}
      onDismiss={onClose}
      title={title}
      width="min(92vw, 860px)"
      classNames={{ container: 'mq-restore', body: 'mq-restore__body' }}
      footer={
        <div className="mq-restore__footer">
          <Button disabled={restoring} onClick={close}>
            Cancel
          </Button>
          <Button
            variant="primary"
            leftIcon={<Download size={14} aria-hidden="true" />}
            isLoading={restoring}
            loadingText="Restoring Context..."
            disabled={loading || !preview || preview.totalFiles === 0}
            onClick={() => void restore()}
          >
            Restore Context Now
          </Button>
        </div>
      }
    >
      {loading && (
        <div className="mq-restore__loading" role="status">
          <span className="mq-spinner" aria-hidden="true" />
          Fetching cloud context manifest and comparing local files...
        </div>
      )}
      <RunningSyncWait projectId={project.id} inFlight={restoring} />
      {error !== null && (
        <AlertBanner variant="error" title="Error:">
          {error}
        </AlertBanner>
      )}
      {preview && !loading && <PreviewBody preview={preview} strategies={strategies} disabled={restoring} onChoose={choose} />}
    </DialogModal>
  );
}

interface PreviewBodyProps {
  preview: RestorePreview;
  strategies: StrategyMap;
  disabled: boolean;
  onChoose: (path: string, strategy: RestoreStrategy) => void;
}

function PreviewBody({ preview, strategies, disabled, onChoose }: PreviewBodyProps) {
  return (
    <>
      <div className="mq-restore__stats">
        <StatCard label="Total Cloud Files" value={preview.totalFiles} />
        <StatCard label="New to Local" value={`+${preview.newFilesCount}`} tone="new" />
        <StatCard label="Already In Sync" value={preview.identicalFilesCount} />
        {preview.divergentFilesCount > 0 && (
          <StatCard
            label="Divergent (Collision)"
            tone="divergent"
            value={
              <>
                <Zap size={14} aria-hidden="true" /> {preview.divergentFilesCount}
              </>
            }
          />
        )}
      </div>
      {preview.requiresConfirmation && (
        <AlertBanner variant="warning" title="Local Files Diverged:">
          {preview.divergentFilesCount} file(s) exist locally with different content. Choose how each file should be handled to prevent silent data loss.
        </AlertBanner>
      )}
      <div className="mq-restore__table-wrap">
        <table className="mq-restore__table">
          <thead>
            <tr>
              <th>Context File</th>
              <th>Size</th>
              <th>Status</th>
              <th>Action / Resolution</th>
            </tr>
          </thead>
          <tbody>
            {preview.items.map((item) => (
              <tr key={item.relativePath} data-status={item.status}>
                <td className="mq-restore__path" title={item.relativePath}>
                  {item.relativePath}
                </td>
                <td className="mq-restore__size">{formatSize(item.sizeBytes)}</td>
                <td>
                  <StatusBadge status={item.status} />
                </td>
                <td>
                  {item.status === 'divergent' ? (
                    <select
                      className="mq-review-select"
                      aria-label={`Action for ${item.relativePath}`}
                      value={strategies[item.relativePath] ?? DEFAULT_STRATEGY}
                      disabled={disabled}
                      onChange={(event) => onChoose(item.relativePath, event.target.value as RestoreStrategy)}
                    >
                      {STRATEGY_OPTIONS.map((option) => (
                        <option key={option.value} value={option.value}>
                          {option.label}
                        </option>
                      ))}
                    </select>
                  ) : item.status === 'new' ? (
                    <span className="mq-review-tag mq-review-tag--blue">Will Download</span>
                  ) : (
                    <span className="mq-muted">Up to date</span>
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </>
  );
}

function StatCard({ label, value, tone }: { label: string; value: ReactNode; tone?: 'new' | 'divergent' }) {
  return (
    <div className={['mq-restore__stat', tone ? `mq-restore__stat--${tone}` : ''].filter(Boolean).join(' ')}>
      <span className="mq-restore__stat-label">{label}</span>
      <span className="mq-restore__stat-value">{value}</span>
    </div>
  );
}

function StatusBadge({ status }: { status: string }) {
  if (status === 'new') return <span className="mq-review-tag mq-review-tag--green">New</span>;
  if (status === 'divergent')
    return (
      <span className="mq-review-tag mq-review-tag--amber">
        <Zap size={12} aria-hidden="true" /> Divergent
      </span>
    );
  return <span className="mq-review-tag">Identical</span>;
}
