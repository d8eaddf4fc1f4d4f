import { ConfigProvider, theme as antdTheme } from 'antd';
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { STORAGE_KEYS, writePreference } from '../lib/storage';
import { resolveAccent, type AccentModeColors, type AccentPalette } from './accents';
import {
  DARK_QUERY,
  applyAppearance,
  isDarkMode,
  storedAccent,
  storedCustomHex,
  storedTheme,
  systemPrefersDark,
  type ThemeChoice,
} from './appearance';

export { applyAppearance, isDarkMode, type ThemeChoice } from './appearance';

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
  const [theme, setThemeState] = useState<ThemeChoice>(storedTheme);
  const [accentColor, setAccentState] = useState<string>(storedAccent);
  const [customHex, setCustomHex] = useState<string>(storedCustomHex);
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
