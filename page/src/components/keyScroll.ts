import type { KeyboardEvent } from 'react';

const LINE_PX = 40;

/**
 * Scrolls a focusable scroll area with the keyboard: arrows by a line, Page Up and Page Down by
 * a screenful, Home and End to either end. Keys meant for a control inside it are left alone.
 */
export function scrollWithKeys(event: KeyboardEvent<HTMLElement>): void {
  const area = event.currentTarget;
  if (event.target !== area || event.altKey || event.ctrlKey || event.metaKey) return;
  const page = Math.max(area.clientHeight - LINE_PX, LINE_PX);
  const moves: Record<string, () => void> = {
    ArrowDown: () => (area.scrollTop += LINE_PX),
    ArrowUp: () => (area.scrollTop -= LINE_PX),
    ArrowRight: () => (area.scrollLeft += LINE_PX),
    ArrowLeft: () => (area.scrollLeft -= LINE_PX),
    PageDown: () => (area.scrollTop += page),
    PageUp: () => (area.scrollTop -= page),
    Home: () => (area.scrollTop = 0),
    End: () => (area.scrollTop = area.scrollHeight),
  };
  const move = moves[event.key];
  if (!move) return;
  event.preventDefault();
  move();
}
