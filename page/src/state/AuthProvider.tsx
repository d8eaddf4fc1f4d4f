import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { getErrorMessage } from '../api/client';
import {
  getActiveStorageConnection,
  getDropboxConnectionHealth,
  getGithubConnectionHealth,
  getGoogleDriveConnectionHealth,
  getIcloudConnectionHealth,
} from '../api/commands';
import type { ConnectionHealth, StorageConnection } from '../api/types';

export const HEALTH_POLL_MS = 60_000;
export const HEALTH_RETRY_MS = 2_000;
export const AUTH_SUCCESS_CHECK_DELAY_MS = 1_500;

export interface AuthValue {
  connection: StorageConnection | null;
  health: ConnectionHealth | null;
  isAuthenticating: boolean;
  isAuthError: boolean;
  notifyAuthSuccess: (connection: StorageConnection, delayMs?: number) => void;
  notifyDisconnect: () => void;
  refreshHealth: () => void;
  setIsAuthenticating: (value: boolean) => void;
}

const AuthContext = createContext<AuthValue | undefined>(undefined);

export function useAuth(): AuthValue {
  const value = useContext(AuthContext);
  if (!value) throw new Error('useAuth must be used inside <AuthProvider>');
  return value;
}

export function useOptionalAuth(): AuthValue | undefined {
  return useContext(AuthContext);
}

export function getConnectionHealth(connection: Pick<StorageConnection, 'id' | 'providerType'>): Promise<ConnectionHealth> {
  switch (connection.providerType) {
    case 'github':
      return getGithubConnectionHealth(connection.id);
    case 'google_drive':
      return getGoogleDriveConnectionHealth(connection.id);
    case 'dropbox':
      return getDropboxConnectionHealth(connection.id);
    case 'icloud_drive':
      return getIcloudConnectionHealth(connection.id);
    default:
      return Promise.resolve({ state: 'healthy', message: 'Connected', latencyMs: 0 });
  }
}

const AUTH_ERROR_WORDS = ['expired', 'invalid', 'failed', 'unauthorized'];

/** A sign-in problem the user must act on (not a slow or degraded but working connection). */
export function isAuthError(health: ConnectionHealth | null | undefined): boolean {
  if (!health) return false;
  if (health.state === 'error' || health.state === 'disconnected') return true;
  if (health.state === 'healthy' || health.state === 'degraded') return false;
  const message = (health.message ?? '').toLowerCase();
  return AUTH_ERROR_WORDS.some((word) => message.includes(word));
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function AuthProvider({ children }: { children: ReactNode }) {
  const [connection, setConnection] = useState<StorageConnection | null>(null);
  const [health, setHealth] = useState<ConnectionHealth | null>(null);
  const [isAuthenticating, setIsAuthenticating] = useState(false);
  const connectionRef = useRef<StorageConnection | null>(null);
  // Bumped whenever the connection is replaced (sign-in, sign-out, start-up): a health check
  // belongs to the generation that asked for it and its answer is dropped once that has passed.
  const generationRef = useRef(0);
  const checkingRef = useRef<number | null>(null);
  const pollRef = useRef<ReturnType<typeof setInterval> | undefined>(undefined);
  const scheduledRef = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const mountedRef = useRef(true);

  const takeConnection = useCallback((next: StorageConnection | null): number => {
    generationRef.current += 1;
    connectionRef.current = next;
    if (mountedRef.current) setConnection(next);
    return generationRef.current;
  }, []);

  /**
   * One health check per connection at a time: a request made while the same connection is
   * being checked is dropped, not queued; a check for a newer connection always runs.
   */
  const checkHealth = useCallback(async (target: StorageConnection, generation: number) => {
    if (generation !== generationRef.current || checkingRef.current === generation) return;
    checkingRef.current = generation;
    const stillCurrent = () => mountedRef.current && generation === generationRef.current;
    try {
      let result: ConnectionHealth;
      try {
        result = await getConnectionHealth(target);
      } catch {
        await wait(HEALTH_RETRY_MS);
        if (!stillCurrent()) return;
        try {
          result = await getConnectionHealth(target);
        } catch (error) {
          result = { state: 'error', message: `Health check failed: ${getErrorMessage(error)}` };
        }
      }
      if (stillCurrent()) setHealth(result);
    } finally {
      if (checkingRef.current === generation) checkingRef.current = null;
    }
  }, []);

  const stopPolling = useCallback(() => {
    if (pollRef.current !== undefined) clearInterval(pollRef.current);
    pollRef.current = undefined;
  }, []);

  const startPolling = useCallback(
    (target: StorageConnection, generation: number) => {
      stopPolling();
      pollRef.current = setInterval(() => void checkHealth(target, generation), HEALTH_POLL_MS);
    },
    [checkHealth, stopPolling],
  );

  const cancelScheduled = useCallback(() => {
    if (scheduledRef.current !== undefined) clearTimeout(scheduledRef.current);
    scheduledRef.current = undefined;
  }, []);

  useEffect(() => {
    mountedRef.current = true;
    const asked = generationRef.current;
    void (async () => {
      try {
        const active = await getActiveStorageConnection();
        // A sign-in or sign-out while the answer was on its way is newer than the answer.
        if (!active || !mountedRef.current || asked !== generationRef.current) return;
        const generation = takeConnection(active);
        await checkHealth(active, generation);
        if (mountedRef.current && generation === generationRef.current) startPolling(active, generation);
      } catch (error) {
        console.error('[AuthContext] Failed to bootstrap storage connection:', error);
      }
    })();
    return () => {
      mountedRef.current = false;
      stopPolling();
      cancelScheduled();
    };
  }, [cancelScheduled, checkHealth, startPolling, stopPolling, takeConnection]);

  const notifyAuthSuccess = useCallback(
    (next: StorageConnection, delayMs = AUTH_SUCCESS_CHECK_DELAY_MS) => {
      const generation = takeConnection(next);
      setHealth(null);
      startPolling(next, generation);
      cancelScheduled();
      scheduledRef.current = setTimeout(() => {
        scheduledRef.current = undefined;
        void checkHealth(next, generation);
      }, delayMs);
    },
    [cancelScheduled, checkHealth, startPolling, takeConnection],
  );

  const notifyDisconnect = useCallback(() => {
    stopPolling();
    cancelScheduled();
    takeConnection(null);
    setHealth(null);
  }, [cancelScheduled, stopPolling, takeConnection]);

  const refreshHealth = useCallback(() => {
    if (connectionRef.current) void checkHealth(connectionRef.current, generationRef.current);
  }, [checkHealth]);

  const value = useMemo(
    () => ({ connection, health, isAuthenticating, isAuthError: isAuthError(health), notifyAuthSuccess, notifyDisconnect, refreshHealth, setIsAuthenticating }),
    [connection, health, isAuthenticating, notifyAuthSuccess, notifyDisconnect, refreshHealth],
  );
  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}
