import { Bell, MonitorSmartphone, Pause, Play, RefreshCw } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { getErrorMessage } from '../../api/client';
import { executeTrayAction, getTrayMenuState, updateUserSettings } from '../../api/commands';
import { defaultUserSettings } from '../../api/preview/data';
import type { TrayMenuState, UserSettings } from '../../api/types';
import { Button } from '../../components/Button';
import { SettingToggleRow } from '../../components/SettingToggleRow';
import { SettingsCard } from '../../components/SettingsCard';
import { SettingsLoadFailure, useUserSettings, type StoredUserSettings } from '../settings/useUserSettings';
import { PAUSE_ACTIONS, SYNC_ACTIONS, aggregateTone, projectStatusText, type TrayAction } from './trayStatus';
import '../settings/prefs.css';
import './tray.css';

export const TRAY_REFRESH_MS = 3_000;
const SAVED_CLEAR_MS = 2_500;
const ACTION_CLEAR_MS = 3_000;

type Switch = keyof Omit<UserSettings, 'updatedAt'>;

const BACKGROUND_SWITCHES: Array<{ field: Switch; label: string; description: string }> = [
  {
    field: 'minimizeToTrayOnClose',
    label: 'Minimize to System Tray on Close',
    description: 'When closing the main application window, keep Marrowquill active in the background system tray instead of quitting.',
  },
  { field: 'autoStartOnLogin', label: 'Start Marrowquill at Login', description: 'Automatically launch Marrowquill in the background when logging into your workstation.' },
];

const NOTIFICATION_KINDS: Array<{ field: Switch; label: string; description: string }> = [
  { field: 'notifyOnConflict', label: 'Sync Conflicts Detected', description: 'Alert when 3-way concurrent modifications require human inspection and resolution.' },
  { field: 'notifyOnAuthExpiry', label: 'Storage Provider Authentication Expiration', description: 'Alert when an OAuth token expires or cloud credentials need renewal.' },
  { field: 'notifyOnProjectDiscovery', label: 'AI Context Discovered in Projects', description: 'Notify when newly scanned project folders contain AI rules or agent prompt presets.' },
];

export interface DesktopSettingsScreenProps {
  onSettingsUpdated?: (settings: UserSettings) => void;
}

/** The tray and notifications view on its own, with its own read of the stored settings. */
export function DesktopSettingsScreen(props: DesktopSettingsScreenProps) {
  const stored = useUserSettings('Failed to load desktop settings:');
  return <DesktopSettingsPanel {...props} stored={stored} />;
}

/**
 * The view's body. A host that edits other switches of the same settings record (the settings
 * view) hands in its own copy, so no panel saves a stale record over another's change.
 */
