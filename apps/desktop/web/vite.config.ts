import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { faviconHost } from './build-settings.mjs';
import { nativeTextsDocument } from './src/i18n/native.ts';
import { mailFrame } from './mail-frame.mjs';

const define = { __QUENRIFT_FAVICON_HOST__: JSON.stringify(faviconHost()) };

// The page is served by the shells under a content-security policy that forbids inline script,
// so the build must not inline any script (the module preload polyfill would be one).
// The shell's own texts (window titles, menu bar) in every language, beside the page: the shell reads them
// from the bundle, so that it speaks the page's language with the page's words.
const nativeTexts = {
  name: 'quenrift-native-texts',
  generateBundle(this: { emitFile(file: { type: 'asset'; fileName: string; source: string }): string }) {
    this.emitFile({ type: 'asset', fileName: 'native-texts.json', source: nativeTextsDocument() });
  },
};

export default defineConfig({
  plugins: [react(), nativeTexts, mailFrame({ define })],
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
    // Every time limit is a guard against a hang, far above any honest run, also on a machine busy many
    // times over; a slow test is never a failed one. (Vitest's own limit on a worker's start, which takes in
    // the test environment's set-up, is raised to the same by scripts/vitest-start-limit.mjs.)
    testTimeout: 600_000,
    hookTimeout: 600_000,
    teardownTimeout: 600_000,
  },
});
