// Accounts that leave the settings form: a browser sign-in against a fake provider on 127.0.0.1 (the test
// plays the provider's page and the user's browser), and sharing an account through the keychain switch.
// Secrets and shared cards live in a private gnome-keyring, read back here through libsecret.
// Run: node --test tests/e2e/settings-accounts.test.mjs (needs the harness built in build/default and the page in dist/)
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { keepPagesOpaque, launchBrowser, openMailAndSettings, repo, startKeyring, startPeersWith, startTlsServer } from './peers.mjs';

const artefacts = join(repo, 'build/e2e');
const PIXEL = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
  'base64',
);
// What the provider's token endpoint hands back for the code: Dovecot takes "tok-alice" for alice over
// XOAUTH2, and the unsigned identity token names her.
const identity = Buffer.from(JSON.stringify({ email: 'alice@example.test', name: 'Alice A' })).toString('base64url');
const TOKENS = JSON.stringify({
  access_token: 'tok-alice',
  refresh_token: 'refresh-1',
  token_type: 'Bearer',
  scope: 'https://mail.google.com/ email',
  id_token: `eyJhbGciOiJub25lIn0.${identity}.sig`,
});
const SHARING = { name: /Store in iCloud Keychain/ };

let keyring;
let provider;
let peers;
let browser;
let context;
let page;
let mail;

// Every window of the run: pictures from outside are answered here, and the mail window's inbox refresh
// is answered empty, since a signed-in account's server is the provider's public one.
async function newContext(options = {}) {
  const created = await browser.newContext({
    locale: 'en-US',
    colorScheme: 'light',
    timezoneId: 'Europe/Amsterdam',
    viewport: { width: 980, height: 760 },
    ...options,
  });
  await created.route(/^https?:\/\/(?!127\.0\.0\.1)/, (route) => route.fulfill({ contentType: 'image/png', body: PIXEL }));
  await created.route('**/__quenrift/invoke/refresh_inbox', (route) =>
    route.fulfill({ status: 200, contentType: 'application/json', body: '[]' }),
  );
  await keepPagesOpaque(created);
  return created;
}

before(async () => {
  mkdirSync(artefacts, { recursive: true });
  keyring = startKeyring();
  peers = await startPeersWith({
    harnessArgs: ['--secret-service'],
    // The client identity comes from the environment the harness inherits.
    harnessEnv: { ...keyring.env, QUENRIFT_GOOGLE_CLIENT_ID: 'g-client', QUENRIFT_GOOGLE_CLIENT_SECRET: 'g-secret' },
    async beforeHarness({ mailDir, imapsPort }) {
      provider = await startTlsServer(mailDir, () => ({ body: TOKENS }));
      return ['--oauth-port', String(provider.port), '--sign-in-imap-port', String(imapsPort)];
    },
  });
  browser = await launchBrowser();
  context = await newContext();
  ({ mail, page } = await openMailAndSettings(context, peers));
});

after(async () => {
  await context?.close();
  await browser?.close();
  await peers?.stop();
  await provider?.close();
  keyring?.stop();
});

const storedAccounts = () => peers.invoke('list_accounts');

async function shoot(target, name) {
  await target.screenshot({ path: join(artefacts, `settings-${name}.png`) });
}

// The authorization page the program handed to the browser. The loopback port is fixed: while another
// run holds it the dialog shows the failure, and Continue is pressed again.
async function openedAuthorization(dialog) {
  const limit = Date.now() + 60_000;
  while (Date.now() < limit) {
    const { urls } = await peers.testState('opened');
    if (urls.length) return new URL(urls.at(-1));
    if ((await dialog.getByRole('alert').count()) > 0) {
      await sleep(500);
      await dialog.getByRole('button', { name: 'Continue' }).click();
    }
    await sleep(100);
  }
  throw new Error('the sign-in never opened the browser');
}

