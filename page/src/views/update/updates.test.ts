import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ProgressChannel } from '../../api/updater';
import { environment, UpdaterBridge } from './updaterBridge';
import {
  INSTALL_IN_PROGRESS,
  buildFallbackInstallerUrl,
  checkForUpdate,
  installUpdate,
  isTrustedUpdateHost,
  isTrustedUpdateUrl,
  releaseManifestUrl,
  resetUpdateState,
  resolveInstallerUrl,
  type AvailableUpdate,
} from './updates';
import { UPDATE_SETTINGS } from './updateSettings';

const INSTALLER_BASE = 'https://pellumbra-releases.s3.eu-central-1.amazonaws.com/marrowquill/releases';
const DEB_URL = 'https://downloads.marrowquill.app/releases/v0.2.0/Marrowquill_0.2.0_amd64.deb';

const debUpdate = (version = '0.2.0'): AvailableUpdate => ({
  version,
  currentVersion: '0.1.17',
  supportsInAppUpdate: false,
  packageType: 'deb',
  downloadUrl: 'https://pellumbra.dev/marrowquill/releases/latest',
});
const appImageUpdate = (): AvailableUpdate => ({ ...debUpdate(), supportsInAppUpdate: true, packageType: 'appimage' });

function manifestResponse(body: unknown, init: ResponseInit = { status: 200 }) {
  return new Response(typeof body === 'string' ? body : JSON.stringify(body), { ...init, headers: { 'Content-Type': 'application/json' } });
}

beforeEach(() => resetUpdateState());
afterEach(() => vi.unstubAllGlobals());

describe('progress channel', () => {
  it('delivers shuffled messages in index order, each once, and leaves the bridge after the end marker', () => {
    const bridge = UpdaterBridge.installUpdater();
    const seen: string[] = [];
    const channel = new ProgressChannel<string>((message) => seen.push(message));
    expect(JSON.stringify({ onEvent: channel })).toBe(`{"onEvent":"__CHANNEL__:${channel.id}"}`);

    bridge.deliver(channel.id, [
      { index: 3, message: 'd' },
      { index: 4, end: true },
      { index: 1, message: 'b' },
      { index: 1, message: 'b again' },
    ]);
    expect(seen).toEqual([]);
    bridge.deliver(channel.id, [{ index: 0, message: 'a' }]);
    expect(seen).toEqual(['a', 'b']);
    expect(bridge.isRegistered(channel.id)).toBe(true);
    bridge.deliver(channel.id, [{ index: 2, message: 'c' }]);
    expect(seen).toEqual(['a', 'b', 'c', 'd']);
    expect(bridge.isRegistered(channel.id)).toBe(false);
  });

  it('ignores deliveries without a whole non-negative index', () => {
    const bridge = UpdaterBridge.installUpdater();
    const seen: unknown[] = [];
    const channel = new ProgressChannel((message) => seen.push(message));
    bridge.deliver(channel.id, [{ index: -1, message: 'x' }, { index: 0.5, message: 'y' }, { index: 0, message: 'z' }]);
    expect(seen).toEqual(['z']);
  });
});

describe('trusted update hosts', () => {
  it.each([
    ['pellumbra.dev', true],
    ['PELLUMBRA.DEV', true],
    ['downloads.pellumbra.dev', true],
    ['marrowquill.app', true],
    ['cdn.MarrowQuill.app', true],
    ['pellumbra-releases.s3.eu-central-1.amazonaws.com', true],
    ['pellumbra-releases.s3.amazonaws.com', true],
    ['evilpellumbra.dev', false],
    ['notmarrowquill.app', false],
    ['pellumbra.dev.example.com', false],
    ['other-bucket.s3.amazonaws.com', false],
    ['github.com', false],
    ['objects.github.com.pellumbra.dev', false],
  ])('%s is trusted: %s', (host, trusted) => expect(isTrustedUpdateHost(host)).toBe(trusted));

  it.each([
    ['https://pellumbra.dev/marrowquill/releases/latest', true],
    ['HTTPS://PELLUMBRA.DEV/x.deb', true],
    ['http://pellumbra.dev/x.deb', false],
    ['ftp://pellumbra.dev/x.deb', false],
    ['https://evilpellumbra.dev/x.deb', false],
    ['https://github.com/pellumbra/marrowquill/releases/download/v0.2.0/x.deb', false],
    ['not a url', false],
  ])('%s is a trusted address: %s', (url, trusted) => expect(isTrustedUpdateUrl(url)).toBe(trusted));

  it('uses the fallback manifest when the release address is blank, and trusts its host', () => {
    const settings = { ...UPDATE_SETTINGS, releaseAddress: '   ', makerDomain: 'maker.example', productDomain: 'product.example' };
    expect(releaseManifestUrl(settings)).toBe(UPDATE_SETTINGS.fallbackReleaseManifest);
    expect(isTrustedUpdateHost('pellumbra.dev', settings)).toBe(false);
    expect(isTrustedUpdateHost('pellumbra-releases.s3.amazonaws.com', settings)).toBe(true);
  });
});

