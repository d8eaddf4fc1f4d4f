/**
 * Checking for and installing updates. An installation that can replace itself (an AppImage)
 * downloads and installs a signed package through the shell's updater; a package-manager
 * installation (.deb) is never replaced in place: the installer's address, looked up in the
 * release manifest and accepted only on a trusted HTTPS host, is opened in the browser.
 */
import { getErrorMessage, isInAppWindow } from '../../api/client';
import { getUpdateEnvironment, openExternalUrl } from '../../api/commands';
import { PREVIEW_UPDATE_VERSION, previewAvailableUpdate, previewReleaseManifest, previewUpdateOffer } from '../../api/preview/updates';
import type { AppUpdateInfo } from '../../api/types';
import { updaterCheck, type DownloadEvent, type UpdateHandle } from '../../api/updater';
import { APP_VERSION } from '../../version';
import { MAX_RELEASE_MANIFEST_BYTES, RELEASE_MANIFEST_TIMEOUT_MS, UPDATE_SETTINGS, type UpdateSettings } from './updateSettings';

/**
 * The update environment as the backend reports it. `updatesConfigured` is false in a build
 * that has no update-signing key or feed addresses: such a build never offers an update.
 */
export type UpdateEnvironment = AppUpdateInfo & { updatesConfigured?: boolean };

export interface AvailableUpdate {
  version: string;
  currentVersion: string;
  date?: string;
  body?: string;
  supportsInAppUpdate: boolean;
  packageType: string;
  downloadUrl: string;
}

export type UpdateCheckResult =
  | { hasUpdate: true; status: 'available'; update: AvailableUpdate }
  | { hasUpdate: false; status: 'up-to-date'; notConfigured?: boolean }
  | { hasUpdate: false; status: 'error'; error: string };

export interface InstallResult {
  success: boolean;
  readyToRestart: boolean;
  error?: string;
}

export const INSTALL_IN_PROGRESS = 'An update installation is already in progress.';

// Shared by every caller: the settings card, the update dialog and the root's background check.
let pendingHandle: UpdateHandle | null = null;
let installationRunning = false;

/** Forgets the pending update and the running flag, as a page reload does. */
export function resetUpdateState(): void {
  pendingHandle = null;
  installationRunning = false;
}

export function isInstallationRunning(): boolean {
  return installationRunning;
}

export function releaseManifestUrl(settings: UpdateSettings = UPDATE_SETTINGS): string {
  const release = settings.releaseAddress.trim();
  return release || settings.fallbackReleaseManifest;
}

function hostOf(url: string): string | undefined {
  try {
    return new URL(url).hostname.toLowerCase();
  } catch {
    return undefined;
  }
}

const GITHUB_WEB_DOMAIN = 'github.com';

function isDomainOrSubdomain(host: string, domain: string): boolean {
  const lower = domain.toLowerCase();
  return host === lower || host.endsWith(`.${lower}`);
}

export function isTrustedUpdateHost(hostName: string, settings: UpdateSettings = UPDATE_SETTINGS): boolean {
  const host = hostName.toLowerCase();
  if (host.includes(GITHUB_WEB_DOMAIN)) return false;
  const releaseHost = hostOf(releaseManifestUrl(settings));
  if (releaseHost !== undefined && host === releaseHost) return true;
  if (settings.objectStorageHosts.some((candidate) => candidate.toLowerCase() === host)) return true;
  return isDomainOrSubdomain(host, settings.productDomain) || isDomainOrSubdomain(host, settings.makerDomain);
}

export function isTrustedUpdateUrl(url: string, settings: UpdateSettings = UPDATE_SETTINGS): boolean {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  return parsed.protocol === 'https:' && isTrustedUpdateHost(parsed.hostname, settings);
}

export async function checkForUpdate(userInitiated = false): Promise<UpdateCheckResult> {
  try {
    const environment: UpdateEnvironment = await getUpdateEnvironment();
    if (!isInAppWindow()) {
      const offer = previewUpdateOffer();
      if (!offer) return { hasUpdate: false, status: 'up-to-date' };
      return { hasUpdate: true, status: 'available', update: { ...previewAvailableUpdate(offer), downloadUrl: environment.downloadUrl || releaseManifestUrl() } };
    }
    if (environment.updatesConfigured === false) return { hasUpdate: false, status: 'up-to-date', notConfigured: true };
    const handle = await updaterCheck();
    if (!handle) return { hasUpdate: false, status: 'up-to-date' };
    pendingHandle = handle;
    return {
      hasUpdate: true,
      status: 'available',
      update: {
        version: handle.version,
        currentVersion: handle.currentVersion || environment.currentVersion || APP_VERSION,
        date: handle.date,
        body: handle.body,
        supportsInAppUpdate: environment.supportsInAppUpdate,
        packageType: environment.packageType,
        downloadUrl: environment.downloadUrl || releaseManifestUrl(),
      },
    };
  } catch (error) {
    const message = getErrorMessage(error);
    if (!userInitiated) console.warn('Background update check silently ignored error:', message);
    return { hasUpdate: false, status: 'error', error: message };
  }
}

