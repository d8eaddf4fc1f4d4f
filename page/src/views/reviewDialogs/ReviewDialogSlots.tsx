/**
 * The review dialogs other views open: conflict resolution, restore from the store and the
 * incoming-change review. Views take them from `useReviewDialogs`, so a test can hand a view
 * its own stand-ins through `ReviewDialogsProvider`; by default they are the real dialogs.
 */
import { createContext, useContext, type ComponentType, type ReactNode } from 'react';
import type { CommitResult, ConflictResolutionResult, PlannedConflict, Project, RestoreResult } from '../../api/types';
import { ConflictResolutionDialog } from '../conflict/ConflictResolutionDialog';
import { IncomingChangesDialog } from '../incoming/IncomingChangesDialog';
import type { IncomingItem } from '../incoming/incomingRules';
import { RestoreContextDialog } from '../restore/RestoreContextDialog';

export interface ConflictDialogProps {
  project: Project;
  initialPath: string;
  conflicts: Array<PlannedConflict | string>;
  open: boolean;
  /** With the answers of the files resolved before the dialog was closed part-way (empty when none). */
  onClose: (resolvedSoFar?: readonly ConflictResolutionResult[]) => void;
  onResolved: (result: ConflictResolutionResult, all: readonly ConflictResolutionResult[]) => void;
  /** Where the focus goes on closing when the control that had it before is gone or disabled. */
  returnFocusTo?: () => HTMLElement | null;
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
  items: IncomingItem[];
  onClose: () => void;
  onApplied: (result: CommitResult | null) => void;
  /** Where the focus goes on closing: the control that led to the review. */
  returnFocusTo?: () => HTMLElement | null;
}

export interface ReviewDialogs {
  ConflictResolutionDialog: ComponentType<ConflictDialogProps>;
  RestoreContextDialog: ComponentType<RestoreDialogProps>;
  IncomingChangesDialog: ComponentType<IncomingDialogProps>;
}

// The dialogs name their open flag `isOpen` and the conflict shown first `relativePath`.
export const REVIEW_DIALOGS: ReviewDialogs = {
  ConflictResolutionDialog: ({ open, initialPath, ...rest }) => <ConflictResolutionDialog {...rest} isOpen={open} relativePath={initialPath} />,
  RestoreContextDialog: ({ open, ...rest }) => <RestoreContextDialog {...rest} isOpen={open} />,
  IncomingChangesDialog: ({ open, ...rest }) => <IncomingChangesDialog {...rest} isOpen={open} />,
};

const ReviewDialogsContext = createContext<ReviewDialogs>(REVIEW_DIALOGS);

export function ReviewDialogsProvider({ dialogs, children }: { dialogs: Partial<ReviewDialogs>; children: ReactNode }) {
  const inherited = useContext(ReviewDialogsContext);
  return <ReviewDialogsContext.Provider value={{ ...inherited, ...dialogs }}>{children}</ReviewDialogsContext.Provider>;
}

export function useReviewDialogs(): ReviewDialogs {
  return useContext(ReviewDialogsContext);
}
