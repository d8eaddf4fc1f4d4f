import { Modal } from 'antd';
import type { KeyboardEvent, ReactNode } from 'react';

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
}

const FOCUSABLE = 'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/**
 * Tab from the last control goes to the first and Shift+Tab from the first to the last, so
 * focus never leaves the dialog for the page behind it or the window's own frame.
 */
function wrapTab(event: KeyboardEvent<HTMLDivElement>): void {
  if (event.key !== 'Tab') return;
  const controls = [...event.currentTarget.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((element) => element.getClientRects().length > 0);
  if (controls.length === 0) return;
  const first = controls[0];
  const last = controls[controls.length - 1];
  const active = document.activeElement;
  if (!event.shiftKey && (active === last || !event.currentTarget.contains(active))) {
    event.preventDefault();
    first.focus();
  } else if (event.shiftKey && active === first) {
    event.preventDefault();
    last.focus();
  }
}

/**
 * A modal card: focus moves into it and stays inside until it closes; Escape, the mask and
 * the corner button close it (unless closing is disabled while work runs).
 */
export function ModalCard({ open, title, onClose, children, footer, width = 520, closeLabel = 'Close', closeDisabled = false, className }: ModalCardProps) {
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
      modalRender={(node) => <div onKeyDown={wrapTab}>{node}</div>}
      className={['mq-modal', className ?? ''].filter(Boolean).join(' ')}
    >
      {children}
    </Modal>
  );
}
