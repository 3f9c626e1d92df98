// The mail window's update banner against the desktop's own feed updater: the silent check at start, Later,
// the menu's check, the install with its relaunch, a tampered release; and a build without a feed. The feed
// and its releases are served over HTTPS on 127.0.0.1; the harness installs over a scratch file instead of
// itself and records the relaunch it is asked for.
// Run: node --test tests/e2e/mail-updates.test.mjs (needs the harness built in build/default and the page in dist/)
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, repo, startPeersWith, until } from './peers.mjs';
import { makeSigner, OLD_PROGRAM, startPeersWithFeed } from './update-feed.mjs';

const artefacts = join(repo, 'build/e2e');
// Mid-afternoon in Amsterdam; the next local midnight is an hour before midnight UTC.
const NOW = new Date('2026-12-14T14:30:00Z');
const NEXT_MIDNIGHT = Date.parse('2026-12-14T23:00:00Z');

const banner = (page) => page.locator('.update-banner');
const bannerText = (page) => page.locator('.update-banner .update-banner-text');
const updateCalls = (page) => {
  const seen = [];
  page.on('request', (request) => {
    const path = new URL(request.url()).pathname;
    if (path === '/__quenrift/invoke/app_distribution' || path === '/__quenrift/facility/updater.check') seen.push(path);
  });
  return seen;
};

async function openMail(browser, peers) {
  const context = await browser.newContext({
    locale: 'en-US', timezoneId: 'Europe/Amsterdam', colorScheme: 'light', viewport: { width: 1100, height: 700 },
  });
  await context.clock.setFixedTime(NOW);
  const page = await context.newPage();
  const calls = updateCalls(page);
  await page.goto(peers.pageUrl());
  await page.locator('.mail-shell').waitFor();
  return { context, page, calls };
}

describe('mail window with a signed release feed', () => {
  const signer = makeSigner();
  const release = Buffer.concat([Buffer.from('new program 0.2.0\0'), randomBytes(4096)]);
  let feed;
  let peers;
  let target;
  let browser;
  let context;
  let page;
  let calls;

  before(async () => {
    mkdirSync(artefacts, { recursive: true });
    ({ peers, feed, target } = await startPeersWithFeed(signer, { version: '0.2.0', release, signature: signer.sign(release, '0.2.0') }));
    browser = await launchBrowser();
    ({ context, page, calls } = await openMail(browser, peers));
  });

  after(async () => {
    await context?.close();
    await browser?.close();
    await peers?.stop();
    await feed?.close();
  });

  const relaunches = async () => (await peers.testState('opened')).relaunches;

  test('the silent check at start offers the newer release', async () => {
    await bannerText(page).filter({ hasText: 'Quenrift 0.2.0 is ready.' }).waitFor();
    assert.equal(feed.checks(), 1);
    assert.equal(feed.downloads(), 0, 'nothing is downloaded before the user asks');
    assert.ok(await page.getByRole('button', { name: 'Later' }).isEnabled());
    assert.ok(await page.getByRole('button', { name: 'Restart to update' }).isEnabled());
    await page.screenshot({ path: join(artefacts, 'mail-update-banner.png') });
  });

  test('Later hides the offer until the next local midnight: a reload does not check, the menu still does', async () => {
    await page.getByRole('button', { name: 'Later' }).click();
    await banner(page).waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => localStorage.getItem('quenrift.updateLater')), String(NEXT_MIDNIGHT));

    const checked = feed.checks();
    calls.length = 0;
    await page.reload();
    await page.locator('.mail-shell').waitFor();
    assert.equal(await banner(page).count(), 0);

    // A silent check asks as the window starts, before the menu's check can: had the reloaded window made
    // one, its questions would come first in the calls and the feed would have been read twice.
    await peers.menu('check-update');
    await bannerText(page).filter({ hasText: 'Quenrift 0.2.0 is ready.' }).waitFor();
    assert.deepEqual(calls, ['/__quenrift/invoke/app_distribution', '/__quenrift/facility/updater.check'],
      'the reloaded window asked nothing of the updater before the menu did');
    assert.equal(feed.checks(), checked + 1);
  });

  test('a release that fails its signature check shows "failed" and installs nothing', async () => {
    const tampered = Buffer.from('new program 0.3.0');
    feed.offer('0.3.0', Buffer.concat([tampered, Buffer.from('!')]), signer.sign(tampered, '0.3.0'));
    await peers.menu('check-update');
    await bannerText(page).filter({ hasText: 'Quenrift 0.3.0 is ready.' }).waitFor();
    const fetched = feed.downloads();
    await page.getByRole('button', { name: 'Restart to update' }).click();
    await bannerText(page).filter({ hasText: 'The update could not be installed.' }).waitFor();
    assert.equal(feed.downloads(), fetched + 1, 'the release was downloaded');
    assert.equal(readFileSync(target, 'utf8'), OLD_PROGRAM, 'nothing was installed');
    assert.equal(await page.getByRole('button', { name: 'Restart to update' }).count(), 0, 'the failed update is forgotten');
    assert.equal(await relaunches(), 0);
    await page.screenshot({ path: join(artefacts, 'mail-update-failed.png') });
    // The note goes by itself.
    await banner(page).waitFor({ state: 'detached' });
  });

  test('Restart installs the verified release over the program and relaunches it once', async () => {
    feed.offer('0.2.0', release, signer.sign(release, '0.2.0'));
    await peers.menu('check-update');
    await bannerText(page).filter({ hasText: 'Quenrift 0.2.0 is ready.' }).waitFor();
    await page.getByRole('button', { name: 'Restart to update' }).click();
    await until(async () => (await relaunches()) > 0, 'the relaunch');
    assert.equal(await relaunches(), 1);
    assert.ok(readFileSync(target).equals(release), 'the verified bytes replaced the program');
    // A check the window makes after the install answers once the install's own steps are all done.
    const checked = page.waitForResponse((response) => response.url().endsWith('/__quenrift/facility/updater.check'));
    await peers.menu('check-update');
    await checked;
    assert.equal(await relaunches(), 1, 'one relaunch');
  });
});

