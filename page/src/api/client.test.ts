import { describe, expect, it, vi } from 'vitest';
import { FakeBridge, flushAsync } from '../test/fakeBridge';
import { callCommand, getErrorMessage, isInAppWindow, subscribeContextChanges, subscribeNavigateView, subscribeSyncEvents } from './client';

describe('getErrorMessage', () => {
  const circular: Record<string, unknown> = { code: 7 };
  circular.self = circular;

  const ROWS: Array<{ name: string; value: unknown; expected: string }> = [
    { name: 'undefined', value: undefined, expected: 'An unknown error occurred' },
    { name: 'null', value: null, expected: 'An unknown error occurred' },
    { name: 'false', value: false, expected: 'An unknown error occurred' },
    { name: 'zero', value: 0, expected: 'An unknown error occurred' },
    { name: 'empty text', value: '', expected: 'An unknown error occurred' },
    { name: 'text as it is', value: 'invalid args `projectId` for command `get_project`: missing', expected: 'invalid args `projectId` for command `get_project`: missing' },
    { name: 'script error', value: new TypeError('x is not a function'), expected: 'x is not a function' },
    { name: 'error record shows only its message', value: { code: 'NOT_FOUND', message: "Project not found with ID 'p1'", details: 'row missing' }, expected: "Project not found with ID 'p1'" },
    { name: 'empty message falls back to error', value: { message: '', error: 'token expired' }, expected: 'token expired' },
    { name: 'non-text message is not shown', value: { message: 42, error: 'boom' }, expected: 'boom' },
    { name: 'neither message nor error gives JSON', value: { code: 'INTERNAL_ERROR', retry: false }, expected: '{"code":"INTERNAL_ERROR","retry":false}' },
    { name: 'unserialisable object gives its string form', value: circular, expected: '[object Object]' },
    { name: 'number', value: 404, expected: '404' },
    { name: 'true', value: true, expected: 'true' },
  ];

  it.each(ROWS)('$name', ({ value, expected }) => {
    expect(getErrorMessage(value)).toBe(expected);
  });
});

describe('callCommand', () => {
  // The storage and project commands too: their preview answers keep what the preview did.
  it.each(['get_app_info', 'list_projects', 'get_active_storage_connection', 'register_project', 'trigger_immediate_sync'])(
    'answers %s from the caller\'s preview answer outside the application window and sends nothing',
    async (name) => {
      expect(isInAppWindow()).toBe(false);
      const preview = vi.fn(() => ({ sample: name }));
      await expect(callCommand(name, {}, preview)).resolves.toEqual({ sample: name });
      expect(preview).toHaveBeenCalledOnce();
    },
  );

  it('sends through the bridge with an empty object when no arguments are given', async () => {
    const bridge = FakeBridge.install().respond('list_projects', []);
    const preview = vi.fn();
    expect(isInAppWindow()).toBe(true);
    await expect(callCommand('list_projects', undefined, preview)).resolves.toEqual([]);
    expect(bridge.calls).toEqual([{ name: 'list_projects', args: {} }]);
    expect(preview).not.toHaveBeenCalled();
  });

  it('rejects with a preview failure instead of throwing synchronously', async () => {
    const outcome = callCommand('validate_shortcut_binding', {}, () => {
      throw new Error('refused');
    });
    await expect(outcome).rejects.toThrow('refused');
  });

  it('does not take a bridge object without invoke for the application window', () => {
    (window as unknown as Record<string, unknown>).__MARROWQUILL_BRIDGE__ = {};
    expect(isInAppWindow()).toBe(false);
  });
});

describe('event subscriptions', () => {
  const PAIRS = [
    { subscribe: subscribeSyncEvents, names: ['canonical-sync-event', 'sync-event'] },
    { subscribe: subscribeContextChanges, names: ['context-changed', 'watcher-event'] },
  ];

  it.each(PAIRS)('$names.0 and $names.1 both reach the handler with their payload', async ({ subscribe, names }) => {
    const bridge = FakeBridge.install();
    const handler = vi.fn();
    const unsubscribe = subscribe(handler);
    await vi.waitFor(() => expect(bridge.activeListeners()).toBe(2));
    bridge.emit(names[0], { projectId: 'p1' });
    bridge.emit(names[1], { projectId: 'p2' });
    expect(handler.mock.calls).toEqual([[{ projectId: 'p1' }], [{ projectId: 'p2' }]]);
    unsubscribe();
    await flushAsync();
    expect(bridge.activeListeners()).toBe(0);
    bridge.emit(names[0], { projectId: 'p3' });
    expect(handler).toHaveBeenCalledTimes(2);
  });

  it.each(PAIRS)('unsubscribing before the event module has loaded leaves no $names.0 listener', async ({ subscribe }) => {
    const bridge = FakeBridge.install();
    const handler = vi.fn();
    subscribe(handler)();
    // Let the module load (and anything it would register) finish before looking.
    await import('./event');
    await flushAsync();
    expect(bridge.callsNamed('plugin:event|listen')).toEqual([]);
    expect(bridge.activeListeners()).toBe(0);
  });

  it('a registration that completes after unsubscribing is released at once', async () => {
    const bridge = FakeBridge.install();
    let open!: () => void;
    bridge.listenGate = new Promise<void>((resolve) => (open = resolve));
    const handler = vi.fn();
    const unsubscribe = subscribeSyncEvents(handler);
    await vi.waitFor(() => expect(bridge.callsNamed('plugin:event|listen')).toHaveLength(2));
    unsubscribe();
    open();
    await flushAsync();
    expect(bridge.activeListeners()).toBe(0);
    bridge.emit('canonical-sync-event', { projectId: 'p1' });
    expect(handler).not.toHaveBeenCalled();
  });

  it('a failed registration is logged and the other one stays', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const bridge = FakeBridge.install();
    const original = bridge.invoke.bind(bridge);
    bridge.invoke = (command, args) => (command === 'plugin:event|listen' && args.event === 'sync-event' ? Promise.reject('denied') : original(command, args));
    const handler = vi.fn();
    subscribeSyncEvents(handler);
    await vi.waitFor(() => expect(warn).toHaveBeenCalled());
    expect(warn).toHaveBeenCalledWith('Failed to listen to sync-event:', 'denied');
    bridge.emit('canonical-sync-event', { projectId: 'p1' });
    expect(handler).toHaveBeenCalledWith({ projectId: 'p1' });
  });

  it('registers nothing outside the application window', async () => {
    const handler = vi.fn();
    const unsubscribe = subscribeContextChanges(handler);
    await flushAsync();
    expect(() => unsubscribe()).not.toThrow();
  });

  it('delivers navigate-view with the view name', async () => {
    const bridge = FakeBridge.install();
    const handler = vi.fn();
    const unsubscribe = subscribeNavigateView(handler);
    await vi.waitFor(() => expect(bridge.activeListeners('navigate-view')).toBe(1));
    bridge.emit('navigate-view', 'settings');
    expect(handler).toHaveBeenCalledWith('settings');
    unsubscribe();
    expect(bridge.activeListeners('navigate-view')).toBe(0);
  });
});
