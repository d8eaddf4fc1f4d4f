import { useEffect, useRef, type ReactNode, type RefObject } from 'react';

const TABBABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(',');

export function tabbableIn(container: HTMLElement): HTMLElement[] {
  return Array.from(container.querySelectorAll<HTMLElement>(TABBABLE)).filter(
    (element) => element.tabIndex >= 0 && !element.closest('[hidden], [inert], [aria-hidden="true"]'),
  );
}

/** Another dialog opened over this one (an update notice, a picker popup) keeps its focus. */
function belongsToAnotherLayer(element: Element, own: HTMLElement): boolean {
  const layer = element.closest('[aria-modal="true"], .ant-modal-root, .ant-select-dropdown, .ant-popover, .ant-tooltip');
  return layer !== null && !layer.contains(own) && !own.contains(layer);
}

/**
 * Takes the focus into a modal container while it is shown and keeps Tab and Shift+Tab
 * inside it; focus that lands behind it (the header, the sidebar) is brought back. The
 * element focused before is focused again when the container goes away.
 */
export function useFocusTrap(containerRef: RefObject<HTMLElement | null>, active = true): void {
  useEffect(() => {
    const container = containerRef.current;
    if (!active || !container) return undefined;
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    if (!container.contains(document.activeElement)) container.focus();

    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Tab' || (event.target instanceof Element && belongsToAnotherLayer(event.target, container))) return;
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
      if (!(target instanceof Element) || container.contains(target) || belongsToAnotherLayer(target, container)) return;
      (tabbableIn(container)[0] ?? container).focus();
    };

    // On the document: focus may have fallen to the body when a focused control went away.
    document.addEventListener('keydown', onKeyDown);
    document.addEventListener('focusin', onFocusIn);
    return () => {
      document.removeEventListener('keydown', onKeyDown);
      document.removeEventListener('focusin', onFocusIn);
      if (previous && previous.isConnected) previous.focus();
    };
  }, [containerRef, active]);
}

/**
 * Wraps a dialog's content (an antd Modal's `modalRender`) in the same trap: the kit's own
 * lock brings focus back only when it lands on another element, so Tab past the last control
 * of the page would otherwise leave the dialog.
 */
export function FocusTrap({ children }: { children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  useFocusTrap(ref);
  return (
    <div ref={ref} tabIndex={-1} className="mq-focus-trap">
      {children}
    </div>
  );
}
