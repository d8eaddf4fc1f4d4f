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
  const checkingRef = useRef(false);
  const pollRef = useRef<ReturnType<typeof setInterval> | undefined>(undefined);
  const scheduledRef = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const mountedRef = useRef(true);

  const takeConnection = useCallback((next: StorageConnection | null) => {
    connectionRef.current = next;
    if (mountedRef.current) setConnection(next);
  }, []);

  /** One health check at a time: a request made while one runs is dropped, not queued. */
  const checkHealth = useCallback(async (target: StorageConnection) => {
    if (checkingRef.current) return;
    checkingRef.current = true;
    let result: ConnectionHealth;
    try {
      result = await getConnectionHealth(target);
    } catch {
      await wait(HEALTH_RETRY_MS);
      try {
        result = await getConnectionHealth(target);
      } catch (error) {
        result = { state: 'error', message: `Health check failed: ${getErrorMessage(error)}` };
      }
    } finally {
      checkingRef.current = false;
    }
    if (mountedRef.current) setHealth(result);
  }, []);

  const stopPolling = useCallback(() => {
    if (pollRef.current !== undefined) clearInterval(pollRef.current);
    pollRef.current = undefined;
  }, []);

  const startPolling = useCallback(
    (target: StorageConnection) => {
      stopPolling();
      pollRef.current = setInterval(() => void checkHealth(target), HEALTH_POLL_MS);
    },
    [checkHealth, stopPolling],
  );

  const cancelScheduled = useCallback(() => {
    if (scheduledRef.current !== undefined) clearTimeout(scheduledRef.current);
    scheduledRef.current = undefined;
  }, []);

  useEffect(() => {
    mountedRef.current = true;
    void (async () => {
      try {
        const active = await getActiveStorageConnection();
        if (!active || !mountedRef.current) return;
        takeConnection(active);
        await checkHealth(active);
        if (mountedRef.current) startPolling(active);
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
      takeConnection(next);
      setHealth(null);
      startPolling(next);
      cancelScheduled();
      scheduledRef.current = setTimeout(() => {
        scheduledRef.current = undefined;
        void checkHealth(next);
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
    if (connectionRef.current) void checkHealth(connectionRef.current);
  }, [checkHealth]);

  const value = useMemo(
    () => ({ connection, health, isAuthenticating, isAuthError: isAuthError(health), notifyAuthSuccess, notifyDisconnect, refreshHealth, setIsAuthenticating }),
    [connection, health, isAuthenticating, notifyAuthSuccess, notifyDisconnect, refreshHealth],
  );
  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}