describe('checkForUpdate', () => {
  it('answers up-to-date when the feed offers nothing', async () => {
    UpdaterBridge.installUpdater().respond('get_update_environment', environment('appimage')).respond('plugin:updater|check', null);
    expect(await checkForUpdate(true)).toEqual({ hasUpdate: false, status: 'up-to-date' });
  });

  it('offers the update with the environment package type and remembers the handle for installation', async () => {
    const bridge = UpdaterBridge.installUpdater().respond('get_update_environment', environment('appimage')).offer('0.2.0', [{ event: 'Finished' }]);
    const result = await checkForUpdate(true);
    expect(result).toEqual({
      hasUpdate: true,
      status: 'available',
      update: {
        version: '0.2.0',
        currentVersion: '0.1.17',
        date: '2027-01-12T09:00:00Z',
        body: 'Notes',
        supportsInAppUpdate: true,
        packageType: 'appimage',
        downloadUrl: 'https://pellumbra.dev/marrowquill/releases/latest',
      },
    });
    await installUpdate(appImageUpdate());
    expect(bridge.callsNamed('plugin:updater|check')).toHaveLength(1);
    expect(bridge.callsNamed('plugin:updater|download_and_install')[0].args.rid).toBe(7);
  });

  it('a background failure answers error with only a console warning; a user check does not warn', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    UpdaterBridge.installUpdater().respond('get_update_environment', environment('appimage')).fail('plugin:updater|check', 'feed unreachable');
    expect(await checkForUpdate()).toEqual({ hasUpdate: false, status: 'error', error: 'feed unreachable' });
    expect(warn).toHaveBeenCalledWith('Background update check silently ignored error:', 'feed unreachable');
    warn.mockClear();
    expect(await checkForUpdate(true)).toEqual({ hasUpdate: false, status: 'error', error: 'feed unreachable' });
    expect(warn).not.toHaveBeenCalled();
  });

  it('a build without update signing or feeds is up to date, says so, and asks the updater nothing', async () => {
    const bridge = UpdaterBridge.installUpdater().respond('get_update_environment', environment('appimage', { updatesConfigured: false }));
    expect(await checkForUpdate(true)).toEqual({ hasUpdate: false, status: 'up-to-date', notConfigured: true });
    expect(bridge.callsNamed('plugin:updater|check')).toHaveLength(0);
  });

  it('is up to date in preview mode', async () => {
    expect(await checkForUpdate(true)).toEqual({ hasUpdate: false, status: 'up-to-date' });
  });
});

