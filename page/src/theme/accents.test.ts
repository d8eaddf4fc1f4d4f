import { describe, expect, it } from 'vitest';
import { ACCENT_PALETTES, buildCustomAccent, resolveAccent } from './accents';

describe('buildCustomAccent', () => {
  it.each([
    { input: 'abc', base: '#aabbcc' },
    { input: '  #ABCDEF ', base: '#abcdef' },
    { input: 'not a colour', base: '#1f6feb' },
    { input: '#12345', base: '#1f6feb' },
  ])('$input gives the base $base', ({ input, base }) => {
    const accent = buildCustomAccent(input);
    expect(accent.preview).toBe(base);
    expect(accent.dark.active).toBe(base);
    expect(accent.dark.button).toBe(base);
  });

  it('shifts channels per mode and clamps them to 0..255', () => {
    const accent = buildCustomAccent('#f0f010');
    expect(accent.dark).toMatchObject({ primary: '#ffff24', hover: '#ffff3d', buttonHover: '#ffff29', subtle: 'rgba(240, 240, 16, 0.18)', border: 'rgba(240, 240, 16, 0.4)' });
    expect(accent.light).toMatchObject({ primary: '#e1e101', hover: '#cdcd00', active: '#b9b900', button: '#e6e606', buttonHover: '#d2d200', subtle: 'rgba(240, 240, 16, 0.12)' });
    expect(accent.light.focusRing).toBe('0 0 0 3px rgba(240, 240, 16, 0.35)');
    expect(accent.name).toBe('Custom Color');
  });
});

describe('accent palettes', () => {
  it('derive subtle, border and focus ring from each mode primary', () => {
    const green = ACCENT_PALETTES.find((palette) => palette.id === 'green')!;
    expect(green.dark).toMatchObject({ primary: '#3fb950', subtle: 'rgba(63, 185, 80, 0.15)', border: 'rgba(63, 185, 80, 0.35)', focusRing: '0 0 0 3px rgba(63, 185, 80, 0.35)' });
    expect(green.light.subtle).toBe('rgba(26, 127, 55, 0.12)');
    expect(ACCENT_PALETTES.map((palette) => palette.id)).toEqual(['blue', 'green', 'purple', 'amber', 'rose', 'cyan']);
  });

  it.each([
    { id: 'rose', custom: null, expected: 'rose' },
    { id: 'custom', custom: '#336699', expected: 'custom' },
    { id: 'unknown', custom: null, expected: 'blue' },
  ])('resolveAccent($id) is $expected', ({ id, custom, expected }) => expect(resolveAccent(id, custom).id).toBe(expected));

  it('uses the default custom colour when none is stored', () => {
    expect(resolveAccent('custom', null).preview).toBe('#1f6feb');
  });
});
