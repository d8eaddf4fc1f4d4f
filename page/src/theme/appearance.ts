// The page's appearance on the root element, without the component kit: the first screen sets
// it before the kit's code has arrived, and the theme provider keeps it up to date.
import { STORAGE_KEYS, readPreference } from '../lib/storage';
import { DEFAULT_CUSTOM_ACCENT, resolveAccent, type AccentModeColors, type AccentPalette } from './accents';

export type ThemeChoice = 'system' | 'dark' | 'light' | string;

export const DARK_QUERY = '(prefers-color-scheme: dark)';

export function systemPrefersDark(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia(DARK_QUERY).matches;
}

export function isDarkMode(theme: ThemeChoice, prefersDark: boolean): boolean {
  return theme === 'dark' || (theme === 'system' && prefersDark);
}

const PROPERTY_MAP: Array<[keyof AccentModeColors, string[]]> = [
  ['primary', ['--primary-color', '--color-primary', '--accent-blue', '--border-focus']],
  ['hover', ['--primary-hover', '--accent-blue-hover']],
  ['active', ['--primary-active', '--btn-primary-active-bg']],
  ['subtle', ['--primary-subtle', '--accent-blue-subtle']],
  ['border', ['--primary-border', '--accent-blue-border']],
  ['button', ['--btn-primary-bg']],
  ['buttonHover', ['--btn-primary-hover-bg']],
  ['focusRing', ['--btn-focus-ring']],
];

/** Appearance changes only rewrite these properties on the root element; no view re-renders. */
export function applyAppearance(root: HTMLElement, isDark: boolean, accent: AccentPalette): void {
  const modeName = isDark ? 'dark' : 'light';
  root.classList.add(modeName);
  root.classList.remove(isDark ? 'light' : 'dark');
  root.setAttribute('data-theme', modeName);
  root.style.colorScheme = modeName;
  const colors = isDark ? accent.dark : accent.light;
  for (const [field, properties] of PROPERTY_MAP) {
    for (const property of properties) root.style.setProperty(property, colors[field]);
  }
}

/** The stored choices, with the defaults of a first start. */
export const storedTheme = (): ThemeChoice => readPreference(STORAGE_KEYS.theme) ?? 'system';
export const storedAccent = (): string => readPreference(STORAGE_KEYS.accent) ?? 'blue';
export const storedCustomHex = (): string => readPreference(STORAGE_KEYS.accentCustom) ?? DEFAULT_CUSTOM_ACCENT;

/** The appearance the stored choices ask for, as the theme provider starts with it. */
export function applyStoredAppearance(root: HTMLElement): void {
  applyAppearance(root, isDarkMode(storedTheme(), systemPrefersDark()), resolveAccent(storedAccent(), storedCustomHex()));
}
