import { describe, expect, it } from 'vitest';
import { normalizeKeyCombination } from './keys';

describe('normalizeKeyCombination', () => {
  const ROWS = [
    { name: 'modifier synonyms with blanks', input: 'cmd + shift + s', expected: 'CommandOrControl+Shift+S' },
    { name: 'function key keeps its case after the first letter', input: 'alt+f12', expected: 'Alt+F12' },
    { name: 'modifiers in canonical order', input: 'super+shift+option+control+k', expected: 'CommandOrControl+Alt+Shift+Super+K' },
    { name: 'empty parts dropped', input: 'Ctrl++Enter', expected: 'CommandOrControl+Enter' },
    { name: 'a later key replaces an earlier one', input: 'Ctrl+A+B', expected: 'CommandOrControl+B' },
    { name: 'already canonical', input: 'CommandOrControl+Shift+A', expected: 'CommandOrControl+Shift+A' },
    { name: 'win and meta are Super', input: 'win+meta+escape', expected: 'Super+Escape' },
  ];
  it.each(ROWS)('$name', ({ input, expected }) => expect(normalizeKeyCombination(input)).toBe(expected));

  it.each(['Ctrl+Shift', '', ' + ', 'cmd+opt'])('refuses %j without a key', (input) => {
    expect(() => normalizeKeyCombination(input)).toThrow('Key combination must include at least one non-modifier key');
  });
});
