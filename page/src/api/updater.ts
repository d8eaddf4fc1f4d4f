/**
 * The shell's updater and resource commands as the page reaches them. They exist only inside
 * the application window; the update flow checks for that before it calls them.
 */
import { invoke, transformCallback, unregisterCallback } from './bridgeCore';

/** A message as the shell delivers it over a channel: one numbered message, or the end marker. */
type ChannelDelivery<T> = { index: number; message: T } | { index: number; end: true };

/** Messages held back while an earlier one is still missing; a shell never runs this far ahead. */
const MAX_HELD_MESSAGES = 10_000;

function isIndex(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0;
}

/**
 * A page callback the backend sends numbered messages to. The bridge may deliver them in any
 * order; the handler sees them strictly in index order, each once. When every message before the
 * end marker has been handled, the callback is removed from the bridge.
 */
export class ProgressChannel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;
  private nextIndex = 0;
  private endIndex: number | undefined;
  private readonly held = new Map<number, T>();
  private closed = false;

  constructor(onmessage: (message: T) => void = () => undefined) {
    this.onmessage = onmessage;
    this.id = transformCallback((raw) => this.receive(raw as ChannelDelivery<T>));
  }

  private receive(raw: ChannelDelivery<T>): void {
    if (this.closed || !raw || typeof raw !== 'object' || !isIndex(raw.index)) return;
    if ('end' in raw) {
      this.endIndex = raw.index;
    } else if (raw.index >= this.nextIndex && !this.held.has(raw.index) && this.held.size < MAX_HELD_MESSAGES) {
      this.held.set(raw.index, raw.message);
    }
    while (this.held.has(this.nextIndex)) {
      const message = this.held.get(this.nextIndex) as T;
      this.held.delete(this.nextIndex);
      this.nextIndex += 1;
      this.onmessage(message);
    }
    if (this.endIndex !== undefined && this.nextIndex >= this.endIndex) this.close();
  }

  private close(): void {
    this.closed = true;
    this.held.clear();
    unregisterCallback(this.id);
  }

  /** How the channel travels in a command's arguments. */
  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

/** A backend resource by identifier. */
export class ResourceHandle {
  constructor(readonly rid: number) {}

  close(): Promise<void> {
    return invoke<void>('plugin:resources|close', { rid: this.rid });
  }
}

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export interface UpdaterOptions {
  headers?: HeadersInit;
  timeout?: number;
  proxy?: string;
  target?: string;
  allowDowngrades?: boolean;
}

export interface UpdateMetadata {
  rid: number;
  available?: boolean;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
  rawJson?: Record<string, unknown>;
}

/** Headers travel as a list of name and value pairs. */
function toArgs(options: UpdaterOptions | undefined): Record<string, unknown> {
  if (!options) return {};
  const { headers, ...rest } = options;
  if (headers === undefined) return { ...rest };
  return { ...rest, headers: Array.from(new Headers(headers).entries()) };
}

/** The updater's answer to a check: one offered update, kept by the page until installed. */
export class UpdateHandle extends ResourceHandle {
  readonly available = true;
  readonly currentVersion: string;
  readonly version: string;
  readonly date: string | undefined;
  readonly body: string | undefined;
  readonly rawJson: Record<string, unknown>;
  private downloadedBytes: ResourceHandle | undefined;

  constructor(metadata: UpdateMetadata) {
    super(metadata.rid);
    this.currentVersion = metadata.currentVersion;
    this.version = metadata.version;
    this.date = metadata.date ?? undefined;
    this.body = metadata.body ?? undefined;
    this.rawJson = metadata.rawJson ?? {};
  }

  async download(onEvent?: (event: DownloadEvent) => void, options?: UpdaterOptions): Promise<void> {
    await this.downloadedBytes?.close();
    const channel = new ProgressChannel<DownloadEvent>(onEvent);
    const bytesRid = await invoke<number>('plugin:updater|download', { onEvent: channel, rid: this.rid, ...toArgs(options) });
    this.downloadedBytes = new ResourceHandle(bytesRid);
  }

  async install(): Promise<void> {
    if (!this.downloadedBytes) throw new Error('Update.install called before Update.download');
    await invoke<void>('plugin:updater|install', { updateRid: this.rid, bytesRid: this.downloadedBytes.rid });
    this.downloadedBytes = undefined;
  }

  async downloadAndInstall(onEvent?: (event: DownloadEvent) => void, options?: UpdaterOptions): Promise<void> {
    const channel = new ProgressChannel<DownloadEvent>(onEvent);
    await invoke<void>('plugin:updater|download_and_install', { onEvent: channel, rid: this.rid, ...toArgs(options) });
  }

  async close(): Promise<void> {
    await this.downloadedBytes?.close();
    this.downloadedBytes = undefined;
    await super.close();
  }
}

/** Asks the updater whether a newer signed release is offered; null means none. */
export async function updaterCheck(options?: UpdaterOptions): Promise<UpdateHandle | null> {
  const metadata = await invoke<UpdateMetadata | null>('plugin:updater|check', toArgs(options));
  return metadata ? new UpdateHandle(metadata) : null;
}
