import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { faviconHost } from './build-settings.mjs';
import { mailFrame } from './mail-frame.mjs';

const define = { __QUENRIFT_FAVICON_HOST__: JSON.stringify(faviconHost()) };

// The page is served by the shells under a content-security policy that forbids inline script,
// so the build must not inline any script (the module preload polyfill would be one).
export default defineConfig({
  plugins: [react(), mailFrame({ define })],
  define,
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    cssCodeSplit: false,
  },
  test: {
    include: ['src/**/*.test.{ts,tsx}'],
    environment: 'node',
    env: { TZ: 'Europe/Amsterdam' },
  },
});
