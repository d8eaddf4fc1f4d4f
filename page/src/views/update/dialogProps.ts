import { trapFocus } from '../../components/FocusTrap';

/**
 * The props every dialog of the update, shortcut and diagnostics views shares: focus kept
 * inside, and while `busy` (an installation or a rebuild running) no close button, Escape or
 * click outside closes it.
 */
export function dialogProps(busy = false) {
  return { closable: !busy, keyboard: !busy, mask: { closable: !busy }, focusable: { trap: true }, modalRender: trapFocus } as const;
}
