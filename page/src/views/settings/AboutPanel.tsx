import { Download, ExternalLink, RefreshCw, Rocket, Wand2 } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { getErrorMessage } from '../../api/client';
import { getUpdateEnvironment, relaunchApp, updateUserSettings } from '../../api/commands';
import type { UserSettings } from '../../api/types';
import { AlertBanner } from '../../components/AlertBanner';
import { AppVersion } from '../../components/AppVersion';
import { Button } from '../../components/Button';
import { SettingToggleRow } from '../../components/SettingToggleRow';
import { SettingsCard } from '../../components/SettingsCard';
import { checkForUpdate, installUpdate, type AvailableUpdate, type UpdateEnvironment } from '../update/updates';
import { SettingsLoadFailure, type StoredUserSettings } from './useUserSettings';

export type UpdateStatus = 'idle' | 'checking' | 'available' | 'up-to-date' | 'downloading' | 'ready-to-restart' | 'error';

export const UPDATES_NOT_CONFIGURED = 'Updates are not configured in this build';
const CHECK_FAILED = 'Unable to check for updates. Check your connection and try again.';

const PACKAGE_KINDS: Record<string, string> = {
  deb: 'Linux .deb package',
  appimage: 'Linux AppImage',
  macos: 'macOS Application',
  nsis: 'Windows NSIS Installer',
  msi: 'Windows MSI Installer',
  dev: 'Development Build',
};

export function packageKind(packageType: string): string {
  return PACKAGE_KINDS[packageType] ?? 'Standalone Application';
}

export interface SoftwareUpdates {
  environment: UpdateEnvironment | null;
  status: UpdateStatus;
  update: AvailableUpdate | null;
  error: string | null;
  percent: number;
  notConfigured: boolean;
  check: () => Promise<void>;
  install: () => Promise<void>;
}

/** The settings card's update state; it stays while the settings view is shown. */
export function useSoftwareUpdates(): SoftwareUpdates {
  const [environment, setEnvironment] = useState<UpdateEnvironment | null>(null);
  const [status, setStatus] = useState<UpdateStatus>('idle');
  const [update, setUpdate] = useState<AvailableUpdate | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [percent, setPercent] = useState(0);
  const [checkedNotConfigured, setCheckedNotConfigured] = useState(false);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    getUpdateEnvironment()
      .then((info) => {
        if (mounted.current) setEnvironment(info);
      })
      .catch(() => undefined);
    return () => {
      mounted.current = false;
    };
  }, []);

  const check = async () => {
    setStatus('checking');
    setError(null);
    try {
      const result = await checkForUpdate(true);
      if (!mounted.current) return;
      if (result.status === 'available' && result.update) {
        setUpdate(result.update);
        setStatus('available');
      } else if (result.status === 'up-to-date') {
        setCheckedNotConfigured(result.notConfigured === true);
        setStatus('up-to-date');
      } else {
        setError((result.status === 'error' && result.error) || CHECK_FAILED);
        setStatus('error');
      }
    } catch (failure) {
      if (!mounted.current) return;
      setError(getErrorMessage(failure));
      setStatus('error');
    }
  };

  const install = async () => {
    if (!update) return;
    setStatus('downloading');
    setPercent(0);
    setError(null);
    try {
      const result = await installUpdate(update, (value) => {
        if (mounted.current) setPercent(value);
      });
      if (!mounted.current) return;
      if (result.success && result.readyToRestart) setStatus('ready-to-restart');
      else if (result.success) setStatus('idle');
      else {
        setError(result.error || 'Failed to install update.');
        setStatus('error');
      }
    } catch (failure) {
      if (!mounted.current) return;
      setError(getErrorMessage(failure));
      setStatus('error');
    }
  };

  const notConfigured = environment?.updatesConfigured === false || checkedNotConfigured;
  return { environment, status, update, error, percent, notConfigured, check, install };
}

const SAVED_MS = 2_500;
const SAVE_FAILED_MS = 3_000;

