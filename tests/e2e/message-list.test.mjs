// The mail window's message column against the real native side: the harness with Dovecot behind it.
// Run: node --test tests/e2e/   (needs the harness built in build/default and the page in dist/)
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { imapState, launchBrowser, openMailWindow as openMailWindowOf, repo, saveAlice, startPeers } from './peers.mjs';

const artefacts = join(repo, 'build/e2e');
const mail = [
  { from: 'Ann Smith <ann@example.test>', subject: 'Quarterly report', date: 'Fri, 13 Mar 2026 09:00:00 +0000', body: 'The numbers are in.' },
  { from: 'Shop <shop@example.test>', subject: '=?UTF-8?Q?Caf=C3=A9_order?=', date: 'Sat, 14 Mar 2026 10:00:00 +0000', body: 'Your order &amp; receipt' },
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

const openMailWindow = ({ locale = 'en-US', colorScheme = 'light' } = {}) =>
  openMailWindowOf(browser, peers, { locale, colorScheme, viewport: { width: 760, height: 520 } });

const subjects = (page) => page.locator('.message-row-subject').allTextContents();

describe('message list', () => {
  test('shows the refreshed folder, newest first, with decoded subjects and cleaned previews', async () => {
    const { context, page } = await openMailWindow();
    await page.locator('.message-row').nth(mail.length - 1).waitFor();
    assert.deepEqual(await subjects(page), ['Lunch on Friday', 'Café order', 'Quarterly report']);
    assert.equal(await page.locator('h1').textContent(), 'All inboxes');
    const shop = page.locator('.message-row', { hasText: 'Café order' });
    assert.equal(await shop.locator('.message-row-sender').textContent(), 'Shop');
    assert.equal(await shop.locator('.message-row-preview').textContent(), 'Your order & receipt');
    await page.screenshot({ path: join(artefacts, 'message-list-light.png') });
    await context.close();
  });

  test('search filters the rows, and Escape clears it', async () => {
    const { context, page } = await openMailWindow();
    const search = page.getByRole('searchbox', { name: 'Search messages' });
    await search.fill('LUNCH');
    assert.deepEqual(await subjects(page), ['Lunch on Friday']);
    await search.fill('ann@example');
    assert.deepEqual(await subjects(page), ['Quarterly report']);
    await search.fill('nothing like this');
    await page.getByText('No messages match this search.').waitFor();
    await search.press('Escape');
    assert.equal(await page.locator('.message-row').count(), 3);
    await context.close();
  });

  test('an appearance change reaches the other windows and the title-bar fill', async () => {
    const { context, page } = await openMailWindow();
    const other = await context.newPage();
    await other.goto(peers.pageUrl('&window=settings'));
    await other.locator('#root[data-window=settings] h1').waitFor();

    // The main window sends its new fill: dark, alpha = the opacity left by 30 % transparency.
    const dark = [28 / 255, 28 / 255, 30 / 255, 0.7];
    const fillSent = page.waitForRequest((request) => {
      if (!request.url().endsWith('/__quenrift/invoke/set_titlebar_fill')) return false;
      const { red, green, blue, alpha } = JSON.parse(request.postData());
      return [red, green, blue, alpha].every((value, i) => Math.abs(value - dark[i]) < 1e-9);
    });
    await other.evaluate(async () => {
      const setting = { theme: 'dark', transparency: 30, showAvatars: false };
      localStorage.setItem('quenrift.appearance', JSON.stringify(setting));
      await window.__QUENRIFT_IPC__.emit('quenrift://appearance', setting);
    });
    await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'dark');
    assert.equal(await page.locator('.sender-avatar').count(), 0);
    assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--bg-alpha')), '0.7');
    const fill = await fillSent;
    assert.equal((await fill.response()).status(), 200);

    // A window opened later reads the same stored setting.
    const later = await context.newPage();
    await later.goto(peers.pageUrl());
    await later.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'dark');
    await later.close();

    await page.emulateMedia({ colorScheme: 'dark' });
    await page.screenshot({ path: join(artefacts, 'message-list-dark.png') });
    await context.close();
  });

  test('the language follows the browser locale', async () => {
    const { context, page } = await openMailWindow({ locale: 'fr-FR' });
    assert.equal(await page.locator('h1').textContent(), 'Toutes les boîtes');
    assert.ok(await page.getByRole('searchbox', { name: 'Rechercher' }).isVisible());
    await context.close();
  });

  // Last: it changes the server's folders.
  test('context-menu actions reach the native side and the server', async () => {
    const { context, page } = await openMailWindow();
    const row = page.locator('.message-row', { hasText: 'Quarterly report' });
    await row.click({ button: 'right' });
    const starred = page.waitForRequest((request) => request.url().endsWith('/__quenrift/invoke/message_action'));
    await page.getByRole('menuitem', { name: 'Star' }).click();
    const request = await starred;
    assert.equal(JSON.parse(request.postData()).request.action, 'star');
    assert.equal((await request.response()).status(), 200);
    const inbox = imapState(peers.mailDir, peers.imapPort, 'INBOX');
    const report = inbox.messages.find((message) => message.subject.includes('Quarterly report'));
    assert.match(report.meta, /\\Flagged/);

    await page.locator('.message-row', { hasText: 'Lunch on Friday' }).click({ button: 'right' });
    const archived = page.waitForResponse((response) => response.url().endsWith('/__quenrift/invoke/message_action'));
    await page.getByRole('menuitem', { name: 'Archive' }).click();
    assert.equal((await archived).status(), 200);
    assert.equal(imapState(peers.mailDir, peers.imapPort, 'Archive').count, 1);
    await context.close();
  });
});
