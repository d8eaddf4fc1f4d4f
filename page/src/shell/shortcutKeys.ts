import type { ShortcutSetting } from '../api/types';

export interface PressedKeys {
  controlOrCommand: boolean;
  shift: boolean;
  alt: boolean;
  key: string;
}

export function pressedKeys(event: Pick<KeyboardEvent, 'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey' | 'key'>): PressedKeys {
  return { controlOrCommand: event.ctrlKey || event.metaKey, shift: event.shiftKey, alt: event.altKey, key: event.key.toUpperCase() };
}

/** Typing into a field must never fire a shortcut. */
export function isEditableTarget(target: EventTarget | null): boolean {
  if (!target || !(target instanceof Element)) return false;
  const tag = target.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || target.hasAttribute('contenteditable');
}

function matches(combination: string, pressed: PressedKeys): boolean {
  const lower = combination.toLowerCase();
  const needsControl = lower.includes('commandorcontrol') || lower.includes('ctrl') || lower.includes('cmd');
  const needsShift = lower.includes('shift');
  const needsAlt = lower.includes('alt') || lower.includes('option');
  const key = combination.split('+').pop()?.toUpperCase() ?? '';
  return pressed.controlOrCommand === needsControl && pressed.shift === needsShift && pressed.alt === needsAlt && key === pressed.key;
}

/** The first enabled shortcut, in list order, whose combination the pressed keys make. */
export function findShortcut(settings: ShortcutSetting[], pressed: PressedKeys): ShortcutSetting | undefined {
  return settings.find((setting) => setting.isEnabled && !!setting.keyCombination && matches(setting.keyCombination, pressed));
}
