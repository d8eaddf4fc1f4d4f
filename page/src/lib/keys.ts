const CONTROL = new Set(['ctrl', 'control', 'cmd', 'command', 'commandorcontrol', 'cmdorctrl']);
const ALT = new Set(['alt', 'option', 'opt']);
const SHIFT = new Set(['shift']);
const SUPER = new Set(['super', 'meta', 'win', 'windows']);

export const MISSING_KEY_MESSAGE = 'Key combination must include at least one non-modifier key';

function keyName(part: string): string {
  if (part.length === 1) return part.toUpperCase();
  return part.charAt(0).toUpperCase() + part.slice(1);
}

/**
 * The canonical form of a key combination ("CommandOrControl+Alt+Shift+Super+Key"), so two
 * spellings of one binding compare equal. Throws when no part is a key.
 */
export function normalizeKeyCombination(text: string): string {
  const parts = text
    .split('+')
    .map((part) => part.trim())
    .filter((part) => part.length > 0);
  let control = false;
  let alt = false;
  let shift = false;
  let superKey = false;
  let key: string | undefined;
  for (const part of parts) {
    const lower = part.toLowerCase();
    if (CONTROL.has(lower)) control = true;
    else if (ALT.has(lower)) alt = true;
    else if (SHIFT.has(lower)) shift = true;
    else if (SUPER.has(lower)) superKey = true;
    else key = keyName(part);
  }
  if (key === undefined) throw new Error(MISSING_KEY_MESSAGE);
  const modifiers = [control && 'CommandOrControl', alt && 'Alt', shift && 'Shift', superKey && 'Super'].filter(
    (name): name is string => typeof name === 'string',
  );
  return [...modifiers, key].join('+');
}

/**
 * Whether a key press is Tab, with or without Shift. Under X, Shift+Tab arrives as the key
 * ISO_Left_Tab, which the web view names "Unidentified"; its code and key code still say Tab.
 */
export function isTabKey(event: Pick<KeyboardEvent, 'key' | 'code' | 'keyCode'>): boolean {
  return event.key === 'Tab' || event.code === 'Tab' || event.keyCode === 9;
}
