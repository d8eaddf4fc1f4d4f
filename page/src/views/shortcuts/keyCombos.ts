/** Key combinations as the shortcut table shows and records them. */

export function isMacPlatform(platform: string = typeof navigator === 'undefined' ? '' : navigator.platform): boolean {
  return platform.toUpperCase().includes('MAC');
}

const MAC_NAMES: Record<string, string> = { CommandOrControl: 'Cmd', Super: 'Cmd', Alt: 'Option' };
const OTHER_NAMES: Record<string, string> = { CommandOrControl: 'Ctrl', Super: 'Win', Alt: 'Alt' };

/** "CommandOrControl+Shift+S" as this platform's keyboard labels it; none is "Unassigned". */
export function displayKeyCombination(combination: string | null | undefined, mac: boolean = isMacPlatform()): string {
  if (!combination) return 'Unassigned';
  const names = mac ? MAC_NAMES : OTHER_NAMES;
  return combination
    .split('+')
    .map((part) => names[part] ?? part)
    .join('+');
}

export type KeyPress = Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey'>;

export interface RecordedKeys {
  parts: string[];
  /** False while only modifiers are held: the combination is shown but not checked. */
  hasKey: boolean;
}

const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta']);

/** One key press while recording: the held modifiers in canonical order, then the key. */
export function recordKeyPress(event: KeyPress): RecordedKeys {
  const parts: string[] = [];
  if (event.ctrlKey || event.metaKey) parts.push('CommandOrControl');
  if (event.altKey) parts.push('Alt');
  if (event.shiftKey) parts.push('Shift');
  if (MODIFIER_KEYS.has(event.key)) return { parts, hasKey: false };
  const key = event.key === ' ' ? 'Space' : event.key.length === 1 ? event.key.toUpperCase() : event.key;
  return { parts: [...parts, key], hasKey: true };
}
