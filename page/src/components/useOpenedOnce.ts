import { useState } from 'react';

/**
 * Whether a dialog has been open at any time so far: it is mounted from its first opening on.
 * A closed dialog of the component kit renders nothing, yet it puts its styles into the page
 * and keeps its hooks running, from the start, for a dialog most runs never show; once opened it
 * stays mounted, so it closes with its usual animation.
 */
export function useOpenedOnce(open: boolean): boolean {
  const [opened, setOpened] = useState(open);
  if (open && !opened) setOpened(true);
  return opened || open;
}
