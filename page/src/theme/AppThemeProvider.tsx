import { ConfigProvider, theme as antdTheme } from 'antd';
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { STORAGE_KEYS, readPreference, writePreference } from '../lib/storage';
import { DEFAULT_CUSTOM_ACCENT, resolveAccent, type AccentModeColors, type AccentPalette } from './accents';

export type ThemeChoice = 'system' | 'dark' | 'light' | string;

export interface AppThemeValue {
  theme: ThemeChoice;
  isDark: boolean;
  setTheme: (theme: ThemeChoice) => void;
  accentColor: string;
  customHex: string;
  setAccentColor: (accentId: string, customHex?: string) => void;
  activeAccent: AccentPalette;
}

const AppThemeContext = createContext<AppThemeValue | undefined>(undefined);

export function useAppTheme(): AppThemeValue {
  const value = useContext(AppThemeContext);
  if (!value) throw new Error('useAppTheme must be used inside AppThemeProvider');
  return value;
}

const DARK_QUERY = '(prefers-color-scheme: dark)';

function systemPrefersDark(): boolean {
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

function antdConfig(isDark: boolean, colors: AccentModeColors) {
  const pick = (dark: string, light: string) => (isDark ? dark : light);
  return {
    algorithm: isDark ? antdTheme.darkAlgorithm : antdTheme.defaultAlgorithm,
    token: {
      colorPrimary: colors.primary,
      colorPrimaryHover: colors.hover,
      colorPrimaryActive: colors.active,
      colorPrimaryBorder: colors.border,
      colorBgBase: pick('#0d1117', '#ffffff'),
      colorTextBase: pick('#f0f6fc', '#1f2328'),
      borderRadius: 6,
      fontFamily: "Inter, -apple-system, BlinkMacSystemFont, 'Segoe UI', system-ui, sans-serif",
    },
    components: {
      Layout: { bodyBg: pick('#090d13', '#f6f8fa'), headerBg: pick('#161b22', '#ffffff'), siderBg: pick('#161b22', '#f6f8fa') },
      Tabs: { itemColor: pick('#8b949e', '#57606a'), itemHoverColor: pick('#f0f6fc', '#1f2328'), itemSelectedColor: colors.primary, inkBarColor: colors.primary },
      Select: { selectorBg: pick('#161b22', '#ffffff'), optionSelectedBg: pick('#21262d', '#eaeef2') },
      Button: { colorPrimary: colors.button, colorPrimaryHover: colors.buttonHover, colorPrimaryActive: colors.active },
    },
  };
}

export function AppThemeProvider({ children }: { children: ReactNode }) {
  const [theme, setThemeState] = useState<ThemeChoice>(() => readPreference(STORAGE_KEYS.theme) ?? 'system');
  const [accentColor, setAccentState] = useState<string>(() => readPreference(STORAGE_KEYS.accent) ?? 'blue');
  const [customHex, setCustomHex] = useState<string>(() => readPreference(STORAGE_KEYS.accentCustom) ?? DEFAULT_CUSTOM_ACCENT);
  const [prefersDark, setPrefersDark] = useState<boolean>(systemPrefersDark);

  useEffect(() => {
    if (typeof window.matchMedia !== 'function') return undefined;
    const query = window.matchMedia(DARK_QUERY);
    const onChange = (event: MediaQueryListEvent) => setPrefersDark(event.matches);
    query.addEventListener?.('change', onChange);
    return () => query.removeEventListener?.('change', onChange);
  }, []);

  const isDark = isDarkMode(theme, prefersDark);
  const activeAccent = useMemo(() => resolveAccent(accentColor, customHex), [accentColor, customHex]);

  useEffect(() => applyAppearance(document.documentElement, isDark, activeAccent), [isDark, activeAccent]);

  const setTheme = useCallback((next: ThemeChoice) => {
    setThemeState(next);
    if (!writePreference(STORAGE_KEYS.theme, next)) console.error('Failed to save theme preference:', next);
  }, []);

  const setAccentColor = useCallback((accentId: string, hex?: string) => {
    setAccentState(accentId);
    let saved = writePreference(STORAGE_KEYS.accent, accentId);
    if (hex !== undefined) {
      setCustomHex(hex);
      saved = writePreference(STORAGE_KEYS.accentCustom, hex) && saved;
    }
    if (!saved) console.error('Failed to save accent color preference:', accentId);
  }, []);

  const value = useMemo(
    () => ({ theme, isDark, setTheme, accentColor, customHex, setAccentColor, activeAccent }),
    [theme, isDark, setTheme, accentColor, customHex, setAccentColor, activeAccent],
  );
  const colors = isDark ? activeAccent.dark : activeAccent.light;

  return (
    <AppThemeContext.Provider value={value}>
      <ConfigProvider theme={antdConfig(isDark, colors)}>{children}</ConfigProvider>
    </AppThemeContext.Provider>
  );
}
