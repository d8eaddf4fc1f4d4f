/**
 * Preview-mode answers of the update flow. Outside the application window no updater exists, so
 * a check finds nothing, unless a sample update is offered through `window.__MARROWQUILL_PREVIEW_UPDATE__`
 * (set by the browser tests before the page loads, to show the update dialog and its progress).
 */
import { APP_VERSION } from '../../version';

export interface PreviewUpdateOffer {
  packageType: 'deb' | 'appimage' | string;
  version?: string;
  body?: string;
  /** While set, a preview installation stays at 50 % until the promise settles. */
  hold?: Promise<unknown>;
}

declare global {
  interface Window {
    __MARROWQUILL_PREVIEW_UPDATE__?: PreviewUpdateOffer;
  }
}

export const PREVIEW_UPDATE_VERSION = '0.2.0';

export const PREVIEW_RELEASE_NOTES = [
  'Faster first sync of large projects.',
  'Conflict copies are listed beside the file in the explorer.',
  'Fixes a tray status that stayed on "syncing" after a lost connection.',
].join('\n');

export function previewUpdateOffer(): PreviewUpdateOffer | undefined {
  if (typeof window === 'undefined') return undefined;
  const offer = window.__MARROWQUILL_PREVIEW_UPDATE__;
  return offer && typeof offer === 'object' && typeof offer.packageType === 'string' ? offer : undefined;
}

export function previewAvailableUpdate(offer: PreviewUpdateOffer) {
  return {
    version: offer.version ?? PREVIEW_UPDATE_VERSION,
    currentVersion: APP_VERSION,
    date: '2027-01-12T09:00:00Z',
    body: offer.body ?? PREVIEW_RELEASE_NOTES,
    supportsInAppUpdate: offer.packageType === 'appimage',
    packageType: offer.packageType,
  };
}

/** The release manifest as preview mode answers it, without any request. */
export function previewReleaseManifest(installerBase: string, version: string) {
  const base = installerBase.replace(/\/+$/, '');
  const folder = `${base}/marrowquill/releases/v${version}`;
  return {
    version,
    downloads: {
      linux: {
        deb: { url: `${folder}/linux/Marrowquill_${version}_amd64.deb` },
        appImage: { url: `${folder}/linux/Marrowquill_${version}_amd64.AppImage` },
      },
    },
  };
}
