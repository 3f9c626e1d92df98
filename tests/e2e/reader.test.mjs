// The mail window's reader against the real native side: the harness with Dovecot behind it.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { appendToInbox, imapState, launchBrowser, openMailWindow as openMailWindowOf, repo, saveAlice, showOpenedWindow, startPeers, until } from './peers.mjs';

const artefacts = join(repo, 'build/e2e');
let peers;
let browser;
let imageHost;
let imageHits = 0;

function htmlMail(subject, from, date, html, extra = '') {
  return `From: ${from}\nTo: alice@example.test, bob@example.test\nCc: carol@example.test\n${extra}Subject: ${subject}\nDate: ${date}\nMessage-ID: <${subject.replace(/\W/g, '')}@example.test>\nMIME-Version: 1.0\nContent-Type: text/html; charset=utf-8\n\n${html}\n`;
}

before(async () => {
  mkdirSync(artefacts, { recursive: true });
  imageHost = createServer((request, response) => {
    imageHits += 1;
    response.writeHead(200, { 'Content-Type': 'image/gif' });
    response.end(Buffer.from('R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7', 'base64'));
  });
  await new Promise((resolve) => imageHost.listen(0, '127.0.0.1', resolve));
  const imageUrl = `http://127.0.0.1:${imageHost.address().port}/pixel.gif`;

  peers = await startPeers([
    { from: 'Ann Smith <ann@example.test>', subject: 'Plain hello', date: 'Fri, 13 Mar 2026 09:00:00 +0000', body: 'Read https://example.test/a please.' },
  ]);
  appendToInbox(peers, htmlMail('Newsletter', 'Shop <shop@example.test>', 'Sat, 14 Mar 2026 10:00:00 +0000',
    `<p>Big sale</p><img src="${imageUrl}" alt="pixel"><div style="background:url(${imageUrl}?bg)">x</div>`));
  appendToInbox(peers, htmlMail('Tricky', 'Eve <eve@example.test>', 'Sun, 15 Mar 2026 08:00:00 +0000',
    `<p id="t">Hello</p><script>document.title='ran';top.location='https://evil.test/'</script><img src=x onerror="top.location='https://evil.test/'"><a id="l" href="https://example.test/x">link</a>`,
    'Reply-To: eve-list@example.test\n'));
  appendToInbox(peers, htmlMail('Attribute text', 'Mallory <mallory@example.test>', 'Mon, 16 Mar 2026 08:00:00 +0000',
    `<p>Look</p><a id="h" href="https://example.test/h" title="x class=btn onmouseover=alert(1) z">hover</a>` +
      `<img id="i" alt='x src="${imageUrl}?alt" y' src="${imageUrl}?real">`));
  // A table under more nested elements than the browser's parser nests: parsed a second time, its cells
  // would lose their table.
  appendToInbox(peers, htmlMail('Deep table', 'Deb <deb@example.test>', 'Thu, 12 Mar 2026 08:00:00 +0000',
    `${'<b>'.repeat(600)}<table id="deep"><tr><td>CELL ONE</td><td>CELL TWO</td></tr></table>`));
  await saveAlice(peers);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await peers?.stop();
  imageHost?.close();
});

const openMailWindow = (colorScheme = 'light') => openMailWindowOf(browser, peers, { colorScheme, rowText: 'Tricky' });

async function openMessage(page, subject) {
  const read = page.waitForResponse((response) => response.url().endsWith('/__quenrift/invoke/read_message'));
  await page.locator('.message-row', { hasText: subject }).click();
  assert.equal((await read).status(), 200);
  await page.locator('.reader-subject', { hasText: subject }).waitFor();
}

