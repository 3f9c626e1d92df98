// New mail through the poller and a composed message through the mail window, against the harness with
// Dovecot and the SMTP peer behind it.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, describe, test } from 'node:test';
import { appendToInbox, launchBrowser, repo, showOpenedWindow, startPeers, until } from './peers.mjs';

let peers;
let browser;
let smtp;

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** The SMTP peer on four fresh ports, with the Dovecot's server certificate; it writes what it accepts to dir/out. */
async function startSmtpPeer(dir, certDir) {
  const ports = new Set();
  while (ports.size < 4) ports.add(await freePort());
  const [starttls, tls, plain, login] = [...ports];
  // The peer's SMTP library is the system Python's.
  const child = spawn('/usr/bin/python3', [join(repo, 'tests/peers/smtp-peer.py'), dir, String(starttls), String(tls), String(plain),
    String(login), join(certDir, 'server.pem'), join(certDir, 'server.key')], {
    env: { ...process.env, QUENRIFT_PEER_OWNER_PID: String(process.pid) },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  await new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`the SMTP peer ended with ${code}`)));
    createInterface({ input: child.stdout }).on('line', (line) => {
      if (line === 'ready') resolve();
    });
  });
  return { child, starttls, out: join(dir, 'out') };
}

/** The stored message as the receiver sees it: headers, both bodies and the attachments' decoded bytes. */
function parseEml(path) {
  const script = `
import base64, email, json, sys
from email import policy
msg = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)
out = {'headers': {k.lower(): str(v) for k, v in msg.items()}, 'text': '', 'html': '', 'attachments': []}
for part in msg.walk():
    if part.is_multipart():
        continue
    if part.get_content_disposition() == 'attachment':
        out['attachments'].append({'filename': part.get_filename(), 'type': part.get_content_type(),
                                   'data': base64.b64encode(part.get_payload(decode=True)).decode()})
    elif part.get_content_type() == 'text/plain':
        out['text'] += part.get_content()
    elif part.get_content_type() == 'text/html':
        out['html'] += part.get_content()
print(json.dumps(out))
`;
  return JSON.parse(execFileSync('python3', ['-c', script, path]).toString());
}

async function advanceClock(ms) {
  const response = await fetch(`${peers.origin}/__test/clock/advance`, {
    method: 'POST',
    headers: { 'X-Quenrift-Token': peers.token, 'Content-Type': 'application/json' },
    body: JSON.stringify({ ms }),
  });
  assert.equal(response.status, 200);
}

function account(email, password, smtpFields = {}) {
  return {
    request: {
      id: '', email, displayName: '', imapHost: 'localhost', imapPort: peers.imapPort, imapSecurity: 'starttls',
      username: email, password, smtpHost: '', smtpPort: 0, smtpSecurity: '', smtpUsername: '', smtpPassword: '',
      avatarColor: '#2563eb', avatarIcon: '', icloudSync: false, ...smtpFields,
    },
  };
}

before(async () => {
  peers = await startPeers([
    { from: 'Ann Smith <ann@example.test>', subject: 'Older note', date: 'Fri, 13 Mar 2026 09:00:00 +0000', body: 'Already here.' },
  ]);
  smtp = await startSmtpPeer(join(peers.dir, 'smtp'), peers.mailDir);
  await peers.invoke('save_account', account('alice@example.test', 'alice-pw'));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  smtp?.child.kill('SIGTERM');
  await peers?.stop();
});

async function openMailWindow(context, rowText) {
  const page = await context.newPage();
  const refreshed = page.waitForResponse((response) => response.url().includes('/__quenrift/invoke/refresh_inbox'));
  await page.goto(peers.pageUrl());
  await refreshed;
  await page.locator('.message-row', { hasText: rowText }).waitFor();
  return page;
}

