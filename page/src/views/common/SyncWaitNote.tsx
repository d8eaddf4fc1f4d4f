import { Hourglass } from 'lucide-react';
import { useEffect, useState } from 'react';
import { getProviderConfigStatuses } from '../../api/commands';
import { getProviderDisplayName } from '../dashboard/dashboardRules';
import './syncWait.css';

/** A sync still running after this long is waiting on the store, and says so. */
export const WAIT_NOTE_AFTER_MS = 3_000;

/** What a sync that waits on its store tells the user: on whom it waits, and for how long at most. */
export function syncWaitText(store: string, requestTimeoutSeconds: number | null): string {
  const waiting = `Waiting for ${store} to answer.`;
  if (requestTimeoutSeconds === null) return `${waiting} Nothing is lost while it does.`;
  return `${waiting} A request it leaves unanswered is given up after ${requestTimeoutSeconds} s; nothing is lost, and the next sync tries again.`;
}

/** How long one request of the kind of store waits, as the backend builds its client; null when it does not say. */
function useRequestTimeout(providerType: string | null): number | null {
  const [seconds, setSeconds] = useState<number | null>(null);
  useEffect(() => {
    setSeconds(null);
    if (!providerType) return undefined;
    let alive = true;
    getProviderConfigStatuses()
      .then((statuses) => {
        const status = Array.isArray(statuses) ? statuses.find((entry) => entry.providerType === providerType) : undefined;
        const timeout = status?.requestTimeoutSeconds;
        if (alive) setSeconds(typeof timeout === 'number' && Number.isFinite(timeout) && timeout > 0 ? timeout : null);
      })
      .catch((failure: unknown) => console.error('Failed to load the store settings:', failure));
    return () => {
      alive = false;
    };
  }, [providerType]);
  return seconds;
}

/**
 * Shown while a sync has run past a moment: a store that stops answering is waited for, not hung on.
 * Every place that starts a sync and says "Syncing..." shows it, so a sync that waits reads alike
 * in the explorer, on the dashboard and in the storage settings.
 */
export function SyncWaitNote({ syncing, providerType }: { syncing: boolean; providerType: string | null }) {
  const [waiting, setWaiting] = useState(false);
  const requestTimeout = useRequestTimeout(providerType);
  useEffect(() => {
    setWaiting(false);
    if (!syncing) return undefined;
    const timer = setTimeout(() => setWaiting(true), WAIT_NOTE_AFTER_MS);
    return () => clearTimeout(timer);
  }, [syncing]);
  if (!syncing || !waiting) return null;
  // A store named by a common noun (the local folder) reads with its article inside a sentence.
  const store = !providerType ? 'the store' : providerType === 'icloud_drive' ? 'the local folder' : getProviderDisplayName(providerType);
  return (
    <p className="mq-sync-wait" role="status">
      <Hourglass size={13} aria-hidden="true" /> {syncWaitText(store, requestTimeout)}
    </p>
  );
}
