import { Modal } from 'antd';
import type { KeyboardEvent, ReactNode } from 'react';

const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/**
 * Tab from a dialog's last control goes to its first, Shift+Tab from the first to the last.
 * The modal's own lock only pulls focus back once it has landed outside, and past the last
 * control of the document there is no outside element to land on.
 */
export function wrapTabKey(event: KeyboardEvent<HTMLElement>): void {
  if (event.key !== 'Tab') return;
  const controls = [...event.currentTarget.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((element) => element.getClientRects().length > 0);
  if (controls.length === 0) return;
  const first = controls[0];
  const last = controls[controls.length - 1];
  if (event.shiftKey && document.activeElement === first) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && document.activeElement === last) {
    event.preventDefault();
    first.focus();
  }
}

const trapTab = (panel: ReactNode) => <div onKeyDown={wrapTabKey}>{panel}</div>;

export interface DialogModalProps {
  open: boolean;
  /** While set, neither Escape nor a click beside the dialog dismisses it. */
  busy: boolean;
  onDismiss: () => void;
  title: ReactNode;
  footer?: ReactNode;
  width: number | string;
  classNames?: { container?: string; body?: string; header?: string };
  children: ReactNode;
}

/** A modal that keeps the focus, closes only through its own controls or Escape, and leaves nothing behind when closed. */
export function DialogModal({ open, busy, onDismiss, title, footer = null, width, classNames, children }: DialogModalProps) {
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
      modalRender={trapTab}
      width={width}
      classNames={classNames}
    >
      {children}
    </Modal>
  );
}
