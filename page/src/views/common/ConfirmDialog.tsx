import { Modal } from 'antd';
import type { ReactNode } from 'react';
import { Button } from '../../components/Button';
import { trapFocusReturningTo } from '../../components/FocusTrap';
import { useOpenedOnce } from '../../components/useOpenedOnce';

export interface ConfirmDialogProps {
  open: boolean;
  title: ReactNode;
  /** The confirming button's text, its text while busy, and its look. */
  confirmLabel: ReactNode;
  busyLabel: string;
  confirmVariant?: 'primary' | 'danger';
  isBusy: boolean;
  onCancel: () => void;
  onConfirm: () => void;
  /** Where the focus goes when the dialog goes (else to what had it before): see `useFocusTrap`. */
  returnFocusTo?: () => HTMLElement | null;
  children: ReactNode;
}

/** A modal question with Cancel and one confirming action; Tab stays inside it. Mounted from its first opening on. */
export function ConfirmDialog({ open, title, confirmLabel, busyLabel, confirmVariant = 'primary', isBusy, onCancel, onConfirm, returnFocusTo, children }: ConfirmDialogProps) {
  if (!useOpenedOnce(open)) return null;
  return (
    <Modal
      open={open}
      title={title}
      onCancel={isBusy ? undefined : onCancel}
      closable={!isBusy}
      mask={{ closable: !isBusy }}
      keyboard={!isBusy}
      centered
      destroyOnHidden
      modalRender={trapFocusReturningTo(returnFocusTo)}
      footer={
        <div className="mq-confirm-dialog__footer">
          <Button onClick={onCancel} disabled={isBusy}>
            Cancel
          </Button>
          <Button variant={confirmVariant} onClick={onConfirm} isLoading={isBusy} loadingText={busyLabel}>
            {confirmLabel}
          </Button>
        </div>
      }
    >
      {children}
    </Modal>
  );
}
