// The settings window when the desktop has no keyring: the harness uses the Secret Service on a session
// bus that nothing offers it on. Saving an account proves the login against the real Dovecot, then cannot
// keep the password: the page says what to do, in the person's language, and nothing is saved.
// Run: node --test tests/e2e/keyring-faults.test.mjs (needs the harness built in build/default and the page in dist/)
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, startKeyring, startPeersWith } from './peers.mjs';

const ADDRESS = 'box20@example.test';

let bus;
let peers;
let browser;

before(async () => {
  bus = startKeyring({ withoutKeyring: true });
  peers = await startPeersWith({ harnessArgs: ['--secret-service'], harnessEnv: bus.env });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await peers?.stop();
  bus?.stop();
});

// The new-account form filled in for the scratch mailbox over STARTTLS, then saved.
async function saveInSettings(locale, labels) {
  const context = await browser.newContext({ locale, timezoneId: 'Europe/Amsterdam', viewport: { width: 980, height: 760 } });
  const page = await context.newPage();
  await page.goto(peers.pageUrl('&window=settings'));
  await page.locator('.accounts-page').waitFor();
  const field = (name) => page.getByLabel(name, { exact: true });
  await field(labels.email).fill(ADDRESS);
  await field(labels.server).fill('localhost');
  await page.locator('.server-row').first().getByLabel(labels.security).selectOption('starttls');
  await field(labels.port).fill(String(peers.imapPort));
  await field(labels.password).fill('box-pw');
  const answered = page.waitForResponse((response) => response.url().endsWith('/__quenrift/invoke/save_account'));
  await page.getByRole('button', { name: labels.save, exact: true }).click();
  const answer = await (await answered).json();
  return { context, page, answer };
}

describe('no keyring on the desktop', () => {
  const rows = [
    {
      locale: 'en-US',
      labels: { email: 'Email address', server: 'IMAP server', security: 'Security', port: 'Port', password: 'Password', save: 'Save' },
      sentence: "No keyring is running. Start your desktop's keyring (for example GNOME Keyring) and try again.",
    },
    {
      locale: 'nl-NL',
      labels: { email: 'E-mailadres', server: 'IMAP-server', security: 'Beveiliging', port: 'Poort', password: 'Wachtwoord', save: 'Bewaren' },
      sentence: 'Er draait geen sleutelhanger. Start de sleutelhanger van je bureaublad (bijvoorbeeld GNOME Keyring) en probeer het opnieuw.',
    },
  ];
  for (const { locale, labels, sentence } of rows) {
    test(`saving an account says what to do (${locale}), and nothing is saved`, async () => {
      const { context, page, answer } = await saveInSettings(locale, labels);
      try {
        assert.equal(answer, 'keyring_missing', 'the page receives the kind, not the bus\'s words');
        await page.getByRole('alert').filter({ hasText: sentence }).waitFor();
        assert.deepEqual(await peers.invoke('list_accounts'), []);
      } finally {
        await context.close();
      }
    });
  }
});
