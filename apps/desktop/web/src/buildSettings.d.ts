// Values the build writes into the page (vite.config.ts, build-settings.mjs).
declare const __QUENRIFT_FAVICON_HOST__: string;