describe('accounts beyond the form', () => {
  test('a forged callback ends the sign-in; the real one adds the account, its token kept in the keyring only', async () => {
    const seen = await mail.evaluate(() => window.__accountsChanged);
    await page.getByRole('button', { name: '+ Add account' }).click();
    await page.getByRole('menuitem', { name: 'Google' }).click();
    const dialog = page.getByRole('dialog', { name: 'Sign in with your browser' });
    await dialog.getByRole('button', { name: 'Continue' }).click();
    const first = await openedAuthorization(dialog);
    await dialog.getByRole('button', { name: 'Waiting for the browser…' }).waitFor();

    // The provider's page: the program asked for this client and a code bound to a PKCE challenge.
    const asked = first.searchParams;
    assert.equal(asked.get('client_id'), 'g-client');
    assert.equal(asked.get('response_type'), 'code');
    assert.equal(asked.get('code_challenge_method'), 'S256');
    assert.ok(asked.get('state') && asked.get('code_challenge'));
    const redirect = new URL(asked.get('redirect_uri'));
    assert.equal(`${redirect.origin}${redirect.pathname}`, 'http://127.0.0.1:43824/callback');

    // A callback carrying a state the program never issued ends this sign-in: no code is exchanged.
    const forged = new URL(redirect);
    forged.search = new URLSearchParams({ code: 'stolen', state: `not-${asked.get('state')}` }).toString();
    await fetch(forged);
    await dialog.getByRole('alert').filter({ hasText: 'The sign-in was cancelled in the browser.' }).waitFor();
    assert.equal(provider.requests.length, 0);
    assert.equal((await storedAccounts()).length, 0);

    // Again; this time the browser comes back with the code and the state of this attempt.
    const opened = (await peers.testState('opened')).urls.length;
    await dialog.getByRole('button', { name: 'Continue' }).click();
    let second;
    while (!second) {
      const { urls } = await peers.testState('opened');
      if (urls.length > opened) second = new URL(urls.at(-1));
      else await sleep(50);
    }
    assert.notEqual(second.searchParams.get('state'), asked.get('state'), 'each attempt has its own state');
    const callback = new URL(second.searchParams.get('redirect_uri'));
    callback.search = new URLSearchParams({ code: 'code-1', state: second.searchParams.get('state') }).toString();
    const answered = await fetch(callback);
    assert.equal(answered.status, 200);
    assert.match(await answered.text(), /You can return to Quenrift\./);

    await page.locator('.account-row', { hasText: 'Alice A' }).waitFor();
    await page.getByRole('status').filter({ hasText: "You're connected." }).waitFor();
    assert.equal(await page.getByRole('dialog').count(), 0);
    await page.getByText('Signed in with Google.').waitFor();
    assert.equal(await page.getByLabel('Email address', { exact: true }).getAttribute('readonly'), '');

    const exchange = new URLSearchParams(provider.requests[0].body);
    assert.equal(provider.requests[0].method, 'POST');
    assert.deepEqual(
      [exchange.get('grant_type'), exchange.get('code'), exchange.get('client_id'), exchange.get('redirect_uri')],
      ['authorization_code', 'code-1', 'g-client', second.searchParams.get('redirect_uri')],
    );
    assert.ok(exchange.get('code_verifier'), 'the exchange proves the PKCE challenge');

    const [account] = await storedAccounts();
    assert.equal(account.email, 'alice@example.test');
    assert.equal(account.authKind, 'google');
    // The mail window heard of it and lists it.
    await mail.waitForFunction((count) => window.__accountsChanged > count, seen);
    await mail.getByRole('navigation', { name: 'Accounts' }).getByRole('button', { name: 'alice@example.test' }).waitFor();

    // The refresh token is in the keyring under the account, and nowhere in the store on disk.
    const secrets = keyring.items({ service: 'Quenrift', account: account.id });
    assert.deepEqual(secrets.map((item) => item.secret), ['refresh-1']);
    const store = readFileSync(join(peers.dir, 'data', 'quenrift.db'));
    assert.equal(store.includes('refresh-1'), false);
    assert.equal(store.includes('tok-alice'), false);
    // Without a Mac's platform string the sharing switch is not offered.
    assert.equal(await page.getByRole('switch', SHARING).count(), 0);
    await shoot(page, 'signed-in');
  });

  test('the keychain switch shares and unshares an existing account at once', async () => {
    const macContext = await newContext();
    await macContext.addInitScript(() => {
      Object.defineProperty(Navigator.prototype, 'platform', { get: () => 'MacIntel', configurable: true });
    });
    try {
      const mac = await macContext.newPage();
      await mac.goto(peers.pageUrl('&window=settings'));
      await mac.locator('.account-row', { hasText: 'Alice A' }).waitFor();
      const sharing = mac.getByRole('switch', SHARING);
      await sharing.waitFor();
      const [account] = await storedAccounts();
      const cardKey = 'alice@example.test|imap.gmail.com';
      const cards = () => keyring.items({ service: 'Quenrift.icloud' }).map((item) => item.attributes.account);
      assert.equal(await sharing.isChecked(), account.icloudSync);

      // Each change is sent at once (no Save), and the switch shows what the program stored.
      for (const enabled of [!account.icloudSync, account.icloudSync, !account.icloudSync]) {
        const told = await mail.evaluate(() => window.__accountsChanged);
        const sent = mac.waitForResponse((response) => response.url().endsWith('/__quenrift/invoke/set_icloud_sync'));
        await sharing.setChecked(enabled);
        const response = await sent;
        assert.deepEqual(JSON.parse(response.request().postData()), { accountId: account.id, enabled });
        assert.equal((await response.json()).icloudSync, enabled);
        assert.equal(await sharing.isChecked(), enabled);
        assert.equal((await storedAccounts())[0].icloudSync, enabled);
        assert.deepEqual(cards(), enabled ? [cardKey] : [], `cards with sharing ${enabled ? 'on' : 'off'}`);
        // The mail window (in another browser) is told of the change too.
        await mail.waitForFunction((count) => window.__accountsChanged > count, told);
      }
      await shoot(mac, 'sharing');
    } finally {
      await macContext.close();
    }
  });
});
