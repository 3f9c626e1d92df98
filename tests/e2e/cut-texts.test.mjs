// Texts the mail window has to cut or wrap: what is cut keeps its whole text as its tooltip (the address
// under the rail's mark, an attachment's name), and an address in a menu entry is not broken at a hyphen.
// Also the font stack: this platform's own, and the Mac's on a Mac.
// Run: node --test tests/e2e/cut-texts.test.mjs   (needs the harness built in build/default and the page in dist/)
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { appendToInbox, launchBrowser, openMailWindow, saveAlice, startPeers } from './peers.mjs';

const FILE_NAME = 'Quarterly report for the board of directors, final version with every appendix.pdf';
const SENDER = 'c@c-mail.example';

let peers;
let browser;

before(async () => {
  peers = await startPeers([]);
  appendToInbox(peers, `From: Cee <${SENDER}>
To: alice@example.test
Subject: Board papers
Date: Fri, 13 Mar 2026 09:00:00 +0000
Message-ID: <board@example.test>
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="b"

--b
Content-Type: text/plain; charset=utf-8

Fwd: the papers for Monday.
--b
Content-Type: application/pdf; name="${FILE_NAME}"
Content-Disposition: attachment; filename="${FILE_NAME}"
Content-Transfer-Encoding: base64

JVBERi0xLjQKJSVFT0YK
--b--
`);
  await saveAlice(peers);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await peers?.stop();
});

/** Whether the element's text is wider than the element shows, and its tooltip. */
const cutAndTitle = (locator) => locator.evaluate((el) => ({ cut: el.scrollWidth > el.clientWidth, title: el.getAttribute('title') }));

describe('cut texts', () => {
  test('the rail address and an attachment name are cut with their whole text as tooltip; a menu keeps an address whole', async () => {
    const { context, page } = await openMailWindow(browser, peers, { rowText: 'Board papers' });
    await page.locator('.rail-button[aria-label^="alice@example.test"]').click();
    assert.deepEqual(await cutAndTitle(page.locator('.rail-mark-text')), { cut: true, title: 'alice@example.test' });

    await page.locator('.message-row', { hasText: 'Board papers' }).click();
    const name = page.locator('.reader-file-name');
    await name.waitFor();
    assert.deepEqual(await cutAndTitle(name), { cut: true, title: FILE_NAME });

    await page.locator('.reader-address').click();
    const search = page.getByRole('menuitem', { name: `Search for ${SENDER}` });
    // The lines the address's letters lie on.
    const lines = await search.evaluate((item) => {
      const walker = document.createTreeWalker(item, NodeFilter.SHOW_TEXT);
      const tops = new Set();
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const at = node.textContent.indexOf('c@c-mail.example');
        if (at < 0) continue;
        const range = document.createRange();
        range.setStart(node, at);
        range.setEnd(node, at + 'c@c-mail.example'.length);
        for (const rect of range.getClientRects()) if (rect.width > 0) tops.add(Math.round(rect.top));
      }
      return tops.size;
    });
    assert.equal(lines, 1);
    await context.close();
  });

  test('the page uses this platform\'s font stack, and the Mac\'s stack on a Mac', async () => {
    const stack = async (platform) => {
      const context = await browser.newContext({ locale: 'en-US', timezoneId: 'Europe/Amsterdam' });
      if (platform) await context.addInitScript((value) => Object.defineProperty(navigator, 'platform', { get: () => value }), platform);
      const page = await context.newPage();
      await page.goto(peers.pageUrl());
      await page.locator('.mail-window, .window-loading').first().waitFor();
      const fonts = await page.evaluate(() => [document.documentElement, document.body].map((el) => getComputedStyle(el).fontFamily));
      await context.close();
      return fonts;
    };
    assert.deepEqual(await stack(null), ['system-ui, sans-serif', 'system-ui, sans-serif']);
    const mac = '-apple-system, BlinkMacSystemFont, "SF Pro Text", "Segoe UI", sans-serif';
    assert.deepEqual(await stack('MacIntel'), [mac, mac]);
  });
});
