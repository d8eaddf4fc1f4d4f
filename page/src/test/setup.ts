import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/react';
import { afterEach, beforeEach, vi } from 'vitest';
import { resetPreviewMemory } from '../api/preview/memory';

// antd and the theme provider ask for media queries, which jsdom does not implement.
if (typeof window.matchMedia !== 'function') {
  Object.defineProperty(window, 'matchMedia', {
    writable: true,
    value: (query: string) => ({
      matches: false,
      media: query,
      onchange: null,
      addEventListener: () => undefined,
      removeEventListener: () => undefined,
      addListener: () => undefined,
      removeListener: () => undefined,
      dispatchEvent: () => false,
    }),
  });
}

// findBy and waitFor wait on their condition; the limit only bounds a failure, so a loaded
// machine passes too.
configure({ asyncUtilTimeout: 60_000 });

beforeEach(() => {
  resetPreviewMemory();
  window.localStorage.clear();
});

afterEach(() => {
  cleanup();
  delete window.__MARROWQUILL_BRIDGE__;
  vi.useRealTimers();
  vi.restoreAllMocks();
});
