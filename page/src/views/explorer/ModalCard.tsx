import { Modal } from 'antd';
import type { ReactNode } from 'react';
import { trapFocusReturningTo } from '../../components/FocusTrap';

export interface ModalCardProps {
  open: boolean;
  title: ReactNode;
  onClose: () => void;
  children?: ReactNode;
  footer?: ReactNode;
  width?: number;
  /** Accessible label of the close button in the corner. */
  closeLabel?: string;
  closeDisabled?: boolean;
  className?: string;
  /** Where the focus goes when the card goes (else to what had it before): see `useFocusTrap`. */
  returnFocusTo?: () => HTMLElement | null;
}

/**
 * A modal card: focus moves into it and stays inside until it closes; Escape, the mask and
 * the corner button close it (unless closing is disabled while work runs).
 */
export function ModalCard({ open, title, onClose, children, footer, width = 520, closeLabel = 'Close', closeDisabled = false, className, returnFocusTo }: ModalCardProps) {
  return (
    <Modal
      open={open}
      title={title}
      onCancel={closeDisabled ? undefined : onClose}
      footer={footer ?? null}
      width={width}
      centered
      destroyOnHidden
      keyboard={!closeDisabled}
      mask={{ closable: !closeDisabled }}
      closable={closeDisabled ? false : { 'aria-label': closeLabel }}
      focusable={{ trap: true, focusTriggerAfterClose: true }}
      modalRender={trapFocusReturningTo(returnFocusTo)}
      className={['mq-modal', className ?? ''].filter(Boolean).join(' ')}
    >
      {children}
    </Modal>
  );
}