describe('new mail and sending', () => {
  test("a message delivered to the server appears at the poller's tick with one notification and one sound", async () => {
    const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1280, height: 760 } });
    // Every sound the page plays goes through an audio element's play().
    await context.addInitScript(() => {
      window.__plays = [];
      const play = HTMLMediaElement.prototype.play;
      HTMLMediaElement.prototype.play = function countedPlay() {
        window.__plays.push(this.currentSrc || this.src);
        return play.call(this);
      };
    });
    const page = await openMailWindow(context, 'Older note');
    const notificationsBefore = (await peers.testState('notifications')).length;
    const playsBefore = await page.evaluate(() => window.__plays.length);

    appendToInbox(peers,
      'From: Bob Stone <bob@example.test>\nTo: alice@example.test\nSubject: Fresh arrival\nDate: Sat, 14 Mar 2026 10:00:00 +0000\nMessage-ID: <fresh-1@example.test>\n\nJust in.\n');
    // Nothing happens before the tick: the poller sleeps on the harness clock.
    await page.waitForTimeout(300);
    assert.equal(await page.locator('.message-row', { hasText: 'Fresh arrival' }).count(), 0);

    await advanceClock(60_000);
    await page.locator('.message-row', { hasText: 'Fresh arrival' }).waitFor({ timeout: 60_000 });
    const notifications = await until(async () => {
      const list = await peers.testState('notifications');
      return list.length > notificationsBefore && list;
    }, 'the notification');
    // Late duplicates would come within this pause.
    await page.waitForTimeout(500);
    const after = await peers.testState('notifications');
    assert.equal(after.length, notificationsBefore + 1, JSON.stringify(after));
    assert.deepEqual(notifications.at(-1), { title: 'Bob Stone', body: 'Fresh arrival' });
    assert.equal(await page.evaluate(() => window.__plays.length), playsBefore + 1);
    await context.close();
  });

  test('a composed message with pills, Cc, Bcc, signature and two attachments reaches the SMTP server intact', async () => {
    const saved = await peers.invoke('save_account', account('box3@example.test', 'box-pw', {
      displayName: 'Box Three', smtpHost: 'localhost', smtpPort: smtp.starttls, smtpSecurity: 'starttls',
      smtpUsername: 'alice@example.test', smtpPassword: 'alice-pw',
    }));
    await peers.invoke('save_signature', { request: { accountId: saved.id, html: '<p>Warm regards,<br>Box Three</p>' } });

    const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1280, height: 760 } });
    // The mail window does the sending; it must be open to take the composer's hand-over. The composer
    // opens as on the desktop: the mail window asks the program for it, and the program makes the window
    // with its start record.
    const mail = await openMailWindow(context, 'Older note');
    await mail.locator('.rail-button[aria-label^="box3@example.test"]').click();
    const windows = await peers.testState('windows');
    await mail.getByRole('button', { name: 'New message' }).click();
    const { page, window } = await showOpenedWindow(context, peers, 'compose-', windows);
    assert.equal(window.title, 'New Message');
    assert.match(window.startScript, /^window\.__QUENRIFT_COMPOSE__ = /);
    await page.locator('.compose-form').waitFor();
    assert.equal(await page.locator('.compose-from select').inputValue(), saved.id, 'the composer starts on the account shown');
    await page.locator('.compose-editor [data-quenrift-signature]').waitFor();

    const inputs = page.locator('.recipient-input');
    await inputs.nth(0).pressSequentially('dora@example.test,');
    await inputs.nth(0).pressSequentially('ed@example.test;');
    await inputs.nth(1).pressSequentially('carl@example.test,');
    await inputs.nth(2).pressSequentially('hidden@example.test,');
    const rows = page.locator('.recipient-row');
    assert.deepEqual(await rows.nth(0).locator('.pill').allTextContents(), ['dora@example.test', 'ed@example.test']);
    assert.deepEqual(await rows.nth(1).locator('.pill').allTextContents(), ['carl@example.test']);
    assert.deepEqual(await rows.nth(2).locator('.pill').allTextContents(), ['hidden@example.test']);
    await page.locator('#compose-subject').fill('Quarterly files');
    await page.locator('.compose-editor > :first-child').click();
    await page.keyboard.type('Here are both files.');

    const text = Buffer.from('first line\r\nsecond line\nno newline at the end: é ✓');
    // Every byte value, then random bytes: long enough to span many encoded lines.
    const binary = Buffer.concat([Buffer.from(Array.from({ length: 256 }, (_, i) => i)), randomBytes(100_000)]);
    await page.locator('[data-testid=compose-files]').setInputFiles([
      { name: 'notes.txt', mimeType: 'text/plain', buffer: text },
      { name: 'data.bin', mimeType: 'application/octet-stream', buffer: binary },
    ]);
    await until(async () => (await page.locator('.compose-file').count()) === 2, 'both attachments');

    await page.locator('.compose-send').click();
    const record = join(smtp.out, '0001.json');
    await until(() => existsSync(record), 'the SMTP peer to store the message');

    const envelope = JSON.parse(readFileSync(record, 'utf8'));
    assert.equal(envelope.mail_from, 'box3@example.test');
    assert.deepEqual([...envelope.rcpt_tos].sort(),
      ['carl@example.test', 'dora@example.test', 'ed@example.test', 'hidden@example.test']);
    assert.equal(envelope.auth_login, 'alice@example.test');
    assert.equal(envelope.tls, true);

    const eml = join(smtp.out, '0001.eml');
    assert.doesNotMatch(readFileSync(eml, 'latin1'), /hidden@example\.test/i, 'Bcc stays in the envelope only');
    const message = parseEml(eml);
    assert.match(message.headers.from, /box3@example\.test/);
    assert.match(message.headers.to, /dora@example\.test/);
    assert.match(message.headers.to, /ed@example\.test/);
    assert.equal(message.headers.cc, 'carl@example.test');
    assert.equal(message.headers.bcc, undefined);
    assert.equal(message.headers.subject, 'Quarterly files');
    assert.match(message.text, /Here are both files\.[\s\S]*Warm regards,\s*\n\s*Box Three/);
    assert.match(message.html, /Box Three/);
    assert.deepEqual(message.attachments.map((part) => [part.filename, part.type]),
      [['notes.txt', 'text/plain'], ['data.bin', 'application/octet-stream']]);
    assert.ok(Buffer.from(message.attachments[0].data, 'base64').equals(text), 'the text file arrives unchanged');
    assert.ok(Buffer.from(message.attachments[1].data, 'base64').equals(binary), 'the binary file arrives unchanged');
    await context.close();
  });

  test('a message the server refuses comes back in a composer with its recipients, subject, text, files and the failure', async () => {
    const saved = await peers.invoke('save_account', account('box4@example.test', 'box-pw', {
      smtpHost: 'localhost', smtpPort: smtp.starttls, smtpSecurity: 'starttls',
      smtpUsername: 'alice@example.test', smtpPassword: 'alice-pw',
    }));
    const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1280, height: 760 } });
    const mail = await openMailWindow(context, 'Older note');
    await mail.locator('.rail-button[aria-label^="box4@example.test"]').click();
    let windows = await peers.testState('windows');
    await mail.getByRole('button', { name: 'New message' }).click();
    const { page } = await showOpenedWindow(context, peers, 'compose-', windows);
    await page.locator('.compose-form').waitFor();
    assert.equal(await page.locator('.compose-from select').inputValue(), saved.id);

    const inputs = page.locator('.recipient-input');
    await inputs.nth(0).pressSequentially('refused@example.test,');
    await inputs.nth(1).pressSequentially('carl@example.test,');
    await inputs.nth(2).pressSequentially('hidden@example.test,');
    await page.locator('#compose-subject').fill('Not taken');
    await page.locator('.compose-editor > :first-child').click();
    await page.keyboard.type('Words that must not be lost.');
    await page.keyboard.press('Control+b');
    await page.keyboard.type(' Bold too.');
    const file = Buffer.concat([Buffer.from('kept file '), randomBytes(50_000)]);
    await page.locator('[data-testid=compose-files]').setInputFiles([{ name: 'kept.bin', mimeType: 'application/octet-stream', buffer: file }]);
    await page.locator('.compose-file').waitFor();

    windows = await peers.testState('windows');
    const stored = () => (existsSync(smtp.out) ? readdirSync(smtp.out).filter((name) => name.endsWith('.json')).sort() : []);
    const storedBefore = stored().length;
    await page.locator('.compose-send').click();
    // The mail window reports the failure, and the program opens a composer holding the message.
    await mail.locator('.send-toast.error', { hasText: 'Recipient address rejected' }).waitFor();
    const back = await showOpenedWindow(context, peers, 'compose-', windows);
    const again = back.page;
    await again.locator('.compose-form').waitFor();
    const rows = again.locator('.recipient-row');
    await rows.nth(0).locator('.pill', { hasText: 'refused@example.test' }).waitFor();
    assert.deepEqual(await rows.nth(0).locator('.pill').allTextContents(), ['refused@example.test']);
    assert.deepEqual(await rows.nth(1).locator('.pill').allTextContents(), ['carl@example.test']);
    assert.deepEqual(await rows.nth(2).locator('.pill').allTextContents(), ['hidden@example.test']);
    assert.equal(await again.locator('#compose-subject').inputValue(), 'Not taken');
    assert.equal(await again.locator('.compose-from select').inputValue(), saved.id);
    // The editor writes the space typed before the bold text as a no-break space.
    const editorText = (await again.locator('.compose-editor').innerText()).replace(/\u00a0/g, ' ');
    assert.match(editorText, /Words that must not be lost\. Bold too\./);
    assert.equal(await again.locator('.compose-editor b, .compose-editor strong').count() > 0, true, 'the formatting comes back');
    assert.deepEqual(await again.locator('.compose-file').allTextContents(), ['kept.bin']);
    assert.match(await again.getByRole('alert').first().innerText(), /Recipient address rejected/);
    // The kept copy goes once the composer holds the message.
    const pending = join(peers.dir, 'data', 'pending-sends');
    await until(() => !existsSync(pending) || readdirSync(pending).length === 0, 'the kept copy to go');

    // Sent again to a recipient the server takes, the files arrive byte for byte.
    await rows.nth(0).locator('.pill-remove').click();
    await again.locator('.recipient-input').nth(0).pressSequentially('dora@example.test,');
    await again.locator('.compose-send').click();
    const record = await until(() => stored().length > storedBefore && stored().at(-1), 'the SMTP peer to store the message sent again');
    const envelope = JSON.parse(readFileSync(join(smtp.out, record), 'utf8'));
    assert.deepEqual([...envelope.rcpt_tos].sort(), ['carl@example.test', 'dora@example.test', 'hidden@example.test']);
    const message = parseEml(join(smtp.out, record.replace('.json', '.eml')));
    assert.equal(message.headers.subject, 'Not taken');
    assert.match(message.text, /Words that must not be lost\. Bold too\./);
    assert.deepEqual(message.attachments.map((part) => part.filename), ['kept.bin']);
    assert.ok(Buffer.from(message.attachments[0].data, 'base64').equals(file), 'the file arrives unchanged');
    await context.close();
  });
});
