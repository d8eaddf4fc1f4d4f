/** The page's own version; shown before the backend has answered and in the status bar. */
export const APP_VERSION = '0.1.17';

/** Where a package-manager installation finds its releases; also the preview answer. */
export const RELEASE_PAGE_URL = 'https://pellumbra.dev/marrowquill/releases/latest';
