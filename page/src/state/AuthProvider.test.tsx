import { act, renderHook, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { describe, expect, it, vi } from 'vitest';
import type { ConnectionHealth, StorageConnection } from '../api/types';
import { FakeBridge } from '../test/fakeBridge';
import { AuthProvider, HEALTH_POLL_MS, HEALTH_RETRY_MS, getConnectionHealth, isAuthError, useAuth, useOptionalAuth } from './AuthProvider';

const connection = (providerType: string, id = 'c1'): StorageConnection => ({
  id,
  providerType,
  accountName: 'u',
  destinationPath: 'u/ctx',
  isActive: true,
  createdAt: '2026-01-01T00:00:00Z',
  updatedAt: '2026-01-01T00:00:00Z',
});

const HEALTHY: ConnectionHealth = { state: 'healthy', message: 'ok', latencyMs: 12 };
const wrapper = ({ children }: { children: ReactNode }) => <AuthProvider>{children}</AuthProvider>;
const healthCalls = (bridge: FakeBridge) => bridge.callsNamed('get_github_connection_health').length;

describe('isAuthError', () => {
  it.each<[string, ConnectionHealth | null, boolean]>([
    ['no health yet', null, false],
    ['error state', { state: 'error' }, true],
    ['disconnected state', { state: 'disconnected', message: 'fine' }, true],
    ['expired with degraded is not an auth error', { state: 'degraded', message: 'Token expired soon' }, false],
    ['expired with healthy is not an auth error', { state: 'healthy', message: 'expired cache' }, false],
    ['unauthorized in another state', { state: 'unknown', message: 'HTTP 401 Unauthorized' }, true],
    ['other state without a word', { state: 'unknown', message: 'slow' }, false],
  ])('%s', (_name, health, expected) => expect(isAuthError(health)).toBe(expected));
});

describe('getConnectionHealth', () => {
  it.each([
    ['github', 'get_github_connection_health'],
    ['google_drive', 'get_google_drive_connection_health'],
    ['dropbox', 'get_dropbox_connection_health'],
    ['icloud_drive', 'get_icloud_connection_health'],
  ])('%s sends %s with the connection id', async (providerType, command) => {
    const bridge = FakeBridge.install().respond(command, HEALTHY);
    await expect(getConnectionHealth(connection(providerType, 'c9'))).resolves.toEqual(HEALTHY);
    expect(bridge.calls).toEqual([{ name: command, args: { connectionId: 'c9' } }]);
  });

  it('answers healthy without a command for an unknown kind of store', async () => {
    const bridge = FakeBridge.install();
    await expect(getConnectionHealth(connection('webdav'))).resolves.toEqual({ state: 'healthy', message: 'Connected', latencyMs: 0 });
    expect(bridge.calls).toEqual([]);
  });
});

describe('AuthProvider', () => {
  it('bootstraps the active connection, checks it, then polls every 60 seconds', async () => {
    vi.useFakeTimers();
    const bridge = FakeBridge.install().respond('get_active_storage_connection', connection('github')).respond('get_github_connection_health', HEALTHY);
    const { result } = renderHook(() => useAuth(), { wrapper });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(result.current.health).toEqual(HEALTHY);
    expect(result.current.connection?.id).toBe('c1');
    const before = healthCalls(bridge);
    await act(() => vi.advanceTimersByTimeAsync(HEALTH_POLL_MS - 1));
    expect(healthCalls(bridge)).toBe(before);
    await act(() => vi.advanceTimersByTimeAsync(1 + HEALTH_POLL_MS));
    expect(healthCalls(bridge)).toBe(before + 2);
  });

  it('retries a failed check once after 2 seconds, then reports the failure', async () => {
    vi.useFakeTimers();
    const bridge = FakeBridge.install()
      .respond('get_active_storage_connection', connection('github'))
      .fail('get_github_connection_health', { code: 'PROVIDER_ERROR', message: 'token revoked' });
    const { result } = renderHook(() => useAuth(), { wrapper });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(healthCalls(bridge)).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(HEALTH_RETRY_MS - 1));
    expect(healthCalls(bridge)).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(healthCalls(bridge)).toBe(2);
    expect(result.current.health).toEqual({ state: 'error', message: 'Health check failed: token revoked' });
    expect(result.current.isAuthError).toBe(true);
  });

  it('recovers on the retry when the second check succeeds', async () => {
    vi.useFakeTimers();
    let calls = 0;
    FakeBridge.install()
      .respond('get_active_storage_connection', connection('github'))
      .respond('get_github_connection_health', () => (++calls === 1 ? Promise.reject('timeout') : HEALTHY));
    const { result } = renderHook(() => useAuth(), { wrapper });
    await act(() => vi.advanceTimersByTimeAsync(HEALTH_RETRY_MS));
    expect(result.current.health).toEqual(HEALTHY);
  });

  it('drops a health request made while a check is running', async () => {
    let release!: (health: ConnectionHealth) => void;
    const bridge = FakeBridge.install()
      .respond('get_active_storage_connection', connection('github'))
      .respond('get_github_connection_health', () => new Promise<ConnectionHealth>((resolve) => (release = resolve)));
    const { result } = renderHook(() => useAuth(), { wrapper });
    await waitFor(() => expect(healthCalls(bridge)).toBe(1));
    act(() => {
      result.current.refreshHealth();
      result.current.refreshHealth();
    });
    expect(healthCalls(bridge)).toBe(1);
    await act(async () => release(HEALTHY));
    act(() => result.current.refreshHealth());
    expect(healthCalls(bridge)).toBe(2);
  });

  it('checks a new connection 1.5 seconds after a sign-in and stops everything on disconnect', async () => {
    vi.useFakeTimers();
    const bridge = FakeBridge.install().respond('get_active_storage_connection', null).respond('get_github_connection_health', HEALTHY);
    const { result } = renderHook(() => useAuth(), { wrapper });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(result.current.connection).toBeNull();

    act(() => result.current.notifyAuthSuccess(connection('github', 'c2')));
    expect(result.current.connection?.id).toBe('c2');
    expect(result.current.health).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(1499));
    expect(healthCalls(bridge)).toBe(0);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(bridge.callsNamed('get_github_connection_health')).toEqual([{ name: 'get_github_connection_health', args: { connectionId: 'c2' } }]);

    act(() => result.current.notifyDisconnect());
    expect(result.current.connection).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(HEALTH_POLL_MS * 3));
    expect(healthCalls(bridge)).toBe(1);
  });

  describe('a late health answer belongs to the connection that asked', () => {
    /** A backend whose health answers the test releases one by one, per connection. */
    function slowHealthBackend(active: StorageConnection | null) {
      const pending: Array<{ connectionId: unknown; settle: (health: ConnectionHealth) => void }> = [];
      const bridge = FakeBridge.install()
        .respond('get_active_storage_connection', active)
        .respond('get_github_connection_health', (args: Record<string, unknown>) => new Promise<ConnectionHealth>((resolve) => pending.push({ connectionId: args.connectionId, settle: resolve })));
      const answer = (connectionId: string, health: ConnectionHealth) => {
        const index = pending.findIndex((entry) => entry.connectionId === connectionId);
        if (index < 0) throw new Error(`no health check of ${connectionId} is waiting`);
        pending.splice(index, 1)[0].settle(health);
      };
      return { bridge, answer };
    }
    const BAD: ConnectionHealth = { state: 'error', message: 'Bad credentials' };

    it('drops the answer of a check still running when the user signs out', async () => {
      vi.useFakeTimers();
      const { answer } = slowHealthBackend(connection('github', 'old'));
      const { result } = renderHook(() => useAuth(), { wrapper });
      await act(() => vi.advanceTimersByTimeAsync(0));
      act(() => result.current.notifyDisconnect());
      await act(async () => answer('old', BAD));
      expect(result.current.connection).toBeNull();
      expect(result.current.health).toBeNull();
      expect(result.current.isAuthError).toBe(false);
    });

    it('checks a new connection although the old one is still being checked, and keeps only its answer', async () => {
      vi.useFakeTimers();
      const { bridge, answer } = slowHealthBackend(connection('github', 'old'));
      const { result } = renderHook(() => useAuth(), { wrapper });
      await act(() => vi.advanceTimersByTimeAsync(0));
      act(() => result.current.notifyAuthSuccess(connection('github', 'new')));
      await act(() => vi.advanceTimersByTimeAsync(1500));
      expect(bridge.callsNamed('get_github_connection_health').map((call) => call.args.connectionId)).toEqual(['old', 'new']);

      await act(async () => answer('old', BAD));
      expect(result.current.health).toBeNull();
      await act(async () => answer('new', HEALTHY));
      expect(result.current.health).toEqual(HEALTHY);
      expect(result.current.connection?.id).toBe('new');
    });

    it('keeps polling the new connection when the start-up check of the old one ends late', async () => {
      vi.useFakeTimers();
      const { bridge, answer } = slowHealthBackend(connection('github', 'old'));
      const { result } = renderHook(() => useAuth(), { wrapper });
      await act(() => vi.advanceTimersByTimeAsync(0));
      act(() => result.current.notifyAuthSuccess(connection('github', 'new')));
      await act(() => vi.advanceTimersByTimeAsync(1500));
      await act(async () => answer('new', HEALTHY));
      await act(async () => answer('old', BAD));
      await act(() => vi.advanceTimersByTimeAsync(HEALTH_POLL_MS));
      const asked = bridge.callsNamed('get_github_connection_health').map((call) => call.args.connectionId);
      expect(asked.slice(2)).toEqual(['new']);
      expect(result.current.health).toEqual(HEALTHY);
    });

    it('does not retry a failed check for a connection that has been replaced meanwhile', async () => {
      vi.useFakeTimers();
      let fail = true;
      const bridge = FakeBridge.install()
        .respond('get_active_storage_connection', connection('github', 'old'))
        .respond('get_github_connection_health', () => (fail ? Promise.reject('HTTP 401') : HEALTHY));
      const { result } = renderHook(() => useAuth(), { wrapper });
      await act(() => vi.advanceTimersByTimeAsync(0));
      fail = false;
      act(() => result.current.notifyDisconnect());
      await act(() => vi.advanceTimersByTimeAsync(HEALTH_RETRY_MS));
      expect(bridge.callsNamed('get_github_connection_health')).toHaveLength(1);
      expect(result.current.health).toBeNull();
    });

    it('does not let a late start-up answer replace a connection signed in meanwhile', async () => {
      vi.useFakeTimers();
      let release!: (value: StorageConnection) => void;
      FakeBridge.install()
        .respond('get_active_storage_connection', () => new Promise<StorageConnection>((resolve) => (release = resolve)))
        .respond('get_github_connection_health', HEALTHY);
      const { result } = renderHook(() => useAuth(), { wrapper });
      act(() => result.current.notifyAuthSuccess(connection('github', 'new')));
      await act(async () => release(connection('github', 'old')));
      expect(result.current.connection?.id).toBe('new');
    });
  });

  it('logs a failed bootstrap and stays without a connection', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    FakeBridge.install().fail('get_active_storage_connection', 'database is locked');
    const { result } = renderHook(() => useAuth(), { wrapper });
    await waitFor(() => expect(log).toHaveBeenCalledWith('[AuthContext] Failed to bootstrap storage connection:', 'database is locked'));
    expect(result.current.connection).toBeNull();
  });

  it('refuses useAuth outside the provider; useOptionalAuth gives nothing', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(() => renderHook(() => useAuth())).toThrow('useAuth must be used inside <AuthProvider>');
    expect(renderHook(() => useOptionalAuth()).result.current).toBeUndefined();
  });
});
