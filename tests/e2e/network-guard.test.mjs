// The browser runs stay on this machine: what the guard of every test's browser does with requests that
// do not go to 127.0.0.1.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { test } from 'node:test';
import { faviconHost } from '../../apps/desktop/web/build-settings.mjs';
import { expectOutside, launchBrowser } from './peers.mjs';

async function localServer() {
  const server = createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html' });
    response.end('<!doctype html><title>local</title>');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((resolve) => server.close(resolve)) };
}

test('outside requests never leave; favicon icons come from the fixture; an unexpected one fails the run', async () => {
  const server = await localServer();
  const browser = await launchBrowser();
  let closed;
  try {
    const context = await browser.newContext();
    expectOutside(context, /^https:\/\/expected\.example\.net\//);
    const page = await context.newPage();
    await page.goto(server.url);
    const outcome = await page.evaluate(async (host) => {
      const icon = new Image();
      icon.src = `https://${host}/s2/favicons?domain=example.org&sz=128`;
      await icon.decode().catch(() => undefined);
      const tries = {};
      for (const url of ['https://example.org/data.json', 'http://localhost:9/', 'https://expected.example.net/x']) {
        tries[url] = await fetch(url).then((response) => `answered ${response.status}`, () => 'refused');
      }
      return { icon: icon.naturalWidth, tries };
    }, faviconHost());
    assert.equal(outcome.icon, 32, 'the fixture icon');
    assert.deepEqual(Object.values(outcome.tries), ['refused', 'refused', 'refused']);
    assert.deepEqual([...new Set(browser.unexpectedOutside)], ['https://example.org/data.json', 'http://localhost:9/']);
  } finally {
    closed = await browser.close().then(() => null, (error) => error);
    await server.close();
  }
  assert.match(String(closed?.message), /outside addresses: https:\/\/example\.org\/data\.json, http:\/\/localhost:9\//);
});
