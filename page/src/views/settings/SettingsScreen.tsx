import { Bell, Info, Keyboard, LayoutPanelLeft, Palette, RefreshCcw } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import type { NavLayout } from '../../lib/storage';
import { ErrorBoundary } from '../../shell/ErrorBoundary';
import { ShortcutSettingsScreen } from '../shortcuts/ShortcutSettingsScreen';
import { DesktopSettingsPanel } from '../tray/DesktopSettingsScreen';
import { AboutPanel, useSoftwareUpdates } from './AboutPanel';
import { AppearancePanel } from './AppearancePanel';
import { LayoutPanel } from './LayoutPanel';
import { SyncPoliciesPanel } from './SyncPoliciesPanel';
import { useUserSettings } from './useUserSettings';
import './prefs.css';
import '../shortcuts/shortcuts.css';
import '../tray/tray.css';
import './settings.css';

export type SettingsPanelKey = 'shortcuts' | 'appearance' | 'layout' | 'desktop' | 'sync' | 'about';

const PANELS: Array<{ key: SettingsPanelKey; label: string; icon: ReactNode }> = [
  { key: 'shortcuts', label: 'Keyboard Shortcuts', icon: <Keyboard size={16} aria-hidden="true" /> },
  { key: 'appearance', label: 'Appearance & Theme', icon: <Palette size={16} aria-hidden="true" /> },
  { key: 'layout', label: 'Navigation & Layout', icon: <LayoutPanelLeft size={16} aria-hidden="true" /> },
  { key: 'desktop', label: 'Tray & Notifications', icon: <Bell size={16} aria-hidden="true" /> },
  { key: 'sync', label: 'Sync Policies & Storage', icon: <RefreshCcw size={16} aria-hidden="true" /> },
  { key: 'about', label: 'About & Onboarding', icon: <Info size={16} aria-hidden="true" /> },
];

export interface SettingsScreenProps {
  onShortcutTriggered?: (...args: never[]) => unknown;
  onRelaunchOnboarding: () => void;
  dataDir?: string;
  deviceId?: string;
  navLayout?: string;
  onNavLayoutChange: (layout: NavLayout) => void;
  isSidebarPinned?: boolean;
  onToggleSidebarPin: () => void;
}

export function SettingsScreen({
  onShortcutTriggered,
  onRelaunchOnboarding,
  dataDir = '~/.marrowquill',
  deviceId = 'device-uuid',
  navLayout = 'sidebar',
  onNavLayoutChange,
  isSidebarPinned = false,
  onToggleSidebarPin,
}: SettingsScreenProps) {
  const [panel, setPanel] = useState<SettingsPanelKey>('shortcuts');
  // One copy of the stored switches for every panel that edits them.
  const userSettings = useUserSettings('Failed to load user settings in SettingsScreen:');
  const updates = useSoftwareUpdates();
  const [decisionsProjectId, setDecisionsProjectId] = useState<string | null>(null);

  const body = (() => {
    switch (panel) {
      case 'shortcuts':
        return <ShortcutSettingsScreen onShortcutTriggered={onShortcutTriggered} embedded />;
      case 'appearance':
        return <AppearancePanel />;
      case 'layout':
        return <LayoutPanel navLayout={navLayout} onNavLayoutChange={onNavLayoutChange} isSidebarPinned={isSidebarPinned} onToggleSidebarPin={onToggleSidebarPin} />;
      case 'desktop':
        return <DesktopSettingsPanel stored={userSettings} embedded />;
      case 'sync':
        return <SyncPoliciesPanel selectedProjectId={decisionsProjectId} onSelectProject={setDecisionsProjectId} />;
      case 'about':
        return <AboutPanel dataDir={dataDir} deviceId={deviceId} updates={updates} userSettings={userSettings} onRelaunchOnboarding={onRelaunchOnboarding} />;
    }
  })();

  return (
    <div className="mqs-settings" data-view-screen="settings">
      <header className="mqs-settings__header">
        <h1 className="mq-view-title">Application Settings</h1>
        <p className="mq-muted">
          Configure appearance, theme color palette, navigation layout, keyboard shortcuts, desktop notifications, and synchronization defaults.
        </p>
      </header>
      <div className="mqs-settings__body">
        <nav className="mqs-settings__menu" aria-label="Settings sections">
          {PANELS.map((entry) => (
            <button
              key={entry.key}
              type="button"
              className={['mqs-settings__menu-item', panel === entry.key ? 'mqs-settings__menu-item--active' : ''].filter(Boolean).join(' ')}
              aria-current={panel === entry.key ? 'true' : undefined}
              onClick={() => setPanel(entry.key)}
            >
              {entry.icon}
              <span>{entry.label}</span>
            </button>
          ))}
        </nav>
        <section className="mqs-settings__panel" aria-label={PANELS.find((entry) => entry.key === panel)?.label}>
          {/* One panel that fails to render leaves the menu and the other panels usable. */}
          <ErrorBoundary key={panel} title="This settings panel could not be shown">
            {body}
          </ErrorBoundary>
        </section>
      </div>
    </div>
  );
}
