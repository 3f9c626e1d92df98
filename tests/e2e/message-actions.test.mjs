// The mail window's message actions against the real native side: each action is chosen as a person
// would (the reader's menu, or the list's context menu by right-click), then the list and the server's
// folders and flags are checked. Run: node --test tests/e2e/message-actions.test.mjs
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { imapFind, launchBrowser, openMailWindow as openMailWindowOf, repo, saveAlice, startPeers } from './peers.mjs';

const artefacts = join(repo, 'build/e2e');
const letter = (subject, day, flags = '') => ({
  from: 'Ann Smith <ann@example.test>',
  subject,
  date: `${day} Mar 2026 09:00:00 +0000`,
  body: `About ${subject}.`,
  flags,
});
// One message per case, so the cases do not depend on each other's order.
const mail = [
  letter('Read state round trip', 'Mon, 02'),
  letter('Star round trip', 'Tue, 03'),
  letter('Starred already', 'Wed, 04', '(\\Flagged)'),
  letter('Waiting to be read', 'Thu, 05'),
  letter('Cheap watches', 'Fri, 06'),
  letter('Old receipts', 'Sat, 07'),
  letter('Finished project', 'Sun, 08'),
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

/** Where the message is on the server: [{ folder, flags }], one entry per copy. */
const onServer = (subject) => imapFind(peers.mailDir, peers.imapPort, subject);

const row = (page, subject) => page.locator('.message-row', { hasText: subject });

const openMailWindow = () => openMailWindowOf(browser, peers);

/** Shows a folder and waits until the server's copy of it has been listed. */
async function showFolder(page, name) {
  const refreshed = page.waitForResponse((response) => response.url().endsWith('/__quenrift/invoke/refresh_inbox'));
  await page.locator('.folder-list .folder-button', { hasText: name }).click();
  assert.equal((await refreshed).status(), 200);
  await page.locator('.message-list-title', { hasText: name }).waitFor();
}

async function openMessage(page, subject) {
  const read = page.waitForResponse((response) => response.url().endsWith('/__quenrift/invoke/read_message'));
  await row(page, subject).click();
  assert.equal((await read).status(), 200);
  await page.locator('.reader-subject', { hasText: subject }).waitFor();
}

/** Opens the message's menu the way `via` says: 'list' right-clicks its row, 'reader' uses the reader's button. */
async function openMenu(page, subject, via) {
  if (via === 'list') await row(page, subject).click({ button: 'right' });
  else await page.locator('.reader').getByRole('button', { name: 'More actions' }).click();
  await page.getByRole('menu').waitFor();
}

/** Chooses `item` from the message's menu and waits for the native side to carry the action out. */
async function choose(page, subject, via, item) {
  await openMenu(page, subject, via);
  const done = page.waitForResponse((response) => response.url().endsWith('/__quenrift/invoke/message_action'));
  await page.getByRole('menuitem', { name: item, exact: true }).click();
  const response = await done;
  assert.equal(response.status(), 200, `${item}: ${await response.text()}`);
  await page.getByRole('menu').waitFor({ state: 'detached' });
}

/** The menu's labels for the message, which follow its unread and starred state. */
async function menuLabels(page, subject, via = 'list') {
  await openMenu(page, subject, via);
  const labels = await page.getByRole('menuitem').allTextContents();
  await page.keyboard.press('Escape');
  await page.getByRole('menu').waitFor({ state: 'detached' });
  return labels;
}

const isUnread = async (page, subject) => /\bunread\b/.test(await row(page, subject).getAttribute('class'));

describe('message actions', () => {
  test('mark unread from the reader, then read again from the list: the row and \\Seen follow', async () => {
    const subject = 'Read state round trip';
    const { context, page } = await openMailWindow();
    await openMessage(page, subject);
    await page.waitForFunction(() => !document.querySelector('.message-row[aria-current=true]')?.classList.contains('unread'));
    assert.ok(onServer(subject)[0].flags.includes('\\Seen'));

    await choose(page, subject, 'reader', 'Mark as unread');
    assert.ok(await isUnread(page, subject));
    assert.equal((await menuLabels(page, subject, 'reader'))[0], 'Mark as read');
    assert.deepEqual(onServer(subject).map((copy) => [copy.folder, copy.flags.includes('\\Seen')]), [['INBOX', false]]);
    assert.equal((await menuLabels(page, subject))[0], 'Mark as read');

    await choose(page, subject, 'list', 'Mark as read');
    assert.ok(!(await isUnread(page, subject)));
    assert.deepEqual(onServer(subject).map((copy) => [copy.folder, copy.flags.includes('\\Seen')]), [['INBOX', true]]);
    assert.equal((await menuLabels(page, subject))[0], 'Mark as unread');
    await context.close();
  });

  test('star from the reader, then remove the star from the list: the row stays and \\Flagged follows', async () => {
    const subject = 'Star round trip';
    const { context, page } = await openMailWindow();
    await openMessage(page, subject);

    await choose(page, subject, 'reader', 'Star');
    assert.equal((await menuLabels(page, subject))[1], 'Remove star');
    assert.equal((await menuLabels(page, subject, 'reader'))[1], 'Remove star');
    assert.deepEqual(onServer(subject).map((copy) => [copy.folder, copy.flags.includes('\\Flagged')]), [['INBOX', true]]);

    await choose(page, subject, 'list', 'Remove star');
    assert.equal(await row(page, subject).count(), 1);
    assert.equal((await menuLabels(page, subject))[1], 'Star');
    assert.deepEqual(onServer(subject).map((copy) => [copy.folder, copy.flags.includes('\\Flagged')]), [['INBOX', false]]);
    // The reader still shows the message it had open.
    assert.equal(await page.locator('.reader-subject').textContent(), subject);
    await context.close();
  });

  // Views that select by a flag drop the row once the flag is gone; the message stays in the inbox.
  // Both from the list: opening a message in the reader would already mark it read.
  const leavingTheView = [
    { name: 'removing the star in the starred view', subject: 'Starred already', folder: 'Starred', item: 'Remove star', flag: '\\Flagged', present: false },
    { name: 'marking read in the to-read view', subject: 'Waiting to be read', folder: 'To read', item: 'Mark as read', flag: '\\Seen', present: true },
  ];
  for (const c of leavingTheView) {
    test(`${c.name} takes the row out of that view`, async () => {
      const { context, page } = await openMailWindow();
      await showFolder(page, c.folder);
      await choose(page, c.subject, 'list', c.item);
      await row(page, c.subject).waitFor({ state: 'detached' });
      const copies = onServer(c.subject);
      assert.deepEqual(copies.map((copy) => copy.folder), ['INBOX']);
      assert.equal(copies[0].flags.includes(c.flag), c.present);
      await context.close();
    });
  }

  // Moves take the row out of the list (and close the reader when it showed the message).
  const moves = [
    { name: 'trash from the list', subject: 'Old receipts', via: 'list', item: 'Move to trash', to: 'Trash' },
    { name: 'archive from the reader', subject: 'Finished project', via: 'reader', item: 'Archive', to: 'Archive' },
  ];
  for (const c of moves) {
    test(`${c.name} moves the message to ${c.to}`, async () => {
      const { context, page } = await openMailWindow();
      if (c.via === 'reader') await openMessage(page, c.subject);
      await choose(page, c.subject, c.via, c.item);
      await row(page, c.subject).waitFor({ state: 'detached' });
      assert.equal(await page.locator('.reader').count(), 0);
      assert.deepEqual(onServer(c.subject).map((copy) => copy.folder), [c.to]);

      // The folder's own view lists it from the server.
      await showFolder(page, c.to);
      await row(page, c.subject).waitFor();
      await context.close();
    });
  }

  test('spam from the list goes to the junk folder, and not spam from the junk view brings it back', async () => {
    const subject = 'Cheap watches';
    const { context, page } = await openMailWindow();
    await row(page, subject).click({ button: 'right', position: { x: 120, y: 20 } });
    await page.getByRole('menu').waitFor();
    await page.screenshot({ path: join(artefacts, 'message-actions-context-menu.png') });
    await page.keyboard.press('Escape');

    await choose(page, subject, 'list', 'Move to spam');
    await row(page, subject).waitFor({ state: 'detached' });
    assert.deepEqual(onServer(subject).map((copy) => copy.folder), ['Junk']);

    await showFolder(page, 'Spam');
    await choose(page, subject, 'list', 'Not spam');
    await row(page, subject).waitFor({ state: 'detached' });
    assert.deepEqual(onServer(subject).map((copy) => copy.folder), ['INBOX']);

    await showFolder(page, 'All inboxes');
    await row(page, subject).waitFor();
    await context.close();
  });
});
