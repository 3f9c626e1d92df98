// A release feed for the desktop's updater: the feed document, releases and their signatures served over
// HTTPS on 127.0.0.1, signed with keys made here in the signature-file format the program checks.
import { createHash, generateKeyPairSync, randomBytes, sign } from 'node:crypto';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startPeersWith, startTlsServer } from './peers.mjs';

export const PLATFORM = process.arch === 'arm64' ? 'linux-aarch64' : 'linux-x86_64';
export const FEED_PATH = '/updates/latest.json';
/** What the scratch file the harness installs over holds before an install. */
export const OLD_PROGRAM = 'old program';

// An Ed25519 key with an 8-byte id; a signature covers the BLAKE2b-512 hash of the file, and a second one
// the first signature followed by the trusted comment, which names the release's file (as the feed below
// serves it) and version.
/** The file a release is published as: the program, its version and the system it runs on. */
export function releaseFile(version, platform = PLATFORM) {
  return `quenrift-${version}-${platform}`;
}

export function makeSigner() {
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  const id = randomBytes(8);
  const raw = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
  return {
    keyLine: Buffer.concat([Buffer.from('Ed'), id, raw]).toString('base64'),
    sign(data, version, trusted = `timestamp:1765432100\tfile:${releaseFile(version)}\tversion:${version}`) {
      const signature = sign(null, createHash('blake2b512').update(data).digest(), privateKey);
      const global = sign(null, Buffer.concat([signature, Buffer.from(trusted)]), privateKey);
      const line = Buffer.concat([Buffer.from('ED'), id, signature]).toString('base64');
      return `untrusted comment: signature\n${line}\ntrusted comment: ${trusted}\n${global.toString('base64')}\n`;
    },
  };
}

/**
 * The feed on 127.0.0.1 with the test PKI's certificate. It offers one release at a time: `offer(version,
 * release, signature, file)` changes it (release as text or bytes; `file`, the name it is served under,
 * defaults to this system's release file). Every request is in `requests`.
 */
export async function startUpdateFeed(pkiDir, { version, release, signature, file }) {
  let offered = { version, release: Buffer.from(release), signature, file: file ?? releaseFile(version) };
  const server = await startTlsServer(pkiDir, (request) => {
    if (request.url === FEED_PATH) {
      return {
        body: JSON.stringify({
          version: offered.version,
          notes: 'Faster search.',
          pub_date: '2026-12-01T00:00:00Z',
          platforms: {
            [PLATFORM]: { url: `https://127.0.0.1:${server.port}/${offered.file}`, signature: offered.signature },
          },
        }),
      };
    }
    if (request.url === `/${offered.file}`) return { type: 'application/octet-stream', body: offered.release };
    return { status: 404, body: '"not found"' };
  });
  return {
    url: `https://127.0.0.1:${server.port}${FEED_PATH}`,
    requests: server.requests,
    offer(nextVersion, nextRelease, nextSignature, nextFile = releaseFile(nextVersion)) {
      offered = { version: nextVersion, release: Buffer.from(nextRelease), signature: nextSignature, file: nextFile };
    },
    /** How many times the feed document was fetched. */
    checks: () => server.requests.filter((request) => request.url === FEED_PATH).length,
    /** How many times a release was fetched. */
    downloads: () => server.requests.filter((request) => request.url.startsWith('/quenrift-')).length,
    close: () => server.close(),
  };
}

/**
 * The peers with a harness that checks a feed of its own (started with `offer`, as startUpdateFeed takes
 * it), trusts `signer`'s key and installs over a scratch file, `target`, instead of itself.
 */
export async function startPeersWithFeed(signer, offer) {
  let feed;
  let target;
  const peers = await startPeersWith({
    async beforeHarness({ dir, mailDir }) {
      feed = await startUpdateFeed(mailDir, offer);
      target = join(dir, 'quenrift');
      writeFileSync(target, OLD_PROGRAM);
      return ['--update-feed', feed.url, '--update-key', signer.keyLine, '--install-target', target];
    },
  });
  return { peers, feed, target };
}
