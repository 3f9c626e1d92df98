// The settings window against the real native side: the harness with Dovecot behind it. One account
// (scratch mailbox box16) goes through its whole life: added by form, edited, recoloured, given an
// icon and a signature, offered a setup link, and removed. A mail window watches every change.
// Run: node --test tests/e2e/   (needs the harness built in build/default and the page in dist/)
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { keepPagesOpaque, launchBrowser, openMailAndSettings, repo, startPeers } from './peers.mjs';

const artefacts = join(repo, 'build/e2e');
const ADDRESS = 'box16@example.test';

// A 1×1 PNG; bigger "images" are this header padded to the wanted size, which the page never decodes
// before checking the type and the size.
const PIXEL = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
  'base64',
);
const pngOfSize = (size) => Buffer.concat([PIXEL, Buffer.alloc(size - PIXEL.length)]);

let peers;
let browser;
let context;
let page;
let mail;

before(async () => {
  mkdirSync(artefacts, { recursive: true });
  peers = await startPeers([]);
  browser = await launchBrowser();
  context = await browser.newContext({
    locale: 'en-US',
    colorScheme: 'light',
    timezoneId: 'Europe/Amsterdam',
    viewport: { width: 980, height: 760 },
  });
  // Site icons would come from the public icon service: answered here, so nothing leaves the machine.
  await context.route(/^https?:\/\/(?!127\.0\.0\.1)/, (route) => route.fulfill({ contentType: 'image/png', body: PIXEL }));
  await keepPagesOpaque(context);

  ({ mail, page } = await openMailAndSettings(context, peers));
});

after(async () => {
  await context?.close();
  await browser?.close();
  await peers?.stop();
});

const changesSeen = () => mail.evaluate(() => window.__accountsChanged);
async function expectChangeAnnounced(before) {
  await mail.waitForFunction((count) => window.__accountsChanged > count, before);
}
const storedAccounts = () => peers.invoke('list_accounts');
const field = (name) => page.getByLabel(name, { exact: true });

async function shoot(name) {
  await page.emulateMedia({ colorScheme: 'light' });
  await page.screenshot({ path: join(artefacts, `settings-${name}-light.png`) });
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.screenshot({ path: join(artefacts, `settings-${name}-dark.png`) });
  await page.emulateMedia({ colorScheme: 'light' });
}