// ---- Installer addresses for package-manager installations ----

interface InstallerEntry {
  url?: unknown;
}

type Platform = 'mac' | 'win' | 'other';

function platformFromUserAgent(): Platform {
  const agent = (typeof navigator === 'undefined' ? '' : navigator.userAgent).toLowerCase();
  if (agent.includes('mac') || agent.includes('darwin')) return 'mac';
  if (agent.includes('win')) return 'win';
  return 'other';
}

function child(value: unknown, key: string): unknown {
  return value !== null && typeof value === 'object' ? (value as Record<string, unknown>)[key] : undefined;
}

function pickInstallerEntry(manifest: unknown, packageType: string): InstallerEntry | undefined {
  const downloads = child(manifest, 'downloads');
  const linux = child(downloads, 'linux');
  const entry = (value: unknown) => (value !== null && typeof value === 'object' ? (value as InstallerEntry) : undefined);
  const dmg = entry(child(child(downloads, 'macos'), 'dmg'));
  const msi = entry(child(child(downloads, 'windows'), 'msi'));
  const exe = entry(child(child(downloads, 'windows'), 'exe'));
  const deb = entry(child(linux, 'deb'));
  const appImage = entry(child(linux, 'appImage'));
  switch (packageType) {
    case 'deb':
      return deb;
    case 'appimage':
      return appImage;
    case 'macos':
      return dmg;
    case 'msi':
      return msi;
    case 'nsis':
      return exe;
    default: {
      const platform = platformFromUserAgent();
      if (platform === 'mac') return dmg;
      if (platform === 'win') return exe ?? msi;
      return appImage ?? deb;
    }
  }
}

async function readBoundedText(response: Response, maxBytes: number): Promise<string> {
  const tooLarge = () => new Error(`Release manifest exceeds ${Math.round(maxBytes / 1024)} KiB`);
  const reader = response.body?.getReader?.();
  if (!reader) {
    const text = await response.text();
    if (text.length > maxBytes) throw tooLarge();
    return text;
  }
  const chunks: Uint8Array[] = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.byteLength;
    if (size > maxBytes) {
      void reader.cancel().catch(() => undefined);
      throw tooLarge();
    }
    chunks.push(value);
  }
  const bytes = new Uint8Array(size);
  let offset = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, offset);
    offset += chunk.byteLength;
  }
  return new TextDecoder().decode(bytes);
}

async function fetchReleaseManifest(url: string, settings: UpdateSettings): Promise<unknown> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), RELEASE_MANIFEST_TIMEOUT_MS);
  try {
    const response = await fetch(url, { headers: { Accept: 'application/json' }, credentials: 'omit', cache: 'no-store', signal: controller.signal });
    // A redirect may only lead to another trusted HTTPS address; nothing from elsewhere is read.
    if (response.redirected && !isTrustedUpdateUrl(response.url, settings)) throw new Error(`redirected to an untrusted address '${response.url}'`);
    if (!response.ok) throw new Error(`HTTP ${response.status} ${response.statusText}`);
    return JSON.parse(await readBoundedText(response, MAX_RELEASE_MANIFEST_BYTES));
  } catch (error) {
    const message = controller.signal.aborted ? `no answer within ${RELEASE_MANIFEST_TIMEOUT_MS / 1000} seconds` : getErrorMessage(error);
    throw new Error(`Failed to fetch release manifest from S3 (${url}): ${message}`);
  } finally {
    clearTimeout(timer);
  }
}

