/**
 * The shell's script bridge as the page sees it. The desktop shell injects this object as
 * `window.__MARROWQUILL_BRIDGE__` before the page script runs:
 * - `invoke(command, args)` sends one named command with its argument object and settles with
 *   the command's JSON result or rejects with its failure value (an error record or a text);
 * - `transformCallback(fn, once)` registers a page function and gives the numeric identifier
 *   the shell uses to call it (for event deliveries `{ event, id, payload }`);
 * - `unregisterCallback(id)` forgets such a function.
 */
export interface ShellBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  transformCallback(callback: (message: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    __MARROWQUILL_BRIDGE__?: ShellBridge;
  }
}

export function getBridge(): ShellBridge | undefined {
  if (typeof window === 'undefined') return undefined;
  const bridge = window.__MARROWQUILL_BRIDGE__;
  if (bridge === null || typeof bridge !== 'object' || typeof bridge.invoke !== 'function') {
    return undefined;
  }
  return bridge;
}

function requireBridge(): ShellBridge {
  const bridge = getBridge();
  if (!bridge) throw new Error('The application bridge is not available');
  return bridge;
}

export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return requireBridge().invoke(command, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

export function transformCallback(callback: (message: unknown) => void, once = false): number {
  return requireBridge().transformCallback(callback, once);
}

export function unregisterCallback(id: number): void {
  getBridge()?.unregisterCallback(id);
}
