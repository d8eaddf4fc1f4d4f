import { EyeOff, Trash2, X, Zap } from 'lucide-react';
import { scrollWithKeys } from '../../components/keyScroll';
import { useMemo } from 'react';
import type { ConflictDiff, ConflictResolutionResult, Project } from '../../api/types';
import { AlertBanner } from '../../components/AlertBanner';
import { Button } from '../../components/Button';
import { buildSplitDiffRows, type SplitDiffRow } from '../../lib/diff';
import { getProjectDisplayName } from '../../lib/projects';
import type { ConflictEntry } from '../../state/syncRules';
import { conflictReasonLabel, conflictReasonSentence, fileNameOf, shortHash } from './conflictQueue';
import { paneLines, type PaneSide } from './paneRows';
import { useConflictSession } from './useConflictSession';
import { DialogModal } from '../DialogModal';
import { RunningSyncWait } from '../common/RunningSyncWait';
import './conflict.css';

export interface ConflictResolutionDialogProps {
  project: Project;
  /** The file shown first; put at the front of the queue when the conflicts do not name it. */
  relativePath?: string | null;
  /** `PlannedConflict` records or plain relative paths. */
  conflicts: readonly ConflictEntry[];
  isOpen: boolean;
  /** Closed before every file was resolved: with the answers of the files this opening resolved (empty when none). After `onResolved`: with none. */
  onClose: (resolvedSoFar?: readonly ConflictResolutionResult[]) => void;
  /** Called with the result of the last file resolved and those of every file this opening resolved, before `onClose`. */
  onResolved?: (result: ConflictResolutionResult, all: readonly ConflictResolutionResult[]) => void;
  /** Where the focus goes on closing when the control that had it before is gone or disabled. */
  returnFocusTo?: () => HTMLElement | null;
}

/** Local and remote version of each conflicted file side by side, resolved one by one or all at once. */
export function ConflictResolutionDialog({ project, relativePath, conflicts, isOpen, onClose, onResolved, returnFocusTo }: ConflictResolutionDialogProps) {
  const session = useConflictSession({ projectId: project.id, startPath: relativePath, conflicts, isOpen, onClose, onResolved });
  const { queue, currentPath, diff, loading, resolving, batch, canResolve } = session;
  const busy = resolving || batch;
  const count = queue.length;
  const position = queue.indexOf(currentPath) + 1;
  const many = count > 1;
  const rows = useMemo(() => (diff ? buildSplitDiffRows(diff) : []), [diff]);

  const title = (
    <div className="mq-conflict__header">
      <Zap size={18} className="mq-text-warning" aria-hidden="true" />
      <div className="mq-conflict__heading">
        <h2 className="mq-conflict__title">
          {`Conflict Resolution ${many ? `(${position} of ${count})` : ''}:`} <code className="mq-conflict__path">{currentPath}</code>
        </h2>
        <p className="mq-conflict__subtitle">
          Project: <strong>{getProjectDisplayName(project)}</strong> • {conflictReasonSentence(diff?.reason)}
        </p>
      </div>
      <Button variant="ghost" size="sm" icon={<X size={16} aria-hidden="true" />} aria-label="Close" title="Close" disabled={busy} onClick={session.close} />
    </div>
  );

  return (
    <DialogModal
      open={isOpen}
      busy={busy}
      onDismiss={session.close}
      returnFocusTo={returnFocusTo}
      title={title}
      width="min(95vw, 1040px)"
      classNames={{ container: 'mq-conflict', body: 'mq-conflict__body', header: 'mq-conflict__modal-header' }}
    >
      {many && (
        <div className="mq-conflict__selector">
          <div className="mq-conflict__pills" role="group" aria-label="Conflicted files">
            {queue.map((path, index) => (
              <button
                key={path}
                type="button"
                className={['mq-conflict__pill', path === currentPath ? 'mq-conflict__pill--current' : ''].filter(Boolean).join(' ')}
                aria-pressed={path === currentPath}
                title={`Switch to ${path}`}
                disabled={busy}
                onClick={() => session.selectPath(path)}
              >
                <span className="mq-conflict__pill-number">#{index + 1}</span> {fileNameOf(path)}
              </button>
            ))}
          </div>
          <div className="mq-conflict__batch">
            <Button size="sm" title="Accept local version for all conflicted files in one shot" disabled={busy} isLoading={batch} loadingText="Resolving..." onClick={() => void session.resolveAll('keep_local')}>
              Accept All Local ({count})
            </Button>
            <Button size="sm" title="Accept remote version for all conflicted files in one shot" disabled={busy} isLoading={batch} loadingText="Resolving..." onClick={() => void session.resolveAll('keep_remote')}>
              Accept All Remote ({count})
            </Button>
          </div>
        </div>
      )}

      <div className="mq-conflict__toolbar">
        <span className="mq-muted">Review Diffs:</span>
        <span className="mq-conflict__reason">{conflictReasonLabel(diff?.reason)}</span>
        <span className="mq-conflict__legend">
          <span>{"From the store's version to this device's:"}</span>
          <span>
            <span className="mq-diff-added-text">+ Green</span>: Added on this device
          </span>
          <span>
            <span className="mq-diff-deleted-text">- Red</span>: Removed on this device
          </span>
        </span>
      </div>

      <div className="mq-conflict__content">
        {loading && diff === null && (
          <div className="mq-conflict__loading" role="status">
            <span className="mq-spinner" aria-hidden="true" />
            Loading local and remote file states for {currentPath}...
          </div>
        )}
        <RunningSyncWait projectId={project.id} inFlight={busy} />
        {session.errors.map((text) => (
          <AlertBanner key={text} variant="error">
            {text}
          </AlertBanner>
        ))}
        {diff !== null && (
          <div className="mq-conflict__panes">
            <DiffPane side="local" diff={diff} rows={rows} />
            <DiffPane side="remote" diff={diff} rows={rows} />
          </div>
        )}
      </div>

      <div className="mq-conflict__footer">
        <Button disabled={busy} onClick={session.close}>
          Cancel
        </Button>
        <div className="mq-conflict__actions">
          <Button variant="outline" title="Keep local version and force upload to remote" disabled={!canResolve} isLoading={resolving} onClick={() => void session.resolveCurrent('keep_local')}>
            {many ? `Keep Local (${position}/${count})` : 'Keep Local (Upload)'}
          </Button>
          {/* Neither side is the default: each writes over the other's text. */}
          <Button variant="outline" title="Accept remote version; this device's text is kept as a backup beside the file" disabled={!canResolve} isLoading={resolving} onClick={() => void session.resolveCurrent('keep_remote')}>
            {many ? `Keep Remote (${position}/${count})` : 'Keep Remote (Download)'}
          </Button>
        </div>
      </div>
    </DialogModal>
  );
}