export function DesktopSettingsPanel({ onSettingsUpdated, stored, embedded = false }: DesktopSettingsScreenProps & { stored: StoredUserSettings; embedded?: boolean }) {
  const [fallback] = useState(() => defaultUserSettings(new Date().toISOString()));
  const [tray, setTray] = useState<TrayMenuState | null>(null);
  const [saving, setSaving] = useState(false);
  const [feedback, setFeedback] = useState<string | null>(null);
  // An action that did not do all of its work stands out from one that did.
  const [feedbackTone, setFeedbackTone] = useState<'info' | 'warning'>('info');
  const feedbackTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const mounted = useRef(true);

  const showFeedback = (text: string, clearAfterMs?: number, tone: 'info' | 'warning' = 'info') => {
    clearTimeout(feedbackTimer.current);
    setFeedback(text);
    setFeedbackTone(tone);
    if (clearAfterMs !== undefined) feedbackTimer.current = setTimeout(() => setFeedback(null), clearAfterMs);
  };

  useEffect(() => {
    mounted.current = true;
    const read = (logLine: string) =>
      getTrayMenuState()
        .then((state) => {
          if (mounted.current) setTray(state);
        })
        .catch((error: unknown) => console.error(logLine, error));
    void read('Failed to load desktop settings:');
    const timer = setInterval(() => void read('Failed to refresh tray menu state:'), TRAY_REFRESH_MS);
    return () => {
      mounted.current = false;
      clearInterval(timer);
      clearTimeout(feedbackTimer.current);
    };
  }, []);

  const settings = stored.settings ?? fallback;
  const locked = stored.settings === null || saving;

  const toggle = async (field: Switch) => {
    if (!stored.settings) return;
    const next: UserSettings = { ...stored.settings, [field]: !stored.settings[field] };
    stored.setSettings(next);
    setSaving(true);
    try {
      const saved = await updateUserSettings(next);
      stored.setSettings(saved);
      onSettingsUpdated?.(saved);
      if (mounted.current) showFeedback('Settings saved', SAVED_CLEAR_MS);
    } catch (error) {
      console.error('Failed to save user settings:', error);
      if (mounted.current) showFeedback('Failed to save settings');
    } finally {
      if (mounted.current) setSaving(false);
    }
  };

  const run = async ({ action, durationSecs }: TrayAction) => {
    showFeedback(`Executing ${action}...`);
    try {
      const result = await executeTrayAction(action, null, durationSecs);
      if (!mounted.current) return;
      // A sync that halted or failed somewhere answers no success, naming where and why: it stays until the next action.
      if (result.success === false) showFeedback(result.message, undefined, 'warning');
      else showFeedback(result.message, ACTION_CLEAR_MS);
      const state = await getTrayMenuState().catch((error: unknown) => {
        console.error('Failed to refresh tray menu state:', error);
        return null;
      });
      if (state && mounted.current) setTray(state);
    } catch (error) {
      console.error('Failed to execute tray action:', error);
      if (mounted.current) showFeedback(`Action failed: ${getErrorMessage(error)}`);
    }
  };

  const masterOff = !settings.notificationsEnabled;

  return (
    <div className="mqs-stack mqs-tray" data-view-screen="desktop">
      <header className="mqs-tray__header">
        <div>
          {embedded ? (
            <h2 className="mqs-heading">System Tray &amp; Desktop Notifications</h2>
          ) : (
            <h1 className="mq-view-title">System Tray &amp; Desktop Notifications</h1>
          )}
          <p className="mq-muted mqs-tray__lead">Configure background execution lifecycle, the system tray icon, and batched notification alerts.</p>
        </div>
        {feedback !== null && (
          <span className={`mqs-badge mqs-badge--${feedbackTone} mqs-tray__feedback`} role="status">
            {feedback}
          </span>
        )}
      </header>

      {stored.loadError !== null && <SettingsLoadFailure message={stored.loadError} onRetry={stored.retry} />}

      <SettingsCard icon={<MonitorSmartphone size={18} aria-hidden="true" />} title="Background & System Tray" description="Keep Marrowquill running quietly in the system tray.">
        {BACKGROUND_SWITCHES.map(({ field, label, description }) => (
          <SettingToggleRow key={field} id={`desktop-${field}`} label={label} description={description} checked={Boolean(settings[field])} disabled={locked} onChange={() => void toggle(field)} />
        ))}
      </SettingsCard>

      <SettingsCard icon={<Bell size={18} aria-hidden="true" />} title="Desktop Notifications" description="Non-intrusive notifications for actionable development context events.">
        <SettingToggleRow
          id="desktop-notificationsEnabled"
          master
          label="Enable Desktop Notifications"
          description="Master switch for desktop notification banners."
          checked={settings.notificationsEnabled}
          disabled={locked}
          onChange={() => void toggle('notificationsEnabled')}
        />
        <div className={['mqs-tray__dependents', masterOff ? 'mqs-tray__dependents--off' : ''].filter(Boolean).join(' ')}>
          {NOTIFICATION_KINDS.map(({ field, label, description }) => (
            <SettingToggleRow
              key={field}
              id={`desktop-${field}`}
              label={label}
              description={description}
              checked={Boolean(settings[field])}
              disabled={locked || masterOff}
              onChange={() => void toggle(field)}
            />
          ))}
        </div>
      </SettingsCard>

      <SettingsCard icon={<RefreshCw size={18} aria-hidden="true" />} title="Live System Tray Quick Menu" description="Simulate and test the tray menu actions directly.">
        {tray && (
          <div className="mqs-tray__menu" aria-label="Tray menu preview">
            <div className="mqs-tray__menu-header">
              <span className={`mqs-tray__dot mqs-tray__dot--${aggregateTone(tray.aggregateState)}`} aria-hidden="true" />
              <span className="mqs-tray__title">Marrowquill • {tray.statusLabel}</span>
              <span className={`mqs-badge mqs-badge--${aggregateTone(tray.aggregateState)}`}>{String(tray.aggregateState).toUpperCase()}</span>
            </div>
            {tray.projects.length === 0 ? (
              <p className="mq-muted mqs-tray__none">No projects registered yet</p>
            ) : (
              <ul className="mqs-tray__projects">
                {tray.projects.map((project) => (
                  <li key={project.projectId} className="mqs-tray__project">
                    <span className="mqs-tray__project-name">{project.projectName}</span>
                    <span className="mqs-tray__project-status">{projectStatusText(project)}</span>
                  </li>
                ))}
              </ul>
            )}
            <div className="mqs-tray__actions">
              {SYNC_ACTIONS.map((action) => (
                <Button key={action.action} size="sm" onClick={() => void run(action)}>
                  {action.label}
                </Button>
              ))}
            </div>
            <div className="mqs-tray__actions">
              <span className="mq-muted">Pause Controls:</span>
              {PAUSE_ACTIONS.map((action) => (
                <Button
                  key={action.label}
                  size="xs"
                  leftIcon={action.action === 'resume_sync' ? <Play size={12} aria-hidden="true" /> : <Pause size={12} aria-hidden="true" />}
                  onClick={() => void run(action)}
                >
                  {action.label}
                </Button>
              ))}
            </div>
          </div>
        )}
      </SettingsCard>
    </div>
  );
}
