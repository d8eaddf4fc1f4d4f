import { useRef, type ReactNode } from 'react';
import { cycleTab } from '../../lib/focusLoop';

/**
 * Wraps a dialog's content (antd's `modalRender`) so Tab cycles inside it even when the dialog is
 * the last thing in the page, where the kit's own lock lets one Tab press leave the document.
 */
export function FocusLoop({ children }: { children: ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  return (
    <div
      ref={box}
      onKeyDown={(event) => {
        if (box.current) cycleTab(box.current, event);
      }}
    >
      {children}
    </div>
  );
}

export const loopFocus = (node: ReactNode) => <FocusLoop>{node}</FocusLoop>;

/**
 * The props every dialog of these views shares: focus kept inside, and while `busy` (an
 * installation or a rebuild running) no close button, Escape or click outside closes it.
 */
export function dialogProps(busy = false) {
  return { closable: !busy, keyboard: !busy, mask: { closable: !busy }, focusable: { trap: true }, modalRender: loopFocus } as const;
}