describe('reader', () => {
  test('opening a message marks it read in the list and on the server, with live links', async () => {
    const { context, page } = await openMailWindow();
    const row = page.locator('.message-row', { hasText: 'Plain hello' });
    assert.match(await row.getAttribute('class'), /unread/);
    const unreadCount = async () =>
      Number((await page.locator('.folder-button', { hasText: 'To read' }).locator('.folder-count').textContent()) ?? 0);
    const unreadBefore = await unreadCount();
    await openMessage(page, 'Plain hello');
    await page.waitForFunction(() => !document.querySelector('.message-row[aria-current=true]')?.classList.contains('unread'));
    // The folder counts follow: one message fewer to read.
    await page.waitForFunction(
      (expected) => {
        const button = [...document.querySelectorAll('.folder-button')].find((b) => b.textContent.includes('To read'));
        return Number(button?.querySelector('.folder-count')?.textContent ?? 0) === expected;
      },
      unreadBefore - 1,
    );
    const link = page.locator('.reader-text a');
    assert.equal(await link.textContent(), 'https://example.test/a');
    const seenOnServer = () =>
      /\\Seen/.test(imapState(peers.mailDir, peers.imapPort, 'INBOX').messages.find((m) => m.subject.includes('Plain hello')).meta);
    await until(seenOnServer, 'the message is marked seen on the server');
    await page.screenshot({ path: join(artefacts, 'reader-plain-light.png') });
    await context.close();
  });

  test('remote images load nothing until shown, and the sender choice is remembered', async () => {
    const { context, page } = await openMailWindow();
    const remote = [];
    // The policy refuses the load inside the browser; what counts is what reached the network.
    context.on('requestfinished', (request) => {
      if (request.url().includes(`:${imageHost.address().port}/`)) remote.push(request.url());
    });
    await openMessage(page, 'Newsletter');
    await page.getByText('Images from Shop stay hidden until you allow them.').waitFor();
    await page.waitForTimeout(500);
    assert.equal(remote.length, 0);
    assert.equal(imageHits, 0);

    await page.getByRole('button', { name: 'Show images', exact: true }).click();
    await until(() => imageHits >= 1, 'the image host was asked once images were shown');

    // Shown once is remembered only while the window is open.
    await page.reload();
    await page.locator('.message-row', { hasText: 'Newsletter' }).waitFor();
    await openMessage(page, 'Newsletter');
    await page.getByRole('button', { name: 'Always show images from this sender' }).click();
    assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('quenrift.remote-images'))), ['shop@example.test']);
    await page.reload();
    await page.locator('.message-row', { hasText: 'Newsletter' }).waitFor();
    await openMessage(page, 'Newsletter');
    await page.waitForTimeout(300);
    assert.equal(await page.getByText('Images from Shop stay hidden until you allow them.').count(), 0);
    await page.screenshot({ path: join(artefacts, 'reader-html-light.png') });
    await context.close();
  });

  test('a message that tries to run script or move the top window does neither', async () => {
    const { context, page } = await openMailWindow('dark');
    await page.evaluate(() => {
      const setting = { theme: 'dark', transparency: 0, showAvatars: true };
      localStorage.setItem('quenrift.appearance', JSON.stringify(setting));
    });
    await page.reload();
    await page.locator('.message-row', { hasText: 'Tricky' }).waitFor();
    const before = page.url();
    await openMessage(page, 'Tricky');
    const frame = page.frameLocator('.reader-frame');
    await frame.locator('#t').waitFor();
    await page.waitForTimeout(500);
    assert.equal(page.url(), before);
    assert.equal(await page.locator('.reader-frame').evaluate((f) => f.contentDocument.title), '');
    assert.equal(await page.locator('.reader-frame').getAttribute('sandbox'), 'allow-same-origin allow-popups allow-popups-to-escape-sandbox');

    // A link inside the frame goes to the desktop's opener, not to a new window of the page.
    const popups = [];
    context.on('page', (opened) => popups.push(opened));
    const opened = page.waitForRequest((request) => request.url().endsWith('/__quenrift/facility/opener.openUrl'));
    await frame.locator('#l').click();
    assert.equal(JSON.parse((await opened).postData()).url, 'https://example.test/x');
    assert.equal(popups.length, 0);
    await page.screenshot({ path: join(artefacts, 'reader-html-dark.png') });
    await context.close();
  });

  test('text inside an attribute stays text in the frame: no new attribute, the real src blocked', async () => {
    const { context, page } = await openMailWindow();
    await openMessage(page, 'Attribute text');
    const frame = page.frameLocator('.reader-frame');
    await frame.locator('#h').waitFor();
    const attributes = (selector) => frame.locator(selector).evaluate((e) => Object.fromEntries([...e.attributes].map((a) => [a.name, a.value])));
    assert.deepEqual(await attributes('#h'), { id: 'h', href: 'https://example.test/h', rel: 'noopener noreferrer', title: 'x class=btn onmouseover=alert(1) z' });
    const image = await attributes('#i');
    assert.deepEqual(Object.keys(image).sort(), ['alt', 'id', 'src']);
    assert.match(image.alt, /^x src=".+\?alt" y$/);
    assert.match(image.src, /^data:image\/gif;base64,/);
    await context.close();
  });

  test('a table under hundreds of nested elements keeps its cells in the frame', async () => {
    const { context, page } = await openMailWindow();
    await openMessage(page, 'Deep table');
    const frame = page.frameLocator('.reader-frame');
    await frame.locator('body', { hasText: 'CELL TWO' }).waitFor();
    assert.deepEqual(await frame.locator('td').allTextContents(), ['CELL ONE', 'CELL TWO']);
    await context.close();
  });

  test('reply-all builds the recipients and the quote, and the composer the program opens shows them all', async () => {
    const { context, page } = await openMailWindow();
    await openMessage(page, 'Tricky');
    const windows = await peers.testState('windows');
    const compose = page.waitForRequest((request) => request.url().endsWith('/__quenrift/invoke/open_compose'));
    await page.getByRole('button', { name: 'Reply all' }).click();
    const draft = JSON.parse((await compose).postData());
    assert.equal(draft.to, 'eve-list@example.test');
    assert.equal(draft.cc, 'bob@example.test, carol@example.test');
    assert.equal(draft.subject, 'Re: Tricky');
    assert.match(draft.body, /^\n\nOn .+, Eve <eve@example\.test> wrote:\n> /);

    // The quote travels only in the start record the program writes for the window.
    const { page: composer } = await showOpenedWindow(context, peers, 'compose-', windows);
    await composer.locator('.compose-form').waitFor();
    const rows = composer.locator('.recipient-row');
    assert.deepEqual(await rows.nth(0).locator('.pill').allTextContents(), ['eve-list@example.test']);
    assert.deepEqual(await rows.nth(1).locator('.pill').allTextContents(), ['bob@example.test', 'carol@example.test']);
    assert.equal(await composer.locator('#compose-subject').inputValue(), 'Re: Tricky');
    assert.match(await composer.locator('.compose-editor').innerText(), /Eve <eve@example\.test> wrote:\s*>\s*Hello/);
    await context.close();
  });

  // Last: it changes the server's folders.
  test('trash from the reader menu removes the message from the list and the inbox', async () => {
    const { context, page } = await openMailWindow();
    await openMessage(page, 'Plain hello');
    await page.getByRole('button', { name: 'More actions' }).click();
    const done = page.waitForResponse((response) => response.url().endsWith('/__quenrift/invoke/message_action'));
    await page.getByRole('menuitem', { name: 'Move to trash' }).click();
    assert.equal((await done).status(), 200);
    await page.locator('.message-row', { hasText: 'Plain hello' }).waitFor({ state: 'detached' });
    assert.equal(await page.locator('.reader').count(), 0);
    assert.equal(imapState(peers.mailDir, peers.imapPort, 'Trash').count, 1);
    await context.close();
  });
});
