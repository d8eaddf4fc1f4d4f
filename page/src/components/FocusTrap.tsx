import { useEffect, useRef, type ReactNode, type RefObject } from 'react';
import { isTabKey } from '../lib/keys';

const TABBABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(',');

/** The controls Tab reaches inside a container, in document order: enabled, shown, not hidden from assistive technology. */
export function tabbableIn(container: HTMLElement): HTMLElement[] {
  return Array.from(container.querySelectorAll<HTMLElement>(TABBABLE)).filter(
    (element) => element.tabIndex >= 0 && element.getClientRects().length > 0 && !element.closest('[hidden], [inert], [aria-hidden="true"]'),
  );
}

// Layers that open over a dialog (another dialog, a drop-down or a popup of the component kit).
const LAYER = '[aria-modal="true"], .ant-modal-root, .ant-select-dropdown, .ant-dropdown, .ant-popover, .ant-tooltip';

/** Whether the element sits in another layer than `own`: that layer keeps its focus. */
function belongsToAnotherLayer(element: Element, own: HTMLElement): boolean {
  const layer = element.closest(LAYER);
  return layer !== null && !layer.contains(own) && !own.contains(layer);
}

/**
 * Takes the focus into a modal container while it is shown and keeps Tab and Shift+Tab inside
 * it: from its last control Tab goes to the first, Shift+Tab from the first to the last, and
 * focus that lands behind it (the header, the sidebar, the body when a focused control went
 * away) is brought back. The component kit's own lock acts only once focus has landed outside,
 * and past the last control of the page there is nothing outside to land on, so the loop is
 * kept here. The element focused before is focused again when the container goes away; when
 * there was none (the control that opened it had gone disabled, which drops the focus to the
 * body) or it can no longer take the focus, `returnFocusTo` names the one that does.
 */
export function useFocusTrap(containerRef: RefObject<HTMLElement | null>, active = true, returnFocusTo?: () => HTMLElement | null): void {
  const fallback = useRef(returnFocusTo);
  fallback.current = returnFocusTo;
  useEffect(() => {
    const container = containerRef.current;
    if (!active || !container) return undefined;
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    if (!container.contains(document.activeElement)) container.focus();
    // A closed dialog the kit keeps in the page (hidden) holds no focus.
    const shown = () => container.getClientRects().length > 0;

    const onKeyDown = (event: KeyboardEvent) => {
      if (!isTabKey(event) || !shown() || (event.target instanceof Element && belongsToAnotherLayer(event.target, container))) return;
      const items = tabbableIn(container);
      if (items.length === 0) {
        event.preventDefault();
        container.focus();
        return;
      }
      const first = items[0];
      const last = items[items.length - 1];
      const current = document.activeElement;
      if (event.shiftKey && (current === first || current === container || !container.contains(current))) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && (current === last || !container.contains(current))) {
        event.preventDefault();
        first.focus();
      }
    };
    const onFocusIn = (event: FocusEvent) => {
      const target = event.target;
      if (!(target instanceof Element) || !shown() || container.contains(target) || belongsToAnotherLayer(target, container)) return;
      (tabbableIn(container)[0] ?? container).focus();
    };

    // On the document: focus may have fallen to the body when a focused control went away.
    document.addEventListener('keydown', onKeyDown);
    document.addEventListener('focusin', onFocusIn);
    return () => {
      document.removeEventListener('keydown', onKeyDown);
      document.removeEventListener('focusin', onFocusIn);
      // Given back only while the focus is still ours (inside, or fallen to the body with the
      // container's controls): focus the user or the kit has moved on stays where it is.
      const current = document.activeElement;
      const owned = current === null || current === document.body || container.contains(current);
      if (!owned) return;
      const target = [previous, fallback.current?.() ?? null].find(canTakeFocus);
      target?.focus();
    };
  }, [containerRef, active]);
}

function canTakeFocus(element: HTMLElement | null | undefined): element is HTMLElement {
  return element instanceof HTMLElement && element !== document.body && element.isConnected && !element.matches(':disabled');
}

/** Wraps a dialog's content in the trap, as an antd Modal's `modalRender`. */
export function FocusTrap({ children, returnFocusTo }: { children: ReactNode; returnFocusTo?: () => HTMLElement | null }) {
  const ref = useRef<HTMLDivElement>(null);
  useFocusTrap(ref, true, returnFocusTo);
  return (
    <div ref={ref} tabIndex={-1} className="mq-focus-trap">
      {children}
    </div>
  );
}

/** For an antd Modal: `modalRender={trapFocus}`. */
export const trapFocus = (node: ReactNode) => <FocusTrap>{node}</FocusTrap>;
