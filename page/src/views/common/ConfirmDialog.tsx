import { Modal } from 'antd';
import type { ReactNode } from 'react';
import { Button } from '../../components/Button';
import { trapFocus } from '../../components/FocusTrap';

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
  /** Called once the dialog has gone, its closing motion ended. */
  afterClose?: () => void;
  children: ReactNode;
}

/** A modal question with Cancel and one confirming action; Tab stays inside it. */
export function ConfirmDialog({ open, title, confirmLabel, busyLabel, confirmVariant = 'primary', isBusy, onCancel, onConfirm, afterClose, children }: ConfirmDialogProps) {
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
      afterClose={afterClose}
      modalRender={trapFocus}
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
