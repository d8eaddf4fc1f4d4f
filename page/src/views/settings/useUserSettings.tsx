import { RefreshCw } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { getErrorMessage } from '../../api/client';
import { getUserSettings } from '../../api/commands';
import type { UserSettings } from '../../api/types';
import { AlertBanner } from '../../components/AlertBanner';
import { Button } from '../../components/Button';

export interface StoredUserSettings {
  /** The settings as the backend holds them; null until they have been read. */
  settings: UserSettings | null;
  setSettings: (settings: UserSettings) => void;
  /** The message of the last failed read, if it failed. */
  loadError: string | null;
  retry: () => void;
}

/**
 * The user's switches as stored. Until they have been read every switch stays disabled, so a
 * toggle can never save the page's defaults over what the user chose before.
 */
export function useUserSettings(failureLogLine: string): StoredUserSettings {
  const [settings, setSettings] = useState<UserSettings | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const mounted = useRef(true);

  const load = useCallback(async () => {
    setLoadError(null);
    try {
      const stored = await getUserSettings();
      if (mounted.current) setSettings(stored);
    } catch (error) {
      console.error(failureLogLine, error);
      if (mounted.current) setLoadError(getErrorMessage(error));
    }
  }, [failureLogLine]);

  useEffect(() => {
    mounted.current = true;
    void load();
    return () => {
      mounted.current = false;
    };
  }, [load]);

  return { settings, setSettings, loadError, retry: () => void load() };
}

export function SettingsLoadFailure({ message, onRetry }: { message: string; onRetry: () => void }) {
  return (
    <AlertBanner variant="error" title="Your settings could not be loaded.">
      <span>{message} The switches stay locked until they load, so nothing you set before is overwritten. </span>
      <Button size="xs" leftIcon={<RefreshCw size={12} aria-hidden="true" />} onClick={onRetry}>
        Retry
      </Button>
    </AlertBanner>
  );
}