const PANE_TEXT = {
  local: { heading: 'This device', deleted: '(File deleted on this device)' },
  remote: { heading: 'Store', deleted: '(File deleted in the store)' },
} as const;

const NO_TEXT = '(No text shown: the file is empty, not text, over 2 MiB or unreadable)';

function DiffPane({ side, diff, rows }: { side: PaneSide; diff: ConflictDiff; rows: SplitDiffRow[] }) {
  const text = PANE_TEXT[side];
  const lines = useMemo(() => paneLines(rows, side), [rows, side]);
  const content = side === 'local' ? diff.localContent : diff.remoteContent;
  const hash = side === 'local' ? diff.localHash : diff.remoteHash;
  return (
    <section className="mq-conflict__pane" aria-label={text.heading}>
      <header className="mq-conflict__pane-header">
        <span>{text.heading}</span>
        <code className="mq-conflict__hash">{shortHash(hash)}</code>
      </header>
      {content ? (
        <div className="mq-conflict__scroll" tabIndex={0} role="region" aria-label={`${text.heading} content`} onKeyDown={scrollWithKeys}>
          <table className="mq-diff">
            <tbody>
              {lines.map((line, index) => (
                <tr key={index} className={`mq-diff__row mq-diff__row--${line.kind}`} data-kind={line.kind}>
                  <td className="mq-diff__num">{line.lineNum ?? ''}</td>
                  <td className="mq-diff__marker">{line.marker}</td>
                  <td className="mq-diff__text">{line.text}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      ) : hash ? (
        // A file that is there without text to show (an empty, binary or oversized file) is
        // no deleted one: taking the other side would still write over it.
        <p className="mq-conflict__deleted">
          <EyeOff size={16} aria-hidden="true" /> {NO_TEXT}
        </p>
      ) : (
        <p className="mq-conflict__deleted">
          <Trash2 size={16} aria-hidden="true" /> {text.deleted}
        </p>
      )}
    </section>
  );
}
