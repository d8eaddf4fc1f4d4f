import { describe, expect, it } from 'vitest';
import { defaultShortcutSettings } from '../api/preview/data';
import { findShortcut, isEditableTarget, type PressedKeys } from './shortcutKeys';

const press = (key: string, mods: Partial<PressedKeys> = {}): PressedKeys => ({ controlOrCommand: false, shift: false, alt: false, key: key.toUpperCase(), ...mods });

describe('findShortcut over the default table', () => {
  const settings = defaultShortcutSettings();
  const ROWS: Array<{ name: string; pressed: PressedKeys; expected: string | undefined }> = [
    { name: 'Ctrl+Shift+S is sync.now', pressed: press('s', { controlOrCommand: true, shift: true }), expected: 'sync.now' },
    { name: 'Ctrl+S is file.save, not sync.now', pressed: press('s', { controlOrCommand: true }), expected: 'file.save' },
    { name: 'Ctrl+Shift+A opens the explorer', pressed: press('A', { controlOrCommand: true, shift: true }), expected: 'app.open_explorer' },
    { name: 'an extra Alt matches nothing', pressed: press('s', { controlOrCommand: true, shift: true, alt: true }), expected: undefined },
    { name: 'a bare key matches nothing', pressed: press('s'), expected: undefined },
  ];
  it.each(ROWS)('$name', ({ pressed, expected }) => expect(findShortcut(settings, pressed)?.actionId).toBe(expected));

  it('skips disabled entries and entries without a combination', () => {
    const edited = settings.map((setting) => (setting.actionId === 'sync.now' ? { ...setting, isEnabled: false } : setting));
    edited.push({ ...settings[0], actionId: 'later', keyCombination: null });
    expect(findShortcut(edited, press('s', { controlOrCommand: true, shift: true }))).toBeUndefined();
  });

  it('takes the first match in list order and reads option as Alt', () => {
    const list = [
      { ...settings[0], actionId: 'first', keyCombination: 'Option+K' },
      { ...settings[1], actionId: 'second', keyCombination: 'Alt+K' },
    ];
    expect(findShortcut(list, press('k', { alt: true }))?.actionId).toBe('first');
  });
});

describe('isEditableTarget', () => {
  it.each([
    ['input', () => document.createElement('input'), true],
    ['checkbox input', () => Object.assign(document.createElement('input'), { type: 'checkbox' }), true],
    ['textarea', () => document.createElement('textarea'), true],
    ['select', () => document.createElement('select'), true],
    ['plain div', () => document.createElement('div'), false],
    ['button', () => document.createElement('button'), false],
  ] as const)('%s', (_name, make, expected) => expect(isEditableTarget(make())).toBe(expected));

  it('treats any contenteditable attribute as editable', () => {
    const div = document.createElement('div');
    div.setAttribute('contenteditable', 'false');
    expect(isEditableTarget(div)).toBe(true);
  });
});