describe('in-app installation', () => {
  it.each([
    ['no content length gives only 100', [{ event: 'Started', data: {} }, { event: 'Progress', data: { chunkLength: 400 } }, { event: 'Finished' }], [100]],
    [
      'a content length gives whole percentages, never above 100',
      [
        { event: 'Started', data: { contentLength: 1000 } },
        { event: 'Progress', data: { chunkLength: 333 } },
        { event: 'Progress', data: { chunkLength: 333 } },
        { event: 'Progress', data: { chunkLength: 500 } },
        { event: 'Finished' },
      ],
      [33, 67, 100, 100],
    ],
  ])('%s', async (_name, events, expected) => {
    UpdaterBridge.installUpdater().offer('0.2.0', events);
    const reported: number[] = [];
    expect(await installUpdate(appImageUpdate(), (percent) => reported.push(percent))).toEqual({ success: true, readyToRestart: true });
    expect(reported).toEqual(expected);
  });

  it('fails when the feed no longer offers a signed update', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    UpdaterBridge.installUpdater().respond('plugin:updater|check', null);
    expect(await installUpdate(appImageUpdate())).toEqual({ success: false, readyToRestart: false, error: 'No signed update handle available for installation' });
  });

  it('passes on the updater refusing a package whose signature does not verify', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    UpdaterBridge.installUpdater().offer('0.2.0', [{ event: 'Started', data: { contentLength: 10 } }], () => Promise.reject('signature verification failed'));
    expect(await installUpdate(appImageUpdate())).toEqual({ success: false, readyToRestart: false, error: 'signature verification failed' });
    expect(log).toHaveBeenCalledWith('Update installation failed:', 'signature verification failed');
  });

  it('refuses a second installation while one runs, changing nothing, and allows one after it ends', async () => {
    let finish: (value: unknown) => void = () => undefined;
    const bridge = UpdaterBridge.installUpdater().offer('0.2.0', [{ event: 'Finished' }], () => new Promise((resolve) => (finish = resolve)));
    const first = installUpdate(appImageUpdate());
    await vi.waitFor(() => expect(bridge.callsNamed('plugin:updater|download_and_install')).toHaveLength(1), { timeout: 60_000 });
    expect(await installUpdate(debUpdate())).toEqual({ success: false, readyToRestart: false, error: INSTALL_IN_PROGRESS });
    expect(bridge.callsNamed('open_external_url')).toHaveLength(0);
    expect(bridge.callsNamed('plugin:updater|download_and_install')).toHaveLength(1);
    finish(null);
    expect(await first).toEqual({ success: true, readyToRestart: true });
    bridge.offer('0.2.0', [{ event: 'Finished' }]);
    expect((await installUpdate(appImageUpdate())).success).toBe(true);
  });

  it('reports 50 then 100 in preview mode', async () => {
    const reported: number[] = [];
    expect(await installUpdate(appImageUpdate(), (percent) => reported.push(percent))).toEqual({ success: true, readyToRestart: true });
    expect(reported).toEqual([50, 100]);
  });
});