export async function resolveInstallerUrl(packageType: string, expectedVersion?: string, settings: UpdateSettings = UPDATE_SETTINGS): Promise<string> {
  const manifestUrl = releaseManifestUrl(settings);
  if (!isTrustedUpdateUrl(manifestUrl, settings)) {
    throw new Error(`Configured release manifest URL '${manifestUrl}' is invalid or not a trusted HTTPS endpoint.`);
  }
  // Preview mode sends nothing outside the page: the manifest comes from the sample data.
  const manifest = isInAppWindow()
    ? await fetchReleaseManifest(manifestUrl, settings)
    : previewReleaseManifest(settings.installerBaseAddress, expectedVersion ?? PREVIEW_UPDATE_VERSION);
  const version = child(manifest, 'version');
  if (manifest === null || typeof manifest !== 'object' || Array.isArray(manifest) || typeof version !== 'string' || version === '') {
    throw new Error('Invalid release manifest received from S3: missing version');
  }
  if (expectedVersion && expectedVersion !== version) {
    console.warn(`S3 release manifest version (${version}) differs from expected update version (${expectedVersion})`);
  }
  const entry = pickInstallerEntry(manifest, packageType);
  if (!entry || typeof entry.url !== 'string' || entry.url === '') {
    throw new Error(`No public installer available in S3 release manifest for package type '${packageType}' (release v${version}).`);
  }
  const url = entry.url.trim();
  if (!isTrustedUpdateUrl(url, settings)) throw new Error(`Resolved installer URL failed security validation: '${url}'`);
  return url;
}

export function buildFallbackInstallerUrl(packageType: string, version: string, settings: UpdateSettings = UPDATE_SETTINGS): string {
  const v = version.replace(/^v/, '');
  const tag = `v${v}`;
  const files: Record<string, string> = {
    deb: `linux/Marrowquill_${v}_amd64.deb`,
    appimage: `linux/Marrowquill_${v}_amd64.AppImage`,
    macos: `macos/Marrowquill_${v}_universal.dmg`,
    msi: `windows/Marrowquill_${v}_x64_en-US.msi`,
    nsis: `windows/Marrowquill_${v}_x64-setup.exe`,
  };
  const platform = platformFromUserAgent();
  const file = files[packageType] ?? (platform === 'mac' ? files.macos : platform === 'win' ? files.nsis : files.deb);
  return `${settings.installerBaseAddress.replace(/\/+$/, '')}/marrowquill/releases/${tag}/${file}`;
}

// ---- Installation ----

async function installerAddress(update: AvailableUpdate, settings: UpdateSettings): Promise<string> {
  let address: string;
  try {
    address = await resolveInstallerUrl(update.packageType, update.version, settings);
  } catch (error) {
    console.warn('Failed to dynamically resolve S3 installer URL, constructing direct fallback:', error);
    address = buildFallbackInstallerUrl(update.packageType, update.version, settings);
  }
  if (!isTrustedUpdateUrl(address, settings)) address = update.downloadUrl || releaseManifestUrl(settings);
  if (!isTrustedUpdateUrl(address, settings)) throw new Error(`Unable to resolve valid release download URL for package type '${update.packageType}'`);
  return address;
}

function progressReporter(onProgress: (percent: number) => void): (event: DownloadEvent) => void {
  let downloaded = 0;
  let total = 0;
  return (event) => {
    if (event.event === 'Started') {
      const length = event.data?.contentLength;
      total = typeof length === 'number' && Number.isFinite(length) && length > 0 ? length : 0;
    } else if (event.event === 'Progress') {
      const chunk = event.data?.chunkLength;
      if (typeof chunk === 'number' && Number.isFinite(chunk) && chunk > 0) downloaded += chunk;
      if (total > 0) onProgress(Math.min(100, Math.round((downloaded / total) * 100)));
    } else if (event.event === 'Finished') {
      onProgress(100);
    }
  };
}

async function installInApp(onProgress: (percent: number) => void): Promise<void> {
  if (!isInAppWindow()) {
    onProgress(50);
    const hold = previewUpdateOffer()?.hold;
    if (hold) await hold;
    onProgress(100);
    return;
  }
  if (!pendingHandle) {
    const handle = await updaterCheck();
    if (!handle) throw new Error('No signed update handle available for installation');
    pendingHandle = handle;
  }
  await pendingHandle.downloadAndInstall(progressReporter(onProgress));
}

export async function installUpdate(
  update: AvailableUpdate,
  onProgress: (percent: number) => void = () => undefined,
  settings: UpdateSettings = UPDATE_SETTINGS,
): Promise<InstallResult> {
  if (installationRunning) return { success: false, readyToRestart: false, error: INSTALL_IN_PROGRESS };
  installationRunning = true;
  try {
    if (!update.supportsInAppUpdate) {
      await openExternalUrl(await installerAddress(update, settings));
      return { success: true, readyToRestart: false };
    }
    await installInApp(onProgress);
    return { success: true, readyToRestart: true };
  } catch (error) {
    const message = getErrorMessage(error);
    console.error('Update installation failed:', message);
    return { success: false, readyToRestart: false, error: message };
  } finally {
    installationRunning = false;
  }
}
