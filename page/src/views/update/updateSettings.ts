import { RELEASE_PAGE_URL } from '../../version';

/** Where releases are published and which hosts the page trusts to serve them (build-time values). */
export interface UpdateSettings {
  /** The maker's latest-release page; asked for JSON it answers the release manifest. Blank: use the fallback. */
  releaseAddress: string;
  /** The release manifest in the maker's object storage. */
  fallbackReleaseManifest: string;
  /** Where the installers lie in the maker's object storage. */
  installerBaseAddress: string;
  /** The object-storage host in its regional and its global form (exact matches only). */
  objectStorageHosts: readonly string[];
  /** The product's own domain; every subdomain is trusted too. */
  productDomain: string;
  /** The maker's web domain; every subdomain is trusted too. */
  makerDomain: string;
}

const OBJECT_STORAGE = 'https://pellumbra-releases.s3.eu-central-1.amazonaws.com';

export const UPDATE_SETTINGS: UpdateSettings = {
  releaseAddress: RELEASE_PAGE_URL,
  fallbackReleaseManifest: `${OBJECT_STORAGE}/marrowquill/releases/latest.json`,
  installerBaseAddress: `${OBJECT_STORAGE}/`,
  objectStorageHosts: ['pellumbra-releases.s3.eu-central-1.amazonaws.com', 'pellumbra-releases.s3.amazonaws.com'],
  productDomain: 'marrowquill.app',
  makerDomain: 'pellumbra.dev',
};

/** A release manifest is a few hundred bytes; anything far larger is not one. */
export const MAX_RELEASE_MANIFEST_BYTES = 256 * 1024;

/** A manifest request that has not answered by then counts as unreachable. */
export const RELEASE_MANIFEST_TIMEOUT_MS = 20_000;
