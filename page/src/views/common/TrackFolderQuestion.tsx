import { TriangleAlert } from 'lucide-react';
import { useCallback, useRef, useState, type ReactNode } from 'react';
import type { FolderInspection } from '../../api/types';
import { ConfirmDialog } from './ConfirmDialog';
import { folderFindings } from './folderQuestion';

interface Question {
  path: string;
  findings: string[];
  answer: (track: boolean) => void;
}

/** The question itself: what the folder holds, and whether to track it all the same. */
function TrackFolderDialog({ question, onAnswer, returnFocusTo }: { question: Question | null; onAnswer: (track: boolean) => void; returnFocusTo: () => HTMLElement | null }) {
  return (
    <ConfirmDialog
      open={question !== null}
      title={
        <span className="mq-projects-dialog__title">
          <TriangleAlert size={18} className="mq-text-warning" aria-hidden="true" />
          Track this folder?
        </span>
      }
      confirmLabel="Track Anyway"
      busyLabel="Tracking..."
      isBusy={false}
      onCancel={() => onAnswer(false)}
      onConfirm={() => onAnswer(true)}
      returnFocusTo={returnFocusTo}
    >
      {question && (
        <div className="mq-projects-dialog">
          <div className="mq-projects-dialog__path">{question.path}</div>
          <ul className="mq-folder-question__findings" aria-label="What the folder holds">
            {question.findings.map((finding) => (
              <li key={finding}>{finding}</li>
            ))}
          </ul>
          <p className="mq-muted">A project is best the folder of one repository or workspace. Cancel to choose another folder.</p>
        </div>
      )}
    </ConfirmDialog>
  );
}

export interface TrackFolderQuestion {
  /** Whether the inspection holds anything to ask about. */
  needsAsking: (inspection: FolderInspection | null | undefined) => boolean;
  /**
   * True at once when there is nothing to ask; else once the user answers, whether to track it.
   * `opener`, the control that started the action, takes the focus back once the dialog has
   * gone (once it is enabled again, when it was disabled meanwhile).
   */
  confirm: (inspection: FolderInspection | null | undefined, opener?: Element | null) => Promise<boolean>;
  /** The dialog, to be rendered where the view renders its dialogs. */
  dialog: ReactNode;
}

/** Before a folder becomes a project, what the core found there is said and the user asked. */
export function useTrackFolderQuestion(): TrackFolderQuestion {
  const [question, setQuestion] = useState<Question | null>(null);
  const openerRef = useRef<HTMLElement | null>(null);
  const needsAsking = useCallback((inspection: FolderInspection | null | undefined) => folderFindings(inspection).length > 0, []);
  const confirm = useCallback(async (inspection: FolderInspection | null | undefined, opener?: Element | null) => {
    const findings = folderFindings(inspection);
    if (!inspection || findings.length === 0) return true;
    openerRef.current = opener instanceof HTMLElement ? opener : null;
    return new Promise<boolean>((resolve) => {
      setQuestion({
        path: inspection.localPath,
        findings,
        answer: (track) => {
          setQuestion(null);
          resolve(track);
        },
      });
    });
  }, []);
  const returnFocusTo = useCallback(() => openerRef.current, []);
  const dialog = <TrackFolderDialog question={question} onAnswer={(track) => question?.answer(track)} returnFocusTo={returnFocusTo} />;
  return { needsAsking, confirm, dialog };
}
