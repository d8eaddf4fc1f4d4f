import { act, renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { STORAGE_KEYS } from '../lib/storage';
import { AppThemeProvider, isDarkMode, useAppTheme } from './AppThemeProvider';
import { applyStoredAppearance } from './appearance';

const wrapper = ({ children }: { children: ReactNode }) => <AppThemeProvider>{children}</AppThemeProvider>;
const root = () => document.documentElement;
const prop = (name: string) => root().style.getPropertyValue(name);

describe('isDarkMode', () => {
  it.each([
    ['system', true, true],
    ['system', false, false],
    ['dark', false, true],
    ['light', true, false],
    ['sepia', true, false],
  ] as const)('%s with system dark %s', (theme, prefersDark, expected) => expect(isDarkMode(theme, prefersDark)).toBe(expected));
});

describe('applyStoredAppearance', () => {
  // The loading screen paints in it before the provider mounts, so the two must agree.
  it.each([
    ['dark', 'green'],
    ['light', 'rose'],
  ] as const)('gives the root what the provider gives it for %s and %s', (theme, accent) => {
    window.localStorage.setItem(STORAGE_KEYS.theme, theme);
    window.localStorage.setItem(STORAGE_KEYS.accent, accent);
    applyStoredAppearance(root());
    const before = [root().className, root().getAttribute('data-theme'), root().getAttribute('style')];
    root().removeAttribute('class');
    root().removeAttribute('style');
    renderHook(() => useAppTheme(), { wrapper });
    expect([root().className, root().getAttribute('data-theme'), root().getAttribute('style')]).toEqual(before);
    expect(root()).toHaveClass(theme);
  });
});

describe('AppThemeProvider', () => {
  it('reads the stored choices and applies mode and palette to the root element', () => {
    window.localStorage.setItem(STORAGE_KEYS.theme, 'dark');
    window.localStorage.setItem(STORAGE_KEYS.accent, 'green');
    const { result } = renderHook(() => useAppTheme(), { wrapper });
    expect(result.current.isDark).toBe(true);
    expect(root()).toHaveClass('dark');
    expect(root()).not.toHaveClass('light');
    expect(root().getAttribute('data-theme')).toBe('dark');
    expect(prop('--primary-color')).toBe('#3fb950');
    expect(prop('--accent-blue')).toBe('#3fb950');
    expect(prop('--btn-primary-bg')).toBe('#238636');
    expect(prop('--btn-focus-ring')).toBe('0 0 0 3px rgba(63, 185, 80, 0.35)');
  });

  it('switches mode and accent at run time and stores both', () => {
    const { result } = renderHook(() => useAppTheme(), { wrapper });
    act(() => result.current.setTheme('light'));
    expect(root()).toHaveClass('light');
    expect(window.localStorage.getItem(STORAGE_KEYS.theme)).toBe('light');

    act(() => result.current.setAccentColor('custom', '#abc'));
    expect(result.current.activeAccent.id).toBe('custom');
    expect(prop('--primary-active')).toBe('#738495');
    expect(window.localStorage.getItem(STORAGE_KEYS.accent)).toBe('custom');
    expect(window.localStorage.getItem(STORAGE_KEYS.accentCustom)).toBe('#abc');

    act(() => result.current.setAccentColor('rose'));
    expect(prop('--primary-color')).toBe('#e11d48');
    expect(window.localStorage.getItem(STORAGE_KEYS.accentCustom)).toBe('#abc');
  });

  it('keeps the in-memory choice and logs when storage refuses the write', () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const original = Object.getOwnPropertyDescriptor(window, 'localStorage');
    const refusing = { getItem: () => null, removeItem: () => undefined, clear: () => undefined, setItem: () => { throw new Error('quota'); } };
    Object.defineProperty(window, 'localStorage', { configurable: true, value: refusing });
    try {
      const { result } = renderHook(() => useAppTheme(), { wrapper });
      act(() => result.current.setTheme('dark'));
      expect(result.current.isDark).toBe(true);
      expect(log).toHaveBeenCalledWith('Failed to save theme preference:', 'dark');
    } finally {
      if (original) Object.defineProperty(window, 'localStorage', original);
      else delete (window as { localStorage?: Storage }).localStorage;
    }
  });

  it('refuses useAppTheme outside the provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(() => renderHook(() => useAppTheme())).toThrow('useAppTheme must be used inside AppThemeProvider');
  });
});
