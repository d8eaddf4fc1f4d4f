/**
 * Test double of the shell's bridge with the updater plugin: it keeps the registered page
 * callbacks so a test can deliver channel messages in any order, and scripts the answers of
 * check and download_and_install.
 */
import { FakeBridge } from '../../test/fakeBridge';

export type ChannelMessage = { index: number; message: unknown } | { index: number; end: true };

export class UpdaterBridge extends FakeBridge {
  private readonly registered = new Map<number, (message: unknown) => void>();

  static installUpdater(): UpdaterBridge {
    const bridge = new UpdaterBridge();
    window.__MARROWQUILL_BRIDGE__ = bridge;
    return bridge;
  }

  override transformCallback(callback: (message: unknown) => void): number {
    const id = super.transformCallback(callback);
    this.registered.set(id, callback);
    return id;
  }

  override unregisterCallback(id: number): void {
    super.unregisterCallback(id);
    this.registered.delete(id);
  }

  isRegistered(id: number): boolean {
    return this.registered.has(id);
  }

  /** The callback identifier a command's `onEvent` argument travels as ("__CHANNEL__:{id}"). */
  static channelId(args: Record<string, unknown>): number {
    const wire = JSON.parse(JSON.stringify(args)) as { onEvent?: string };
    const match = /^__CHANNEL__:(\d+)$/.exec(wire.onEvent ?? '');
    if (!match) throw new Error(`no channel in ${JSON.stringify(wire)}`);
    return Number(match[1]);
  }

  deliver(channelId: number, messages: ChannelMessage[]): void {
    for (const message of messages) this.registered.get(channelId)?.(message);
  }

  /** An update offered by the feed; download_and_install then reports the given events. */
  offer(version: string, events: unknown[], outcome: () => Promise<unknown> = () => Promise.resolve(null)): this {
    this.respond('plugin:updater|check', { rid: 7, available: true, currentVersion: '0.1.17', version, date: '2027-01-12T09:00:00Z', body: 'Notes', rawJson: {} });
    this.respond('plugin:updater|download_and_install', async (args: Record<string, unknown>) => {
      const id = UpdaterBridge.channelId(args);
      this.deliver(id, events.map((message, index) => ({ index, message })));
      this.deliver(id, [{ index: events.length, end: true }]);
      return outcome();
    });
    return this;
  }
}

export const environment = (packageType: 'deb' | 'appimage', extra: Record<string, unknown> = {}) => ({
  packageType,
  supportsInAppUpdate: packageType === 'appimage',
  currentVersion: '0.1.17',
  downloadUrl: 'https://pellumbra.dev/marrowquill/releases/latest',
  ...extra,
});
