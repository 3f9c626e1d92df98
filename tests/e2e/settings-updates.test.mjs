// The updates page against the desktop's own feed updater: a feed, releases and signatures served over
// HTTPS on 127.0.0.1, signed with a key made here in the signature-file format the program checks. The
// harness installs over a scratch file instead of itself and records the relaunch it is asked for.
// Run: node --test tests/e2e/settings-updates.test.mjs (needs the harness built in build/default and the page in dist/)
import assert from 'node:assert/strict';
import { createHash, generateKeyPairSync, randomBytes, sign } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, repo, startPeersWith, startTlsServer } from './peers.mjs';

const artefacts = join(repo, 'build/e2e');
const PLATFORM = process.arch === 'arm64' ? 'linux-aarch64' : 'linux-x86_64';
const OLD_PROGRAM = 'old program';

// An Ed25519 key with an 8-byte id; a signature covers the BLAKE2b-512 hash of the file, and a second one
// the first signature followed by the trusted comment.
function makeSigner() {
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  const id = randomBytes(8);
  const raw = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
  return {
    keyLine: Buffer.concat([Buffer.from('Ed'), id, raw]).toString('base64'),
    sign(data, trusted = 'file:quenrift') {
      const signature = sign(null, createHash('blake2b512').update(data).digest(), privateKey);
      const global = sign(null, Buffer.concat([signature, Buffer.from(trusted)]), privateKey);
      const line = Buffer.concat([Buffer.from('ED'), id, signature]).toString('base64');
      return `untrusted comment: signature\n${line}\ntrusted comment: ${trusted}\n${global.toString('base64')}\n`;
    },
  };
}

const signer = makeSigner();
const stranger = makeSigner();
// What the feed offers; each test sets it before it checks.
let offered = { version: '0.1.0', release: Buffer.from('x'), signature: signer.sign(Buffer.from('x')) };

let server;
let peers;
let target;
let browser;
let context;
let page;

before(async () => {
  mkdirSync(artefacts, { recursive: true });
  peers = await startPeersWith({
    async beforeHarness({ dir, mailDir }) {
      server = await startTlsServer(mailDir, (request) => {
        if (request.url === '/updates/latest.json') {
          return {
            body: JSON.stringify({
              version: offered.version,
              notes: 'Faster search.',
              pub_date: '2026-12-01T00:00:00Z',
              platforms: {
                [PLATFORM]: { url: `https://127.0.0.1:${server.port}/quenrift-${offered.version}`, signature: offered.signature },
              },
            }),
          };
        }
        if (request.url === `/quenrift-${offered.version}`) return { type: 'application/octet-stream', body: offered.release };
        return { status: 404, body: '"not found"' };
      });
      target = join(dir, 'quenrift');
      writeFileSync(target, OLD_PROGRAM);
      return [
        '--update-feed', `https://127.0.0.1:${server.port}/updates/latest.json`,
        '--update-key', signer.keyLine,
        '--install-target', target,
      ];
    },
  });
  browser = await launchBrowser();
  context = await browser.newContext({ locale: 'en-US', colorScheme: 'light', viewport: { width: 980, height: 760 } });
  await context.addInitScript(() => {
    if (!localStorage.getItem('quenrift.appearance'))
      localStorage.setItem('quenrift.appearance', JSON.stringify({ theme: 'system', transparency: 0, showAvatars: true }));
  });
  page = await context.newPage();
  await page.goto(peers.pageUrl('&window=settings'));
  await page.getByRole('button', { name: 'Updates' }).click();
});

after(async () => {
  await context?.close();
  await browser?.close();
  await peers?.stop();
  await server?.close();
});

const status = () => page.locator('.update-status');
const restart = () => page.getByRole('button', { name: 'Restart to update' });
const relaunches = async () => (await peers.testState('opened')).relaunches;
const downloads = () => server.requests.filter((request) => request.url.startsWith('/quenrift-')).length;

async function checkAgain() {
  await page.getByRole('button', { name: 'Check for updates' }).click();
  await page.waitForFunction(() => !document.querySelector('.update-status')?.textContent?.includes('Checking'));
}

function offer(version, release, signature) {
  offered = { version, release: Buffer.from(release), signature };
}

describe('updates page', () => {
  test('a feed with no later version is "up to date" and offers nothing to install', async () => {
    await page.waitForFunction(() => !document.querySelector('.update-status')?.textContent?.includes('Checking'));
    assert.equal(await status().textContent(), 'Quenrift is up to date.');
    assert.equal(await page.locator('.update-installed').textContent(), 'Installed version 0.1.0');
    assert.equal(await restart().count(), 0);
    assert.deepEqual(server.requests.map((request) => request.url), ['/updates/latest.json']);
  });

  test('a release that fails its signature check is "failed" and installs nothing', async () => {
    const release = 'new program 0.2.0';
    const cases = [
      { name: 'bytes changed after signing', served: `${release}!`, signature: signer.sign(Buffer.from(release)) },
      { name: 'signed with another key', served: release, signature: stranger.sign(Buffer.from(release)) },
      { name: 'trusted comment altered', served: release, signature: signer.sign(Buffer.from(release)).replace('file:quenrift', 'file:other') },
    ];
    for (const row of cases) {
      offer('0.2.0', row.served, row.signature);
      await checkAgain();
      assert.equal(await status().textContent(), 'Version 0.2.0 is available.', row.name);
      const fetched = downloads();
      await restart().click();
      await page.locator('.update-status', { hasText: 'The update could not be installed.' }).waitFor();
      assert.equal(downloads(), fetched + 1, `${row.name}: the release was downloaded`);
      assert.equal(readFileSync(target, 'utf8'), OLD_PROGRAM, `${row.name}: nothing was installed`);
      assert.equal(await restart().count(), 0, `${row.name}: the failed update is forgotten`);
      assert.equal(await relaunches(), 0, `${row.name}: no relaunch`);
    }
    await page.screenshot({ path: join(artefacts, 'settings-update-failed.png') });
  });

  test('a signed later release is found, installed over the program, and the program relaunched', async () => {
    const release = Buffer.concat([Buffer.from('new program 0.3.0\0'), randomBytes(4096)]);
    offer('0.3.0', release, signer.sign(release));
    await checkAgain();
    assert.equal(await status().textContent(), 'Version 0.3.0 is available.');
    await page.screenshot({ path: join(artefacts, 'settings-update-ready.png') });

    await restart().click();
    const limit = Date.now() + 30_000;
    while ((await relaunches()) === 0 && Date.now() < limit) await new Promise((resolve) => setTimeout(resolve, 50));
    assert.equal(await relaunches(), 1);
    assert.ok(readFileSync(target).equals(release), 'the verified bytes replaced the program');
  });
});
