import type { ShellBridge } from '../api/bridgeCore';

export interface RecordedCall {
  name: string;
  args: Record<string, unknown>;
}

type Responder = (args: Record<string, unknown>) => unknown;

interface Listener {
  event: string;
  eventId: number;
  handlerId: number;
}

/**
 * The shell's script bridge as a test double: records every command as (name, args),
 * answers from per-command responders (a thrown value or rejected promise becomes the
 * command's failure), and keeps the event registry so tests can emit backend events.
 */
export class FakeBridge implements ShellBridge {
  readonly calls: RecordedCall[] = [];
  private readonly responders = new Map<string, Responder>();
  private readonly callbacks = new Map<number, (message: unknown) => void>();
  private readonly listeners: Listener[] = [];
  private nextId = 1;
  /** Set to delay every "plugin:event|listen" answer until the promise settles. */
  listenGate: Promise<void> | undefined;

  static install(): FakeBridge {
    const bridge = new FakeBridge();
    window.__MARROWQUILL_BRIDGE__ = bridge;
    return bridge;
  }

  respond(name: string, responder: Responder | unknown): this {
    this.responders.set(name, typeof responder === 'function' ? (responder as Responder) : () => responder);
    return this;
  }

  fail(name: string, failure: unknown): this {
    return this.respond(name, () => Promise.reject(failure));
  }

  async invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ name: command, args });
    if (command === 'plugin:event|listen') {
      if (this.listenGate) await this.listenGate;
      const eventId = this.nextId++;
      this.listeners.push({ event: String(args.event), eventId, handlerId: Number(args.handler) });
      return eventId;
    }
    if (command === 'plugin:event|unlisten') {
      const index = this.listeners.findIndex((listener) => listener.eventId === args.eventId);
      if (index >= 0) this.listeners.splice(index, 1);
      return null;
    }
    const responder = this.responders.get(command);
    return responder ? responder(args) : null;
  }

  transformCallback(callback: (message: unknown) => void): number {
    const id = this.nextId++;
    this.callbacks.set(id, callback);
    return id;
  }

  unregisterCallback(id: number): void {
    this.callbacks.delete(id);
  }

  /** Delivers a backend event to every listener registered for its name. */
  emit(event: string, payload: unknown): void {
    for (const listener of this.listeners.filter((entry) => entry.event === event)) {
      this.callbacks.get(listener.handlerId)?.({ event, id: listener.eventId, payload });
    }
  }

  activeListeners(event?: string): number {
    return this.listeners.filter((listener) => event === undefined || listener.event === event).length;
  }

  /** Calls of application commands, without the event plumbing. */
  commandCalls(): RecordedCall[] {
    return this.calls.filter((call) => !call.name.startsWith('plugin:'));
  }

  callsNamed(name: string): RecordedCall[] {
    return this.calls.filter((call) => call.name === name);
  }
}

/** Lets queued promise callbacks (and dynamic imports) run. */
export async function flushAsync(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await new Promise<void>((resolve) => setTimeout(resolve, 0));
}
