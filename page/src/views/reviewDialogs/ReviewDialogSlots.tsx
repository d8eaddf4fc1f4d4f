/**
 * The review dialogs other views open: conflict resolution, restore from the store and the
 * incoming-change review. Views take them from `useReviewDialogs`, so one provider can hand
 * every view the same dialogs (and a test its own). Until the real dialogs are plugged in
 * here, each slot shows a plain dialog that only closes.
 */
import { createContext, useContext, type ComponentType, type ReactNode } from 'react';
import type { ConflictResolutionResult, PlannedConflict, Project, RestoreResult } from '../../api/types';
import type { IncomingReviewItem } from '../../state/syncRules';
import { Button } from '../../components/Button';
import { ModalCard } from '../explorer/ModalCard';

export interface ConflictDialogProps {
  project: Project;
  initialPath: string;
  conflicts: Array<PlannedConflict | string>;
  open: boolean;
  onClose: () => void;
  onResolved: (result: ConflictResolutionResult) => void;
}

export interface RestoreDialogProps {
  project: Project;
  open: boolean;
  onClose: () => void;
  onRestoreComplete: (result: RestoreResult) => void;
}

export interface IncomingDialogProps {
  project: Project;
  open: boolean;
  items: IncomingReviewItem[];
  onClose: () => void;
  onApplied: () => void;
}

export interface ReviewDialogs {
  ConflictResolutionDialog: ComponentType<ConflictDialogProps>;
  RestoreContextDialog: ComponentType<RestoreDialogProps>;
  IncomingChangesDialog: ComponentType<IncomingDialogProps>;
}

function placeholder(title: string) {
  return function PlaceholderDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
    return (
      <ModalCard open={open} title={title} onClose={onClose} footer={<Button onClick={onClose}>Close</Button>}>
        <p className="mq-muted">This review is not available in this build.</p>
      </ModalCard>
    );
  };
}

export const PLACEHOLDER_REVIEW_DIALOGS: ReviewDialogs = {
  ConflictResolutionDialog: placeholder('Conflict Resolution'),
  RestoreContextDialog: placeholder('Restore AI Context from Cloud'),
  IncomingChangesDialog: placeholder('Incoming Remote Changes'),
};

const ReviewDialogsContext = createContext<ReviewDialogs>(PLACEHOLDER_REVIEW_DIALOGS);

export function ReviewDialogsProvider({ dialogs, children }: { dialogs: Partial<ReviewDialogs>; children: ReactNode }) {
  const inherited = useContext(ReviewDialogsContext);
  return <ReviewDialogsContext.Provider value={{ ...inherited, ...dialogs }}>{children}</ReviewDialogsContext.Provider>;
}

export function useReviewDialogs(): ReviewDialogs {
  return useContext(ReviewDialogsContext);
}
