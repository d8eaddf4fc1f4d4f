import { Check, Cloud, FileText, Trash2, TriangleAlert } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { applyRemotePreviewToDisk, ingestRemotePreviewOnly, resolveReconciliationItems, setGlobalIngestPolicy } from '../../api/commands';
import type { CommitResult, Project } from '../../api/types';
import { AlertBanner } from '../../components/AlertBanner';
import { Button } from '../../components/Button';
import { getProjectDisplayName } from '../../lib/projects';
import { STORAGE_KEYS, writePreference } from '../../lib/storage';
import { failureText } from '../conflict/conflictQueue';
import {
  CHOICE_OPTIONS,
  INCOMING_CONFLICT_TEXT,
  REVIEW_MODES,
  buildResolutions,
  choicesFor,
  deletionsOf,
  filesAffectedLabel,
  itemsKey,
  policyForMode,
  type ChoiceMap,
  type IncomingItem,
  type ReconciliationChoice,
  type ReviewMode,
} from './incomingRules';
import { DialogModal } from '../DialogModal';
import { RunningSyncWait } from '../common/RunningSyncWait';
import { syncWaitRefusalText } from '../../state/syncRules';
import '../restore/review.css';
import './incoming.css';

export interface IncomingChangesDialogProps {
  project: Project;
  isOpen: boolean;
  items: readonly IncomingItem[];
  onClose: () => void;
  /** Called after the chosen way was applied, before `onClose`, with the answer (none when nothing was sent). */
  onApplied?: (result: CommitResult | null) => void;
  /** Where the focus goes when the review closes: the control that led to it, which may have gone disabled meanwhile. */
  returnFocusTo?: () => HTMLElement | null;
}

const sameList = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((entry, index) => entry === b[index]);