export interface AboutPanelProps {
  dataDir: string;
  deviceId: string;
  updates: SoftwareUpdates;
  userSettings: StoredUserSettings;
  onRelaunchOnboarding: () => void;
}

export function AboutPanel({ dataDir, deviceId, updates, userSettings, onRelaunchOnboarding }: AboutPanelProps) {
  const [saving, setSaving] = useState(false);
  const [savingFeedback, setSavingFeedback] = useState<string | null>(null);
  const [feedback, setFeedback] = useState<string | null>(null);
  const timers = useRef<Array<ReturnType<typeof setTimeout>>>([]);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    const pending = timers.current;
    return () => {
      mounted.current = false;
      pending.forEach(clearTimeout);
    };
  }, []);

  const later = (ms: number, then: () => void) => timers.current.push(setTimeout(then, ms));

  const showSaving = (text: string, ms: number) => {
    setSavingFeedback(text);
    later(ms, () => setSavingFeedback((current) => (current === text ? null : current)));
  };

  const toggleAutomatic = async (enabled: boolean) => {
    const previous = userSettings.settings;
    // Nothing is saved before the stored settings are known: the defaults must never replace them.
    if (!previous) return;
    const next: UserSettings = { ...previous, automaticUpdatesEnabled: enabled };
    userSettings.setSettings(next);
    setSaving(true);
    // The settings belong to the whole view, so they follow the answer even if this panel went.
    try {
      const saved = await updateUserSettings(next);
      userSettings.setSettings(saved);
      if (mounted.current) showSaving('Preference saved', SAVED_MS);
    } catch (error) {
      console.error('Failed to save automatic updates preference:', error);
      userSettings.setSettings(previous);
      if (mounted.current) showSaving('Failed to save preference', SAVE_FAILED_MS);
    } finally {
      if (mounted.current) setSaving(false);
    }
  };

  const relaunch = () => {
    relaunchApp().catch((error: unknown) => console.error('Failed to relaunch application:', error));
  };

  const relaunchOnboarding = () => {
    setFeedback('Launching onboarding wizard...');
    later(400, () => {
      setFeedback(null);
      onRelaunchOnboarding();
    });
  };

  const { environment, status, update, error, percent, notConfigured } = updates;
  const busy = status === 'checking' || status === 'downloading';

  return (
    <div className="mqs-stack">
      <section className="mq-card mqs-brand" aria-label="About Marrowquill">
        <img src="/marrowquill-logo.png" alt="Marrowquill logo" className="mqs-brand__logo" />
        <div className="mqs-brand__text">
          <h2 className="mqs-heading">Marrowquill</h2>
          <span className="mqs-badge mqs-badge--info">
            <AppVersion prefix="v" />
          </span>
          <p className="mq-muted mqs-brand__maker">Designed &amp; built by Pellumbra</p>
          <p className="mqs-brand__blurb">
            Cross-platform developer utility to manage and synchronize AI development context across projects, devices, coding agents, and user-selected storage
            providers.
          </p>
          <dl className="mqs-details">
            <dt>Device Identity</dt>
            <dd>{deviceId}</dd>
            <dt>Local Data Directory</dt>
            <dd>{dataDir}</dd>
            <dt>Sync Engine</dt>
            <dd>Deterministic 3-Way Reconciliation</dd>
            <dt>Storage Model</dt>
            <dd>User-Owned Storage (Zero Cloud Lock-In)</dd>
          </dl>
        </div>
      </section>

      <SettingsCard icon={<Rocket size={18} aria-hidden="true" />} title="Software Updates" description="Keep Marrowquill up to date with new features, agent context presets, and security patches.">
        <div className="mqs-updates">
          <div className="mqs-row">
            <div className="mqs-row__text">
              <span>
                <span className="mqs-row__label">Current Version:</span> <AppVersion prefix="v" />
                {environment && <span className="mq-muted"> ({packageKind(environment.packageType)})</span>}
              </span>
              <span className="mqs-row__description">Cryptographically signed releases.</span>
            </div>
            <Button
              leftIcon={<RefreshCw size={14} className={status === 'checking' ? 'mqs-spin' : undefined} aria-hidden="true" />}
              disabled={busy}
              onClick={() => void updates.check()}
            >
              {status === 'checking' ? 'Checking...' : 'Check for Updates'}
            </Button>
          </div>

          {userSettings.loadError !== null && <SettingsLoadFailure message={userSettings.loadError} onRetry={userSettings.retry} />}
          <SettingToggleRow
            id="settings-automatic-updates"
            label="Automatic updates"
            description="Automatically download and install updates when available. You'll be asked before restarting."
            checked={userSettings.settings?.automaticUpdatesEnabled ?? false}
            disabled={saving || userSettings.settings === null}
            onChange={(checked) => void toggleAutomatic(checked)}
          />
          {environment && !environment.supportsInAppUpdate && environment.packageType === 'deb' && (
            <p className="mq-muted mqs-updates__hint">
              Because this copy was installed from a .deb package, automatic binary replacement is disabled to protect package manager integrity. Updates require manual
              installation.
            </p>
          )}
          {savingFeedback !== null && (
            <p className={savingFeedback === 'Preference saved' ? 'mqs-updates__saved' : 'mq-text-danger'} role="status">
              {savingFeedback}
            </p>
          )}

          {notConfigured && (status === 'idle' || status === 'up-to-date') && <AlertBanner variant="info">{UPDATES_NOT_CONFIGURED}</AlertBanner>}
          {status === 'up-to-date' && !notConfigured && <AlertBanner variant="success">Marrowquill is up to date. You&apos;re running the latest version.</AlertBanner>}
          {status === 'available' && update && (
            <div className="mqs-updates__available">
              <strong>Marrowquill v{update.version} is available!</strong>
              <span className="mq-muted">
                Current: v{update.currentVersion} • New: v{update.version}
              </span>
              <div>
                <Button
                  variant="primary"
                  leftIcon={update.supportsInAppUpdate ? <Download size={14} aria-hidden="true" /> : <ExternalLink size={14} aria-hidden="true" />}
                  onClick={() => void updates.install()}
                >
                  {update.supportsInAppUpdate ? 'Update Now' : 'Download Update'}
                </Button>
              </div>
              {update.body ? (
                <div className="mqs-updates__notes" tabIndex={0} aria-label="Release notes">
                  {update.body}
                </div>
              ) : null}
            </div>
          )}
          {status === 'downloading' && (
            <div className="mqs-updates__progress">
              <span>{percent < 100 ? `Downloading update (${percent}%)...` : 'Verifying cryptographic signature and installing...'}</span>
              <div className="mqs-progress" role="progressbar" aria-label="Update progress" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
                <div className="mqs-progress__bar" style={{ width: `${percent}%` }} />
              </div>
            </div>
          )}
          {status === 'ready-to-restart' && (
            <AlertBanner variant="success">
              Update installed successfully. Relaunch now to apply.{' '}
              <Button size="xs" variant="primary" leftIcon={<RefreshCw size={12} aria-hidden="true" />} onClick={relaunch}>
                Relaunch Now
              </Button>
            </AlertBanner>
          )}
          {status === 'error' && <AlertBanner variant="error">{error || CHECK_FAILED}</AlertBanner>}
        </div>
      </SettingsCard>

      <SettingsCard
        icon={<Wand2 size={18} aria-hidden="true" />}
        title="Onboarding & Initial Setup"
        description="Need to reconfigure your default storage provider, choose context preset templates, or register additional projects? Launch the setup wizard anytime."
      >
        <div className="mqs-row">
          <span className="mq-muted">Relaunching setup preserves all your existing local files and projects.</span>
          <Button onClick={relaunchOnboarding}>Relaunch Onboarding Setup Wizard</Button>
        </div>
      </SettingsCard>

      {feedback !== null && <AlertBanner variant="success">{feedback}</AlertBanner>}
    </div>
  );
}
