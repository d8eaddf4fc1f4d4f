/** Local preferences of the page; every access is guarded because storage may be unavailable. */
export const STORAGE_KEYS = {
  theme: 'marrowquill-theme',
  accent: 'marrowquill-accent',
  accentCustom: 'marrowquill-accent-custom',
  navLayout: 'marrowquill_nav_layout',
  sidebarPinned: 'marrowquill_sidebar_pinned',
  sidebarCollapsed: 'marrowquill_sidebar_collapsed',
  defaultIngestPolicy: 'marrowquill_default_ingest_policy',
  customTrackingRules: 'marrowquill_custom_tracking_rules',
  legacyOnboardingCompleted: 'marrowquill_onboarding_completed',
} as const;

export function readPreference(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** Writes a preference; gives false when storage refused it (the caller decides to log). */
export function writePreference(key: string, value: string): boolean {
  try {
    window.localStorage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removePreference(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // Nothing to do: the older key simply stays.
  }
}

export type NavLayout = 'sidebar' | 'top' | 'both';

export function parseNavLayout(value: string | null): NavLayout {
  return value === 'top' || value === 'both' || value === 'sidebar' ? value : 'sidebar';
}

export function readFlag(key: string): boolean {
  return readPreference(key) === 'true';
}
