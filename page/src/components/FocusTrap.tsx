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
 * kept here. When the container goes away the focus goes to the control `returnFocusTo` names
 * (the one that opened it, noted before it went disabled while its run went on, which drops the
 * focus to the body; or the one that took the place of an opener that is gone), else to the
 * element focused before it opened. A control that is disabled for the moment takes the focus
 * once it is enabled again, unless the focus has moved on meanwhile.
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
      // The kit may have given it back to the element focused before already: that one is still ours to move.
      const current = document.activeElement;
      const owned = current === null || current === document.body || container.contains(current) || current === previous;
      if (!owned) return;
      const candidates = [fallback.current?.() ?? null, previous];
      const target = candidates.find(canTakeFocus);
      if (target) target.focus();
      else {
        const waiting = candidates.find(isDisabledForNow);
        if (waiting) focusOnceEnabled(waiting);
      }
    };
  }, [containerRef, active]);
}

function canTakeFocus(element: HTMLElement | null | undefined): element is HTMLElement {
  return element instanceof HTMLElement && element !== document.body && element.isConnected && !element.matches(':disabled');
}

function isDisabledForNow(element: HTMLElement | null | undefined): element is HTMLElement {
  return element instanceof HTMLElement && element.isConnected && element.matches(':disabled');
}

/**
 * Focuses the control as soon as it is enabled again, if the focus is still nowhere by then;
 * any focus taken meanwhile (the user's or another dialog's) ends the wait.
 */
function focusOnceEnabled(element: HTMLElement): void {
  const observer = new MutationObserver(() => {
    if (element.matches(':disabled') && element.isConnected) return;
    stop();
    const current = document.activeElement;
    if (element.isConnected && (current === null || current === document.body)) element.focus();
  });
  const stop = () => {
    observer.disconnect();
    document.removeEventListener('focusin', stop);
  };
  observer.observe(element, { attributes: true, attributeFilter: ['disabled'] });
  document.addEventListener('focusin', stop);
}

/** The control that opened a dialog while it is in the page (even disabled for now), else the one `successor` names. */
export function openerOr(opener: HTMLElement | null, successor?: () => HTMLElement | null): HTMLElement | null {
  return opener?.isConnected ? opener : (successor?.() ?? null);
}

/** The element that has the focus, if any other than the page's body. */
export function focusedElement(): HTMLElement | null {
  const focused = document.activeElement;
  return focused instanceof HTMLElement && focused !== document.body ? focused : null;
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

/** For an antd Modal whose focus goes back to a named control: `modalRender={trapFocusReturningTo(returnFocusTo)}`. */
export const trapFocusReturningTo = (returnFocusTo?: () => HTMLElement | null) => (node: ReactNode) => <FocusTrap returnFocusTo={returnFocusTo}>{node}</FocusTrap>;