describe('settings window', () => {
  test('adds an account by form: a wrong password keeps the form, the right one lists it', async () => {
    await page.getByRole('heading', { name: 'New account' }).waitFor();
    await field('Name').fill('Box Sixteen');
    await field('Email address').fill(ADDRESS);
    await field('IMAP server').fill('localhost');
    await page.locator('.server-row').first().getByLabel('Security').selectOption('starttls');
    assert.equal(await field('Port').inputValue(), '143', 'an untouched port follows the security');
    await field('Port').fill(String(peers.imapPort));
    await field('Password').fill('not-the-password');
    await shoot('new-account');

    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await page.getByRole('alert').filter({ hasText: 'The server rejected the username or password.' }).waitFor();
    assert.equal(await field('Email address').inputValue(), ADDRESS);
    assert.equal(await field('Password').inputValue(), 'not-the-password');
    assert.equal((await storedAccounts()).length, 0);

    const seen = await changesSeen();
    await field('Password').fill('box-pw');
    const saved = page.waitForRequest((request) => request.url().endsWith('/__quenrift/invoke/save_account'));
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    const request = JSON.parse((await saved).postData()).request;
    assert.deepEqual(
      [request.imapHost, request.imapPort, request.imapSecurity, request.username, request.smtpHost, request.smtpPort, request.smtpSecurity],
      ['localhost', peers.imapPort, 'starttls', ADDRESS, 'localhost', 587, 'starttls'],
    );
    await page.getByRole('status').filter({ hasText: "You're connected." }).waitFor();
    await page.locator('.account-row', { hasText: 'Box Sixteen' }).waitFor();
    await expectChangeAnnounced(seen);
    const [account] = await storedAccounts();
    assert.equal(account.email, ADDRESS);
    assert.equal(account.hasPassword, true);
    // The password stays out of everything the page keeps.
    assert.equal(await page.evaluate(() => JSON.stringify(localStorage).includes('box-pw')), false);
    assert.equal(await field('Password').inputValue(), '');
    await shoot('accounts');
  });

  test('edits the account, keeping the stored password', async () => {
    const seen = await changesSeen();
    await field('Name').fill('Box 16');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await page.locator('.account-row', { hasText: 'Box 16' }).waitFor();
    await expectChangeAnnounced(seen);
    const [account] = await storedAccounts();
    assert.equal(account.displayName, 'Box 16');
    assert.equal(account.hasPassword, true);
  });

  test('colour and icon are stored at once', async () => {
    let seen = await changesSeen();
    await page.getByRole('button', { name: '#be123c' }).click();
    await expectChangeAnnounced(seen);
    assert.equal((await storedAccounts())[0].avatarColor, '#be123c');
    assert.equal(await page.getByRole('button', { name: '#be123c' }).getAttribute('aria-pressed'), 'true');

    await page.getByTestId('icon-input').setInputFiles({ name: 'big.png', mimeType: 'image/png', buffer: pngOfSize(200_001) });
    await page.getByRole('alert').filter({ hasText: 'Choose an image smaller than 200 KB.' }).waitFor();
    await page.getByTestId('icon-input').setInputFiles({ name: 'doc.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF') });
    await page.getByRole('alert').filter({ hasText: 'Choose a PNG, JPEG, GIF, or WebP image.' }).waitFor();

    seen = await changesSeen();
    await page.getByTestId('icon-input').setInputFiles({ name: 'pixel.png', mimeType: 'image/png', buffer: PIXEL });
    await expectChangeAnnounced(seen);
    assert.match((await storedAccounts())[0].avatarIcon, /^data:image\/png;base64,/);
    assert.equal(await page.getByRole('alert').count(), 0);

    seen = await changesSeen();
    await page.getByRole('button', { name: 'Remove icon' }).click();
    await expectChangeAnnounced(seen);
    assert.equal((await storedAccounts())[0].avatarIcon, '');
  });

  test('the signature editor keeps images within the limit and cleans HTML before showing it', async () => {
    await page.getByRole('tab', { name: 'Signature' }).click();
    const paper = page.getByRole('textbox', { name: 'Signature' });
    await paper.click();
    await page.keyboard.type('Regards, Box');

    const images = page.getByTestId('signature-image-input');
    await images.setInputFiles({ name: 'exact.png', mimeType: 'image/png', buffer: pngOfSize(280_000) });
    await paper.locator('img').waitFor();
    await images.setInputFiles({ name: 'over.png', mimeType: 'image/png', buffer: pngOfSize(280_001) });
    await page.getByRole('alert').filter({ hasText: 'Use a PNG, JPEG, GIF, or WebP image under 280 KB.' }).waitFor();
    assert.equal(await paper.locator('img').count(), 1);

    await page.getByRole('radio', { name: 'HTML' }).click();
    const source = page.getByLabel('Signature HTML');
    assert.match(await source.inputValue(), /Regards, Box.*<img src="data:image\/png;base64,/s);
    const typed =
      '<p>Regards, <b>Box</b></p><script>window.__ran = 1</script><img src="x" onerror="window.__ran = 2">' +
      '<a href="javascript:window.__ran = 3">site</a><form action="https://example.test"><input name="p"></form>';
    await source.fill(typed);
    await page.getByRole('radio', { name: 'Visual' }).click();
    const shown = await paper.evaluate((element) => element.innerHTML);
    assert.equal(shown, '<p>Regards, <b>Box</b></p><img src="x"><a>site</a>');
    assert.equal(await page.evaluate(() => window.__ran), undefined);

    const seen = await changesSeen();
    const saved = page.waitForRequest((request) => request.url().endsWith('/__quenrift/invoke/save_signature'));
    await page.getByRole('button', { name: 'Save signature' }).click();
    assert.equal(JSON.parse((await saved).postData()).request.html, shown);
    await page.getByRole('status').filter({ hasText: 'Signature saved.' }).waitFor();
    await expectChangeAnnounced(seen);
    assert.match((await storedAccounts())[0].signatureHtml, /Regards, <b>Box<\/b>/);
    await shoot('signature');
    await page.getByRole('tab', { name: 'Account' }).click();
  });

  test('a setup link fills the form and saves nothing by itself', async () => {
    const record = {
      email: 'box15@example.test', name: 'From a link', username: 'box15', imapHost: 'imap.link.example', imapPort: 1993,
      imapSecurity: 'ssl', smtpHost: 'smtp.link.example', smtpPort: 2465, smtpSecurity: 'ssl',
    };
    await mail.evaluate((payload) => window.__QUENRIFT_IPC__.emit('quenrift://setup-account', payload), record);
    await page.getByText('This link fills the form for box15@example.test.', { exact: false }).waitFor();
    assert.equal(await field('Email address').inputValue(), 'box15@example.test');
    assert.equal(await field('IMAP server').inputValue(), 'imap.link.example');
    assert.equal(await field('Port').inputValue(), '1993');
    assert.equal(await field('SMTP port').inputValue(), '2465');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('type')), 'password');
    await shoot('setup-link');
    const accounts = await storedAccounts();
    assert.deepEqual(accounts.map((account) => account.email), [ADDRESS]);
  });

  test('the "show this account" request selects it, and removing asks first', async () => {
    const [account] = await storedAccounts();
    await mail.evaluate((id) => window.__QUENRIFT_IPC__.emit('quenrift://edit-account', id), account.id);
    await page.getByRole('heading', { name: 'Box 16' }).waitFor();

    await page.getByRole('button', { name: 'Remove account' }).click();
    // Off the Mac the question names this computer.
    await page.getByText(`Remove ${ADDRESS} from this computer?`, { exact: false }).waitFor();
    await page.getByRole('button', { name: 'Cancel' }).click();
    assert.equal((await storedAccounts()).length, 1);

    const seen = await changesSeen();
    await page.getByRole('button', { name: 'Remove account' }).click();
    await page.getByRole('alertdialog').getByRole('button', { name: 'Remove account' }).click();
    await page.getByRole('status').filter({ hasText: 'Account removed.' }).waitFor();
    await expectChangeAnnounced(seen);
    assert.equal((await storedAccounts()).length, 0);
    await page.getByRole('heading', { name: 'New account' }).waitFor();
  });

  test('the add menu lists the providers in order', async () => {
    await page.getByRole('button', { name: '+ Add account' }).click();
    const items = await page.locator('.add-menu-item > span:last-child').allTextContents();
    assert.deepEqual(items, ['Google', 'Microsoft 365', 'Outlook.com', 'iCloud', 'Yahoo', 'AOL', 'Other IMAP account']);
    await shoot('add-menu');
    await page.getByRole('menuitem', { name: 'Yahoo' }).click();
    assert.equal(await field('IMAP server').inputValue(), 'imap.mail.yahoo.com');
    await page.getByText('Yahoo needs an app password.').waitFor();
  });

  test('a browser sign-in shows its failure in the dialog, and cancelling closes it', async () => {
    await page.getByRole('button', { name: '+ Add account' }).click();
    await page.getByRole('menuitem', { name: 'Google' }).click();
    const dialog = page.getByRole('dialog', { name: 'Sign in with your browser' });
    await dialog.getByText('Quenrift opens Google in your browser.', { exact: false }).waitFor();
    // This harness has no sign-in client configured for any provider.
    await dialog.getByRole('button', { name: 'Continue' }).click();
    await dialog.getByRole('alert').filter({ hasText: 'Sign-in for this provider is not configured yet.' }).waitFor();
    await shoot('sign-in');
    const cancelled = page.waitForResponse((response) => response.url().endsWith('/__quenrift/invoke/cancel_oauth'));
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await cancelled;
    assert.equal(await page.getByRole('dialog').count(), 0);
    assert.equal(await page.getByRole('alert').count(), 0);
    assert.equal((await storedAccounts()).length, 0);
  });

  test('appearance and updates pages', async () => {
    await page.getByRole('button', { name: 'Appearance' }).click();
    await shoot('appearance');
    await page.getByRole('radio', { name: 'Dark' }).check();
    await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'dark');
    await mail.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'dark');
    await page.getByRole('radio', { name: 'System' }).check();

    await page.getByRole('button', { name: 'Updates' }).click();
    const status = page.getByRole('status');
    await page.waitForFunction(() => !document.querySelector('.update-status')?.textContent?.includes('Checking'));
    // The page asks the shell's updater; the harness's finds no newer release, and it does not run from
    // a package-managed place.
    assert.equal(await status.textContent(), 'Quenrift is up to date.');
    assert.equal(await page.getByRole('button', { name: 'Restart to update' }).count(), 0);
    await shoot('updates');
  });
});
