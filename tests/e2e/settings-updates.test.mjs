// The updates page against the desktop's own feed updater: a feed, releases and signatures served over
// HTTPS on 127.0.0.1, signed with a key made here in the signature-file format the program checks. The
// harness installs over a scratch file instead of itself and records the relaunch it is asked for.
// Run: node --test tests/e2e/settings-updates.test.mjs (needs the harness built in build/default and the page in dist/)
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { keepPagesOpaque, launchBrowser, repo, until } from './peers.mjs';
import { makeSigner, OLD_PROGRAM, PLATFORM, releaseFile, startPeersWithFeed } from './update-feed.mjs';

const OTHER_PLATFORM = PLATFORM === 'linux-x86_64' ? 'linux-aarch64' : 'linux-x86_64';

const artefacts = join(repo, 'build/e2e');

const signer = makeSigner();
const stranger = makeSigner();

let server;
let peers;
let target;
let browser;
let context;
let page;

before(async () => {
  mkdirSync(artefacts, { recursive: true });
  // Until a test offers more, the feed offers the version the harness reports as its own.
  ({ peers, feed: server, target } = await startPeersWithFeed(signer, { version: '0.1.0', release: 'x', signature: signer.sign(Buffer.from('x'), '0.1.0') }));
  browser = await launchBrowser();
  context = await browser.newContext({ locale: 'en-US', colorScheme: 'light', viewport: { width: 980, height: 760 } });
  await keepPagesOpaque(context);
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
const downloads = () => server.downloads();

async function checkAgain() {
  await page.getByRole('button', { name: 'Check for updates' }).click();
  await page.waitForFunction(() => !document.querySelector('.update-status')?.textContent?.includes('Checking'));
}

const offer = (version, release, signature, file) => server.offer(version, release, signature, file);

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
      { name: 'bytes changed after signing', version: '0.2.0', served: `${release}!`, signature: signer.sign(Buffer.from(release), '0.2.0') },
      { name: 'signed with another key', version: '0.2.0', served: release, signature: stranger.sign(Buffer.from(release), '0.2.0') },
      {
        name: 'trusted comment altered', version: '0.2.0', served: release,
        signature: signer.sign(Buffer.from(release), '0.2.0').replace('file:quenrift', 'file:other'),
      },
      // The feed is not signed: an old release, correctly signed for what it is, offered as a new version.
      { name: 'an old release offered as newer', version: '9.9.9', served: release, signature: signer.sign(Buffer.from(release), '0.0.9') },
      // A correctly signed release for another machine, offered under this machine's entry of the feed.
      {
        name: 'a release for another machine', version: '0.2.0', served: release, file: releaseFile('0.2.0', OTHER_PLATFORM),
        signature: signer.sign(Buffer.from(release), '0.2.0', `file:${releaseFile('0.2.0', OTHER_PLATFORM)} version:0.2.0`),
      },
    ];
    for (const row of cases) {
      offer(row.version, row.served, row.signature, row.file);
      await checkAgain();
      assert.equal(await status().textContent(), `Version ${row.version} is available.`, row.name);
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
    offer('0.3.0', release, signer.sign(release, '0.3.0'));
    await checkAgain();
    assert.equal(await status().textContent(), 'Version 0.3.0 is available.');
    await page.screenshot({ path: join(artefacts, 'settings-update-ready.png') });

    await restart().click();
    await until(async () => (await relaunches()) > 0, 'the relaunch');
    assert.equal(await relaunches(), 1);
    assert.ok(readFileSync(target).equals(release), 'the verified bytes replaced the program');
  });
});
