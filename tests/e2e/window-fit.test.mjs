// The mail window makes room for the reader: opening a message in a narrow window grows it through the
// desktop's window facilities and keeps it inside the work area; opening another message while one is
// open leaves the window alone; widening a column while a message is open fits it again. The harness
// models the window (1440 x 900 work area, a 37 px title bar) and tells its geometry on /__test/geometry.
// Run: node --test tests/e2e/   (needs the harness built in build/default and the page in dist/)
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { launchBrowser, repo, saveAlice, startPeers } from './peers.mjs';

const artefacts = join(repo, 'build/e2e');
const mail = [
  { from: 'Ann Smith <ann@example.test>', subject: 'Quarterly report', date: 'Fri, 13 Mar 2026 09:00:00 +0000', body: 'The numbers are in.' },
  { from: 'Bob <bob@example.test>', subject: 'Lunch on Friday', date: 'Sun, 15 Mar 2026 08:00:00 +0000', body: 'See you at noon.' },
];

let peers;
let browser;

before(async () => {
  mkdirSync(artefacts, { recursive: true });
  peers = await startPeers(mail);
  await saveAlice(peers);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await peers?.stop();
});

const GEOMETRY = ['innerSize', 'outerSize', 'outerPosition', 'scaleFactor', 'isMaximized', 'isFullscreen', 'currentMonitor', 'setSize', 'setPosition'].map(
  (name) => `window.${name}`,
);

const geometry = () => peers.testState('geometry?window=main');

async function setGeometry(change) {
  const response = await fetch(`${peers.origin}/__test/geometry?window=main`, {
    method: 'POST',
    headers: { 'X-Quenrift-Token': peers.token, 'Content-Type': 'application/json' },
    body: JSON.stringify(change),
  });
  assert.equal(response.status, 200, JSON.stringify(await response.clone().json()));
  return response.json();
}

async function waitForGeometry(accept, what) {
  let last;
  for (let i = 0; i < 100; i++) {
    last = await geometry();
    if (accept(last)) return last;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.fail(`${what}; the window is ${JSON.stringify(last)}`);
}

test('opening a message grows a narrow window once and keeps it in the work area', async () => {
  // Narrow, and far enough right that growing pushes it past the work area's right edge.
  await setGeometry({ width: 900, height: 700, x: 300, y: 50 });

  const context = await browser.newContext({ locale: 'en-US', timezoneId: 'Europe/Amsterdam', viewport: { width: 1200, height: 700 } });
  const page = await context.newPage();
  const windowRequests = [];
  page.on('request', (request) => {
    const match = /\/__quenrift\/facility\/(window\.[A-Za-z]+)$/.exec(request.url());
    if (match && GEOMETRY.includes(match[1])) windowRequests.push(match[1]);
  });
  await page.goto(peers.pageUrl());
  await page.locator('.message-row', { hasText: 'Lunch on Friday' }).waitFor();
  assert.deepEqual(windowRequests, [], 'no fitting before a message is open');

  // Rail 72 + folders 208 + list 340 + reader 720 = 1340; 300 + 1340 passes 1440, so it moves to 100.
  await page.locator('.message-row', { hasText: 'Lunch on Friday' }).click();
  const grown = await waitForGeometry((g) => g.moves === 1, 'the window was not grown and moved');
  assert.deepEqual(grown.innerSize, { width: 1340, height: 700 });
  assert.deepEqual(grown.outerSize, { width: 1340, height: 737 });
  assert.deepEqual(grown.outerPosition, { x: 100, y: 50 });
  assert.equal(grown.resizes, 1);
  await page.locator('.reader-subject', { hasText: 'Lunch on Friday' }).waitFor();

  // The user narrows the window again; opening another message while one is open does not fit it.
  await setGeometry({ width: 900, height: 700 });
  windowRequests.length = 0;
  const read = page.waitForResponse((response) => response.url().endsWith('/__quenrift/invoke/read_message'));
  await page.locator('.message-row', { hasText: 'Quarterly report' }).click();
  assert.equal((await read).status(), 200);
  await page.locator('.reader-subject', { hasText: 'Quarterly report' }).waitFor();
  await page.waitForTimeout(300);
  assert.deepEqual(windowRequests, [], 'the window was measured again');
  const kept = await geometry();
  assert.deepEqual(kept.innerSize, { width: 900, height: 700 });
  assert.equal(kept.resizes, 1);

  // A wider list column while the message is open: 1340 + 8 = 1348, still inside the work area.
  await page.getByRole('separator', { name: 'Resize the message list' }).press('ArrowRight');
  // The fit resizes first and then moves: wait for both.
  const widened = await waitForGeometry((g) => g.resizes === 2 && g.moves === 2, 'a wider column did not fit the window');
  assert.deepEqual(widened.innerSize, { width: 1348, height: 700 });
  assert.deepEqual(widened.outerPosition, { x: 92, y: 50 });
  await page.screenshot({ path: join(artefacts, 'window-fit.png') });
  await context.close();
});

test('a maximised window is never resized; scale factor 2 is measured in physical pixels', async () => {
  await setGeometry({ width: 900, height: 700, x: 0, y: 0, maximized: true, scaleFactor: 1 });
  const context = await browser.newContext({ locale: 'en-US', timezoneId: 'Europe/Amsterdam', viewport: { width: 1200, height: 700 } });
  const page = await context.newPage();
  await page.goto(peers.pageUrl());
  const resizesBefore = (await geometry()).resizes;
  const asked = page.waitForResponse((response) => response.url().endsWith('/__quenrift/facility/window.currentMonitor'));
  await page.locator('.message-row', { hasText: 'Lunch on Friday' }).click();
  await asked;
  await page.locator('.reader-subject', { hasText: 'Lunch on Friday' }).waitFor();
  await page.waitForTimeout(300);
  const before = await geometry();
  assert.deepEqual(before.innerSize, { width: 900, height: 700 });
  assert.equal(before.resizes, resizesBefore);

  // Back to the list (choosing the folder closes the message), no longer maximised, on a 2x screen.
  await setGeometry({ maximized: false, scaleFactor: 2 });
  await page.locator('.folder-button', { hasText: 'All inboxes' }).click();
  await page.locator('.reader-subject').waitFor({ state: 'detached' });
  await page.locator('.message-row', { hasText: 'Lunch on Friday' }).click();
  const grown = await waitForGeometry((g) => g.resizes > before.resizes, 'the window was not grown');
  assert.equal(grown.scaleFactor, 2);
  assert.deepEqual(grown.innerSize, { width: 2680, height: 1400 }, 'logical 1340 x 700 at scale 2');
  await context.close();
});

test('the geometry endpoint wants the token and sound values', async () => {
  const post = (headers, body) =>
    fetch(`${peers.origin}/__test/geometry?window=main`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', ...headers },
      body: JSON.stringify(body),
    });
  assert.equal((await post({}, { width: 800, height: 600 })).status, 403);
  const token = { 'X-Quenrift-Token': peers.token };
  for (const body of [{ width: 0, height: 600 }, { width: 800 }, { x: 1.5, y: 0 }, { scaleFactor: 0 }, { maximized: 'yes' }]) {
    assert.equal((await post(token, body)).status, 400, JSON.stringify(body));
  }
  const unknown = await fetch(`${peers.origin}/__test/geometry?window=compose-7`, { headers: token });
  assert.equal(unknown.status, 404);
});
