// The desktop facilities through the page's own bridge: a notification and a link reach the harness's
// records, and a link of any other scheme than http, https, mailto or tel never leaves the program.
// Run: node --test tests/e2e/   (needs the harness built in build/default and the page in dist/)
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchBrowser, startPeers } from './peers.mjs';

let peers;
let browser;
let page;

before(async () => {
  peers = await startPeers([]);
  browser = await launchBrowser();
  const context = await browser.newContext({ locale: 'en-US', colorScheme: 'light', timezoneId: 'Europe/Amsterdam' });
  page = await context.newPage();
  await page.goto(peers.pageUrl());
  await page.waitForFunction(() => window.__QUENRIFT_IPC__ !== undefined);
});

after(async () => {
  await browser?.close();
  await peers?.stop();
});

test('notifications and links reach the desktop; other schemes are refused', async () => {
  const answers = await page.evaluate(async () => {
    const ipc = window.__QUENRIFT_IPC__;
    const settle = (promise) => promise.then((value) => ({ ok: value }), (error) => ({ error }));
    return {
      notification: await settle(ipc.facility('notification.send', { title: 'New mail', body: '<b>Ann</b> & co' })),
      link: await settle(ipc.facility('opener.openUrl', { url: 'https://example.org/a?b=c' })),
      script: await settle(ipc.facility('opener.openUrl', { url: 'javascript:alert(1)' })),
      unknown: await settle(ipc.facility('clipboard.read')),
    };
  });
  assert.deepEqual(answers.notification, { ok: null });
  assert.deepEqual(answers.link, { ok: null });
  assert.equal(typeof answers.script.error, 'string', 'the refusal is the error text itself');
  assert.match(answers.script.error, /http, https, mailto and tel/);
  assert.equal(answers.unknown.error, 'The facility `clipboard.read` is not available.');

  const notifications = await peers.testState('notifications');
  assert.deepEqual(notifications, [{ title: 'New mail', body: '<b>Ann</b> & co' }]);
  const opened = await peers.testState('opened');
  assert.deepEqual(opened.urls, ['https://example.org/a?b=c']);
});