describe('package-manager installation', () => {
  function debBackend(fetchImpl: (url: string, init?: RequestInit) => Promise<Response>) {
    const fetchMock = vi.fn(fetchImpl);
    vi.stubGlobal('fetch', fetchMock);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const bridge = UpdaterBridge.installUpdater();
    return { bridge, fetchMock, opened: () => bridge.callsNamed('open_external_url').map((call) => call.args.url) };
  }

  const manifest = (deb: string, version = '0.2.0') => ({ version, downloads: { linux: { deb: { url: ` ${deb} ` }, appImage: { url: 'https://pellumbra.dev/x.AppImage' } } } });

  it('fetches the release manifest as JSON and opens its deb address, restarting nothing', async () => {
    const { bridge, fetchMock, opened } = debBackend(async () => manifestResponse(manifest(DEB_URL)));
    expect(await installUpdate(debUpdate())).toEqual({ success: true, readyToRestart: false });
    expect(fetchMock).toHaveBeenCalledTimes(1);
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe('https://pellumbra.dev/marrowquill/releases/latest');
    expect(new Headers(init?.headers).get('Accept')).toBe('application/json');
    expect(opened()).toEqual([DEB_URL]);
    expect(bridge.callsNamed('relaunch_app')).toHaveLength(0);
    expect(bridge.calls.some((call) => call.name.startsWith('plugin:updater'))).toBe(false);
  });

  it.each([
    ['a deb address on a GitHub host', async () => manifestResponse(manifest('https://github.com/pellumbra/marrowquill/releases/download/v0.2.0/x.deb'))],
    ['a plain http deb address', async () => manifestResponse(manifest('http://pellumbra.dev/x.deb'))],
    ['a manifest without version', async () => manifestResponse({ downloads: { linux: { deb: { url: DEB_URL } } } })],
    ['a manifest that is a list', async () => manifestResponse([{ version: '0.2.0' }])],
    ['a manifest without a deb entry', async () => manifestResponse({ version: '0.2.0', downloads: { linux: {} } })],
    ['an answer that is not JSON', async () => manifestResponse('<html>maintenance</html>')],
    ['an HTTP failure', async () => manifestResponse('gone', { status: 503, statusText: 'Service Unavailable' })],
    ['an unreachable manifest', async () => Promise.reject(new TypeError('Failed to fetch'))],
    ['an oversized manifest', async () => manifestResponse({ version: '0.2.0', padding: 'x'.repeat(300 * 1024) })],
  ])('%s opens the fallback address under the installer base', async (_name, answer) => {
    const { opened } = debBackend(answer);
    expect(await installUpdate(debUpdate())).toEqual({ success: true, readyToRestart: false });
    expect(opened()).toEqual([`${INSTALLER_BASE}/v0.2.0/linux/Marrowquill_0.2.0_amd64.deb`]);
  });

  it('reads nothing from a redirect that leaves the trusted hosts', async () => {
    const redirected = manifestResponse(manifest(DEB_URL));
    Object.defineProperty(redirected, 'redirected', { value: true });
    Object.defineProperty(redirected, 'url', { value: 'https://elsewhere.example/latest.json' });
    const { opened } = debBackend(async () => redirected);
    await installUpdate(debUpdate());
    expect(opened()).toEqual([`${INSTALLER_BASE}/v0.2.0/linux/Marrowquill_0.2.0_amd64.deb`]);
  });

  it('words each manifest failure', async () => {
    debBackend(async () => manifestResponse('nope', { status: 404, statusText: 'Not Found' }));
    await expect(resolveInstallerUrl('deb', '0.2.0')).rejects.toThrow(
      'Failed to fetch release manifest from S3 (https://pellumbra.dev/marrowquill/releases/latest): HTTP 404 Not Found',
    );
    vi.stubGlobal('fetch', async () => manifestResponse({ downloads: {} }));
    await expect(resolveInstallerUrl('deb')).rejects.toThrow('Invalid release manifest received from S3: missing version');
    vi.stubGlobal('fetch', async () => manifestResponse({ version: '0.2.0', downloads: {} }));
    await expect(resolveInstallerUrl('deb')).rejects.toThrow("No public installer available in S3 release manifest for package type 'deb' (release v0.2.0).");
    vi.stubGlobal('fetch', async () => manifestResponse(manifest('https://evil.example/x.deb')));
    await expect(resolveInstallerUrl('deb')).rejects.toThrow("Resolved installer URL failed security validation: 'https://evil.example/x.deb'");
    const untrusted = { ...UPDATE_SETTINGS, releaseAddress: 'http://pellumbra.dev/latest' };
    await expect(resolveInstallerUrl('deb', undefined, untrusted)).rejects.toThrow(
      "Configured release manifest URL 'http://pellumbra.dev/latest' is invalid or not a trusted HTTPS endpoint.",
    );
  });

  it('warns when the manifest names another version and still answers its installer', async () => {
    debBackend(async () => manifestResponse(manifest(DEB_URL, '0.2.1')));
    expect(await resolveInstallerUrl('deb', '0.2.0')).toBe(DEB_URL);
    expect(console.warn).toHaveBeenCalledWith('S3 release manifest version (0.2.1) differs from expected update version (0.2.0)');
  });

  it('fails when neither the fallback nor the download page is trusted', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { opened } = debBackend(async () => Promise.reject(new TypeError('offline')));
    const settings = { ...UPDATE_SETTINGS, installerBaseAddress: 'https://elsewhere.example', releaseAddress: 'http://pellumbra.dev/latest' };
    const result = await installUpdate({ ...debUpdate(), downloadUrl: 'http://pellumbra.dev/latest' }, undefined, settings);
    expect(result).toEqual({ success: false, readyToRestart: false, error: "Unable to resolve valid release download URL for package type 'deb'" });
    expect(opened()).toEqual([]);
  });
});

describe('buildFallbackInstallerUrl', () => {
  it.each([
    ['deb', '0.2.0', 'v0.2.0/linux/Marrowquill_0.2.0_amd64.deb'],
    ['deb', 'v0.2.0', 'v0.2.0/linux/Marrowquill_0.2.0_amd64.deb'],
    ['appimage', '1.0.0', 'v1.0.0/linux/Marrowquill_1.0.0_amd64.AppImage'],
    ['macos', '1.0.0', 'v1.0.0/macos/Marrowquill_1.0.0_universal.dmg'],
    ['msi', '1.0.0', 'v1.0.0/windows/Marrowquill_1.0.0_x64_en-US.msi'],
    ['nsis', '1.0.0', 'v1.0.0/windows/Marrowquill_1.0.0_x64-setup.exe'],
    ['dev', '1.0.0', 'v1.0.0/linux/Marrowquill_1.0.0_amd64.deb'],
  ])('%s %s', (packageType, version, tail) => expect(buildFallbackInstallerUrl(packageType, version)).toBe(`${INSTALLER_BASE}/${tail}`));
});
