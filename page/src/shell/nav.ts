import { Activity, Bell, Cloud, Compass, FolderGit2, Keyboard, LayoutDashboard, Settings, Stethoscope, type LucideIcon } from 'lucide-react';
import type { Project, StorageConnection } from '../api/types';

export type ViewKey = 'dashboard' | 'projects' | 'explorer' | 'storage' | 'activity' | 'shortcuts' | 'desktop' | 'diagnostics' | 'settings';

interface NavItem {
  key: ViewKey;
  label: string;
  shortLabel?: string;
  ariaLabel: string;
  icon: LucideIcon;
}

export const NAV_ITEMS: NavItem[] = [
  { key: 'dashboard', label: 'Dashboard', ariaLabel: 'Dashboard', icon: LayoutDashboard },
  { key: 'projects', label: 'Projects', ariaLabel: 'Projects', icon: FolderGit2 },
  { key: 'explorer', label: 'Context Explorer', shortLabel: 'Explorer', ariaLabel: 'Context Explorer', icon: Compass },
  { key: 'storage', label: 'Cloud Storage', shortLabel: 'Storage', ariaLabel: 'Cloud Storage', icon: Cloud },
  { key: 'activity', label: 'Activity', ariaLabel: 'Activity History', icon: Activity },
  { key: 'shortcuts', label: 'Shortcuts', ariaLabel: 'Shortcuts', icon: Keyboard },
  { key: 'desktop', label: 'Tray & Notifications', shortLabel: 'Tray', ariaLabel: 'Tray & Notifications', icon: Bell },
  { key: 'diagnostics', label: 'Diagnostics & Recovery', shortLabel: 'Diagnostics', ariaLabel: 'Diagnostics & Recovery', icon: Stethoscope },
  { key: 'settings', label: 'Settings', ariaLabel: 'Settings', icon: Settings },
];

export const VIEW_KEYS: ViewKey[] = NAV_ITEMS.map((item) => item.key);

export function isViewKey(value: unknown): value is ViewKey {
  return typeof value === 'string' && (VIEW_KEYS as string[]).includes(value);
}

export interface NavEntry extends NavItem {
  badge?: number;
  disabled: boolean;
  tooltip: string;
}

/**
 * Connection knowledge: `undefined` when no connection state exists at all (no provider
 * around), else the connection or null.
 */
export type ConnectionKnowledge = Pick<StorageConnection, 'isActive'> | null | undefined;

function explorerAvailability(projects: Project[], selected: Project | null | undefined, connection: ConnectionKnowledge): { disabled: boolean; tooltip: string } {
  if (projects.length === 0 && !selected) return { disabled: true, tooltip: 'Context Explorer (No project registered)' };
  const knownInactive = connection !== undefined && (connection === null || !connection.isActive);
  if (knownInactive && selected) {
    if (!selected.localPath) return { disabled: true, tooltip: 'Context Explorer (Cloud storage disconnected)' };
  } else if (knownInactive && !selected) {
    if (!projects.some((project) => project.localPath)) return { disabled: true, tooltip: 'Context Explorer (Connect cloud storage or register a local project)' };
  }
  return { disabled: false, tooltip: 'Context Explorer' };
}

export function buildNavEntries(projects: Project[], selected: Project | null | undefined, connection: ConnectionKnowledge): NavEntry[] {
  return NAV_ITEMS.map((item) => {
    if (item.key === 'projects') {
      return { ...item, ariaLabel: `Projects (${projects.length})`, badge: projects.length, disabled: false, tooltip: item.label };
    }
    if (item.key === 'explorer') return { ...item, ...explorerAvailability(projects, selected, connection) };
    return { ...item, disabled: false, tooltip: item.label };
  });
}
