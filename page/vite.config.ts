import { availableParallelism } from 'node:os';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

export default defineConfig({
  plugins: [react(), tailwindcss()],
  base: '/',
  // Scripts in plain ASCII, every other character as an escape: WebKit keeps an ASCII script as
  // the very bytes it was served in, while one other character has it keep a second copy of the
  // whole script in two bytes a character (the first screen's chunk: some 0.8 MiB more).
  esbuild: { charset: 'ascii' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The page is embedded whole in the executable (every file of dist/, see
    // desktop/tools/embed_assets). The main script holds what the first screen needs; each
    // further view is a chunk of its own (views/PlaceholderViews), fetched when it is about to
    // be shown, and the event module when it is first needed. The stylesheet stays one file.
    chunkSizeWarningLimit: 2000,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
  // The test runner starts the dev server's machinery, which looks "localhost" up; a machine
  // without an /etc/hosts entry for it (a fresh minimal root) cannot. The loopback address
  // needs no lookup.
  server: { host: '127.0.0.1' },
  test: {
    environment: 'happy-dom',
    globals: true,
    setupFiles: ['src/test/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}'],
    css: false,
    pool: 'threads',
    isolate: false,
    // One worker per core: the test runner's own thread mostly waits (the default leaves a
    // core to it, which on a two-core machine halves the workers).
    maxWorkers: availableParallelism(),
    // Deadlines only bound a failure: a loaded machine must pass too.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