describe('mail window of a build without a feed', () => {
  let peers;
  let browser;
  let context;
  let page;

  before(async () => {
    peers = await startPeersWith({ harnessArgs: ['--no-update-feed'] });
    browser = await launchBrowser();
  });

  after(async () => {
    await context?.close();
    await browser?.close();
    await peers?.stop();
  });

  test('the silent check shows nothing; the menu check says it could not check, for four seconds', async () => {
    context = await browser.newContext({ locale: 'en-US', viewport: { width: 1100, height: 700 } });
    page = await context.newPage();
    // Every banner the page shows from its start, and when it came and went, in the page's own clock: a
    // busy machine can only make a note stay longer.
    await page.addInitScript(() => {
      const banners = (window.__banners = []);
      new MutationObserver(() => {
        const text = document.querySelector('.update-banner')?.textContent ?? null;
        const last = banners.at(-1);
        if (text !== null && (last === undefined || last.gone !== undefined || last.text !== text)) {
          banners.push({ text, shown: performance.now() });
        } else if (text === null && last !== undefined && last.gone === undefined) {
          last.gone = performance.now();
        }
      }).observe(document, { childList: true, subtree: true, characterData: true });
    });
    const silent = page.waitForResponse((response) => response.url().endsWith('/__quenrift/facility/updater.check'));
    await page.goto(peers.pageUrl());
    assert.equal((await silent).status(), 400, 'the updater refused the silent check');

    // The silent check's failure is handled before the menu's check, which comes after it: a note it
    // showed would be the first banner.
    await peers.menu('check-update');
    await bannerText(page).filter({ hasText: 'Could not check for updates.' }).waitFor();
    await page.screenshot({ path: join(artefacts, 'mail-update-unavailable.png') });
    await banner(page).waitFor({ state: 'detached' });
    const banners = (await page.evaluate(() => window.__banners)).filter((note) => note.text !== 'Checking for updates…');
    assert.deepEqual(banners.map((note) => note.text), ['Could not check for updates.'], 'the silent check showed nothing');
    const { shown, gone } = banners[0];
    assert.ok(gone - shown > 3500, `the note stayed about four seconds, not ${Math.round(gone - shown)} ms`);
  });
});
