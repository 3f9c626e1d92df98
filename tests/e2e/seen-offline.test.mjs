// A message read while its server cannot be reached: the mail window shows it read at once, and the
// server gets the seen flag with the first refresh after it is back, so that no later refresh or start
// turns it unread again.
// Run: node --test tests/e2e/seen-offline.test.mjs   (needs the harness built in build/default and the page in dist/)
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { imapFind, launchBrowser, saveAlice, startPeers, until } from './peers.mjs';

let peers;
let browser;

before(async () => {
  peers = await startPeers([
    { from: 'Ann Smith <ann@example.test>', subject: 'Read while away', date: 'Fri, 13 Mar 2026 09:00:00 +0000', body: 'Written for the train.' },
    { from: 'Bob Stone <bob@example.test>', subject: 'Left unread', date: 'Fri, 13 Mar 2026 08:00:00 +0000', body: 'Later.' },
  ]);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await peers?.stop();
});

async function advanceClock(ms) {
  const response = await fetch(`${peers.origin}/__test/clock/advance`, {
    method: 'POST',
    headers: { 'X-Quenrift-Token': peers.token, 'Content-Type': 'application/json' },
    body: JSON.stringify({ ms }),
  });
  assert.equal(response.status, 200);
}

const isUnread = async (page, subject) =>
  /\bunread\b/.test(await page.locator('.message-row', { hasText: subject }).getAttribute('class'));

/** The mail window once its refresh has answered and the rows' bodies are kept on this machine. */
async function openMail(context) {
  const page = await context.newPage();
  const refreshed = page.waitForResponse((response) => response.url().endsWith('/__quenrift/invoke/refresh_inbox'));
  const preloaded = page.waitForResponse((response) => response.url().endsWith('/__quenrift/invoke/preload_messages'));
  await page.goto(peers.pageUrl());
  assert.equal((await refreshed).status(), 200);
  await page.locator('.message-row', { hasText: 'Read while away' }).waitFor();
  await preloaded;
  return page;
}

describe('reading while the server is away', () => {
  test('the seen flag reaches the server with the first refresh after it is back, and the message stays read', async () => {
    await saveAlice(peers);
    const context = await browser.newContext({ locale: 'en-US', timezoneId: 'Europe/Amsterdam', viewport: { width: 1280, height: 760 } });
    const page = await openMail(context);
    assert.equal(await isUnread(page, 'Read while away'), true);

    peers.stopImap();
    await page.locator('.message-row', { hasText: 'Read while away' }).click();
    await page.locator('.reader-body', { hasText: 'Written for the train.' }).waitFor();
    await page.waitForFunction(() => !document.querySelector('.message-row[aria-current=true]')?.classList.contains('unread'));

    peers.startImap();
    // The poller's next tick refreshes every inbox.
    await advanceClock(60_000);
    await until(
      () => imapFind(peers.mailDir, peers.imapPort, 'Read while away', ['INBOX'])[0]?.flags.includes('\\Seen'),
      'the seen flag on the server',
    );
    assert.deepEqual(imapFind(peers.mailDir, peers.imapPort, 'Left unread', ['INBOX']), [{ folder: 'INBOX', flags: [] }]);

    // A mail window opened afresh, as after a restart: refreshed from the server, the message is read.
    await page.close();
    const again = await openMail(context);
    assert.equal(await isUnread(again, 'Read while away'), false);
    assert.equal(await isUnread(again, 'Left unread'), true);
    await context.close();
  });
});
