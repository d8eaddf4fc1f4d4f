import { Modal } from 'antd';
import type { ReactNode } from 'react';
import { FocusTrap } from '../components/FocusTrap';
import { useOpenedOnce } from '../components/useOpenedOnce';

export interface DialogModalProps {
  open: boolean;
  /** While set, neither Escape nor a click beside the dialog dismisses it. */
  busy: boolean;
  onDismiss: () => void;
  title: ReactNode;
  footer?: ReactNode;
  width: number | string;
  classNames?: { container?: string; body?: string; header?: string };
  /** Where the focus goes on closing when the control that had it before is gone or disabled. */
  returnFocusTo?: () => HTMLElement | null;
  children: ReactNode;
}

/**
 * A modal that keeps the focus, closes only through its own controls or Escape, and leaves nothing behind when closed.
 * Mounted from its first opening on.
 */
export function DialogModal({ open, busy, onDismiss, title, footer = null, width, classNames, returnFocusTo, children }: DialogModalProps) {
  if (!useOpenedOnce(open)) return null;
  return (
    <Modal
      open={open}
      title={title}
      footer={footer}
      closable={false}
      keyboard={!busy}
      mask={{ closable: false }}
      onCancel={() => {
        if (!busy) onDismiss();
      }}
      centered
      destroyOnHidden
      focusable={{ trap: true }}
      modalRender={(node) => <FocusTrap returnFocusTo={returnFocusTo}>{node}</FocusTrap>}
      width={width}
      classNames={classNames}
    >
      {children}
    </Modal>
  );
}