/** Lets the user decide how remote changes that wait for review reach this machine. */
export function IncomingChangesDialog({ project, isOpen, items, onClose, onApplied, returnFocusTo }: IncomingChangesDialogProps) {
  const [mode, setMode] = useState<ReviewMode>('restore_all');
  const [choices, setChoices] = useState<ChoiceMap>(() => choicesFor(items, 'restore_locally'));
  const [remember, setRemember] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<string[] | null>(null);
  const busyRef = useRef(false);
  const key = itemsKey(items);

  // Every opening, and every new set of items, starts from "restore everything".
  useEffect(() => {
    setChoices(choicesFor(items, 'restore_locally'));
    setMode('restore_all');
    setError(null);
    setConfirming(null);
    // Compared by content: a new list with the same items keeps the user's choices.
  }, [key, isOpen]);

  const name = getProjectDisplayName(project);
  const deletions = deletionsOf(mode, items, choices);
  const choiceOf = (item: IncomingItem): ReconciliationChoice => choices[item.relativePath] ?? 'restore_locally';

  const send = (): Promise<CommitResult | null> => {
    switch (mode) {
      case 'preview_only':
        return ingestRemotePreviewOnly(project.id);
      case 'restore_all':
        return items.length > 0 ? applyRemotePreviewToDisk(project.id, items.map((item) => item.relativePath)) : Promise.resolve(null);
      case 'keep_remote_all':
        return resolveReconciliationItems(project.id, buildResolutions(items, () => 'keep_remote_only'));
      case 'per_file':
        return resolveReconciliationItems(project.id, buildResolutions(items, choiceOf));
    }
  };

  /**
   * The backend holds the action while a sync of the project runs; one that ran too long to
   * wait for applies nothing, and neither does a project whose incoming files were changed
   * here too: that is no success.
   */
  const run = async (): Promise<CommitResult | null> => {
    const result = await send();
    if (result?.status === 'already_syncing') throw new Error(syncWaitRefusalText(result));
    if (result?.status === 'conflict') throw new Error(INCOMING_CONFLICT_TEXT);
    return result;
  };

  /**
   * Applies the chosen way. Deletions go ahead only when they are exactly the paths the
   * confirmation listed; otherwise the confirmation shows them first.
   */
  const apply = async (confirmed: readonly string[] | null) => {
    if (busyRef.current) return;
    if (deletions.length > 0 && (confirmed === null || !sameList(deletions, confirmed))) {
      setConfirming(deletions);
      return;
    }
    busyRef.current = true;
    setBusy(true);
    setError(null);
    setConfirming(null);
    try {
      if (remember) {
        const policy = policyForMode(mode);
        await setGlobalIngestPolicy(policy);
        writePreference(STORAGE_KEYS.defaultIngestPolicy, policy);
      }
      const result = await run();
      onApplied?.(result);
      onClose();
    } catch (failure) {
      setError(failureText(failure, 'Failed to process reconciliation items'));
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  const title = (
    <span className="mq-incoming__title">
      <Cloud size={18} aria-hidden="true" /> Incoming Remote Changes &amp; Reconciliation — {name}
    </span>
  );

  return (
    <>
      <DialogModal
        open={isOpen && confirming === null}
        busy={busy}
        onDismiss={onClose}
        title={title}
        width={720}
        returnFocusTo={returnFocusTo}
        classNames={{ container: 'mq-review-modal', body: 'mq-incoming__body' }}
        footer={
          <div className="mq-incoming__footer">
            <Button disabled={busy} onClick={onClose}>
              Decide Later / Dismiss
            </Button>
            <Button
              variant={deletions.length > 0 ? 'danger' : 'primary'}
              className="mq-incoming__apply"
              leftIcon={deletions.length > 0 ? <Trash2 size={14} aria-hidden="true" /> : <Check size={14} aria-hidden="true" />}
              isLoading={busy}
              onClick={() => void apply(null)}
            >
              {deletions.length > 0 ? `Apply (${deletions.length} Deletions)` : 'Apply Selection'}
            </Button>
          </div>
        }
      >
        <p className="mq-muted mq-incoming__intro">
          Remote updates were found for <strong>{name}</strong>. Choose how you want to reconcile these changes:
        </p>
        <RunningSyncWait projectId={project.id} inFlight={busy} />
        {error !== null && <AlertBanner variant="error">{error}</AlertBanner>}

        <div className="mq-incoming__modes" role="radiogroup" aria-label="Reconciliation mode">
          {REVIEW_MODES.map((option) => (
            <label key={option.mode} className={['mq-incoming__mode', mode === option.mode ? 'mq-incoming__mode--chosen' : ''].filter(Boolean).join(' ')}>
              <input type="radio" name={`incoming-mode-${project.id}`} value={option.mode} checked={mode === option.mode} disabled={busy} onChange={() => setMode(option.mode)} />
              <span className="mq-incoming__mode-text">
                <span className="mq-incoming__mode-title">{option.title}</span>
                <span className="mq-incoming__mode-description">{option.description}</span>
              </span>
            </label>
          ))}
        </div>

        <div className="mq-incoming__files-header">
          <strong>{filesAffectedLabel(items.length)}</strong>
          {mode === 'per_file' && (
            <span className="mq-incoming__all">
              <Button size="xs" disabled={busy} onClick={() => setChoices(choicesFor(items, 'restore_locally'))}>
                All Restore
              </Button>
              <Button size="xs" disabled={busy} onClick={() => setChoices(choicesFor(items, 'keep_remote_only'))}>
                All Remote-Only
              </Button>
              <Button size="xs" disabled={busy} onClick={() => setChoices(choicesFor(items, 'decide_later'))}>
                All Skip
              </Button>
            </span>
          )}
        </div>
        <ul className="mq-incoming__files" aria-label="Files affected">
          {items.map((item) => (
            <li key={item.relativePath} className="mq-incoming__file">
              <FileText size={14} className="mq-muted" aria-hidden="true" />
              <span className="mq-incoming__path" title={item.relativePath}>
                {item.relativePath}
              </span>
              <FileDecision mode={mode} path={item.relativePath} choice={choiceOf(item)} disabled={busy} onChoose={(choice) => setChoices((current) => ({ ...current, [item.relativePath]: choice }))} />
            </li>
          ))}
        </ul>

        <label className="mq-incoming__remember">
          <input type="checkbox" checked={remember} disabled={busy} onChange={(event) => setRemember(event.target.checked)} />
          Remember default ingest mode globally in Settings
        </label>
      </DialogModal>

      <DialogModal
        open={isOpen && confirming !== null}
        title={
          <span className="mq-incoming__title">
            <TriangleAlert size={18} className="mq-text-warning" aria-hidden="true" /> Confirm Destructive Deletion
          </span>
        }
        busy={busy}
        onDismiss={() => setConfirming(null)}
        width={560}
        returnFocusTo={returnFocusTo}
        classNames={{ container: 'mq-review-modal', body: 'mq-incoming__body' }}
        footer={
          <div className="mq-incoming__footer">
            <Button disabled={busy} onClick={() => setConfirming(null)}>
              Cancel
            </Button>
            <Button variant="danger" isLoading={busy} onClick={() => void apply(confirming)}>
              Confirm &amp; Delete from Both
            </Button>
          </div>
        }
      >
        <AlertBanner variant="warning" title="Permanent Deletion Warning">
          You have chosen to delete <strong>{confirming?.length ?? 0} file(s)</strong> from both your local workspace and remote cloud storage (e.g. GitHub).
        </AlertBanner>
        <p>The following paths will be deleted from remote storage:</p>
        <ul className="mq-incoming__deletions" aria-label="Paths to delete">
          {(confirming ?? []).map((path) => (
            <li key={path}>{path}</li>
          ))}
        </ul>
        <p className="mq-muted mq-incoming__note">Note: Remote version history (Git commits) will record the file removal, but the file will no longer be tracked in the active tree.</p>
      </DialogModal>
    </>
  );
}

interface FileDecisionProps {
  mode: ReviewMode;
  path: string;
  choice: ReconciliationChoice;
  disabled: boolean;
  onChoose: (choice: ReconciliationChoice) => void;
}

function FileDecision({ mode, path, choice, disabled, onChoose }: FileDecisionProps) {
  if (mode === 'per_file') {
    return (
      <select className="mq-review-select mq-incoming__select" aria-label={`Decision for ${path}`} value={choice} disabled={disabled} onChange={(event) => onChoose(event.target.value as ReconciliationChoice)}>
        {CHOICE_OPTIONS.map((option) => (
          <option key={option.value} value={option.value}>
            {option.label}
          </option>
        ))}
      </select>
    );
  }
  if (mode === 'keep_remote_all') return <span className="mq-review-tag mq-review-tag--gold">Remote Only</span>;
  if (mode === 'preview_only') return <span className="mq-review-tag">Preview Only</span>;
  return <span className="mq-review-tag mq-review-tag--blue">Restore to Disk</span>;
}
