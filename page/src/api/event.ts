/**
 * Event subscription module. The page loads it on demand, only inside the application
 * window, so it is built as its own small chunk that imports the bridge from the main script.
 */
import { invoke, transformCallback, unregisterCallback } from './bridgeCore';

export interface BackendEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type EventTarget =
  | string
  | { kind: 'Any' }
  | { kind: 'AnyLabel'; label: string }
  | { kind: string; label?: string };

export interface ListenOptions {
  target?: EventTarget;
}

export type UnlistenFn = () => void;

function resolveTarget(target: EventTarget | undefined): Record<string, unknown> {
  if (typeof target === 'string') return { kind: 'AnyLabel', label: target };
  if (target && typeof target === 'object') return { ...target };
  return { kind: 'Any' };
}

export async function listen<T>(
  event: string,
  handler: (event: BackendEvent<T>) => void,
  options?: ListenOptions,
): Promise<UnlistenFn> {
  const handlerId = transformCallback((message) => handler(message as BackendEvent<T>));
  let eventId: number;
  try {
    eventId = await invoke<number>('plugin:event|listen', {
      event,
      target: resolveTarget(options?.target),
      handler: handlerId,
    });
  } catch (error) {
    unregisterCallback(handlerId);
    throw error;
  }
  return () => {
    unregisterCallback(handlerId);
    void invoke('plugin:event|unlisten', { event, eventId }).catch(() => undefined);
  };
}

/** The shell's own window and web-view events; the page does not use them. */
export const WINDOW_EVENT_NAMES = [
  'window-resized',
  'window-moved',
  'window-close-requested',
  'window-destroyed',
  'window-focus',
  'window-blur',
  'window-scale-factor-changed',
  'window-theme-changed',
  'window-created',
  'app-suspended',
  'app-resumed',
  'webview-created',
  'drag-enter',
  'drag-over',
  'drag-drop',
  'drag-leave',
] as const;
