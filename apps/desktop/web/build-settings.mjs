// Settings fixed when the page is built, read from the environment of the build.
// QUENRIFT_FAVICON_HOST: the host name of the service that answers sender and account icons
// (https://<host>/s2/favicons?domain=...). The native build takes the same setting (CMake cache entry of
// the same name) and accepts account icons only from that host.
export const DEFAULT_FAVICON_HOST = 'www.google.com';

const HOST = /^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)*(:[0-9]{1,5})?$/;

export function faviconHost(env = process.env) {
  const host = (env.QUENRIFT_FAVICON_HOST ?? '').trim().toLowerCase() || DEFAULT_FAVICON_HOST;
  if (!HOST.test(host)) throw new Error(`QUENRIFT_FAVICON_HOST is not a host name: ${host}`);
  return host;
}
