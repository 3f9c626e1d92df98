// The peers of an end-to-end run: a private Dovecot with mail for alice, and the harness serving the
// built page, both on 127.0.0.1 and started here. Headless Chromium is driven through playwright-core,
// which the page's package installs.
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer as createHttpsServer } from 'node:https';
import { createRequire } from 'node:module';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { faviconHost } from '../../apps/desktop/web/build-settings.mjs';

export const repo = fileURLToPath(new URL('../..', import.meta.url));
// Every time limit of these tests guards against a hang only: far above any honest run, on any machine.
export const HANG_GUARD_MS = 600_000;
const peers = join(repo, 'tests/peers');
const requireFromWeb = createRequire(join(repo, 'apps/desktop/web/package.json'));
export const { chromium } = requireFromWeb('playwright-core');

export const harnessPath =
  process.env.QUENRIFT_HARNESS ?? join(repo, 'build/default/apps/desktop/native/quenrift_harness');

function listenAnywhere() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

/** Free ports, all held open until every one is chosen, so that no two are the same. */
async function freePorts(count) {
  const servers = [];
  for (let i = 0; i < count; i += 1) servers.push(await listenAnywhere());
  const ports = servers.map((server) => server.address().port);
  await Promise.all(servers.map((server) => new Promise((resolve) => server.close(resolve))));
  return ports;
}

/** Appends messages to alice's INBOX over IMAP with STARTTLS, trusting the test CA. */
function appendMail(dir, imapPort, messages) {
  const script = `
import imaplib, json, ssl, sys, time
dir, port, messages = sys.argv[1], int(sys.argv[2]), json.loads(sys.argv[3])
ctx = ssl.create_default_context(cafile=dir + '/ca.pem')
m = imaplib.IMAP4('127.0.0.1', port); m.starttls(ssl_context=ctx); m.login('alice@example.test', 'alice-pw')
for i, msg in enumerate(messages):
    raw = ('From: %s\\r\\nTo: alice@example.test\\r\\nSubject: %s\\r\\nDate: %s\\r\\nMessage-ID: <e2e-%d@example.test>\\r\\n'
           'MIME-Version: 1.0\\r\\nContent-Type: text/plain; charset=utf-8\\r\\n\\r\\n%s\\r\\n') % (
           msg['from'], msg['subject'], msg['date'], i, msg['body'])
    m.append('INBOX', msg.get('flags', ''), imaplib.Time2Internaldate(time.time()), raw.encode('utf-8'))
m.logout()
`;
  execFileSync('python3', ['-c', script, dir, String(imapPort), JSON.stringify(messages)]);
}

/** Reads IMAP state for assertions: the flags of every INBOX message and the size of a folder. */
// Resolves with the first truthy value of `check()`, asked every 50 ms; fails after a cap that only a broken
// program reaches, however busy the machine.
export async function until(check, what, capMs = HANG_GUARD_MS) {
  const cap = Date.now() + capMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > cap) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

export function imapState(dir, imapPort, folder) {
  const script = `
import imaplib, json, ssl, sys
dir, port, folder = sys.argv[1], int(sys.argv[2]), sys.argv[3]
ctx = ssl.create_default_context(cafile=dir + '/ca.pem')
m = imaplib.IMAP4('127.0.0.1', port); m.starttls(ssl_context=ctx); m.login('alice@example.test', 'alice-pw')
typ, data = m.select(folder, readonly=True)
count = int(data[0])
flags = []
if count:
    typ, rows = m.fetch('1:*', '(FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT)])')
    for row in rows:
        if isinstance(row, tuple):
            flags.append({'meta': row[0].decode(), 'subject': row[1].decode().strip()})
print(json.dumps({'count': count, 'messages': flags}))
m.logout()
`;
  return JSON.parse(execFileSync('python3', ['-c', script, dir, String(imapPort), folder]).toString());
}

/** Dovecot with `messages` in alice's inbox, and the harness in front of it. */
export function startPeers(messages) {
  return startPeersWith({ messages });
}

const FAVICON_HOST = faviconHost();
const FAVICON_FIXTURE = readFileSync(join(repo, 'tests/e2e/fixtures/favicon.png'));
const isLocal = (url) => url.hostname === '127.0.0.1';

/**
 * Keeps a browser context on this machine. Requests to 127.0.0.1 go through; every other request is
 * answered here and never leaves: icons from the favicon service get a local image, anything else is
 * refused. A refused request that no `expectOutside(context, pattern)` announced is recorded in
 * `unexpected`, and closing the browser fails on it.
 */
async function guardNetwork(context, unexpected) {
  context.expectedOutside = [];
  // Playwright's own limits (30 s for a wait or a click) are windows a busy machine can miss.
  context.setDefaultTimeout(HANG_GUARD_MS);
  context.setDefaultNavigationTimeout(HANG_GUARD_MS);
  await context.route(
    (url) => !isLocal(url),
    (route) => {
      const url = new URL(route.request().url());
      if (url.protocol === 'https:' && url.host === FAVICON_HOST && url.pathname === '/s2/favicons')
        return route.fulfill({ status: 200, contentType: 'image/png', body: FAVICON_FIXTURE });
      if (!context.expectedOutside.some((pattern) => pattern.test(url.href))) unexpected.push(url.href);
      return route.abort('blockedbyclient');
    },
  );
  return context;
}

/** Announces outside requests a test causes on purpose (a link, a remote image); they are refused all the same. */
export function expectOutside(context, pattern) {
  context.expectedOutside.push(pattern);
}

/**
 * Headless Chromium whose contexts are guarded (`guardNetwork`); it resolves no host name at all, so nothing
 * the routes miss reaches the network either. `browser.close()` fails when a page asked for an outside
 * address that its test did not expect.
 */
export async function launchBrowser() {
  const browser = await chromium.launch({
    timeout: HANG_GUARD_MS,
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run', '--disable-quic', '--autoplay-policy=no-user-gesture-required',
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
    ],
  });
  const unexpected = [];
  const newContext = browser.newContext.bind(browser);
  const close = browser.close.bind(browser);
  browser.newContext = async (options) => guardNetwork(await newContext(options), unexpected);
  browser.newPage = async (options) => {
    const context = await browser.newContext(options);
    const page = await context.newPage();
    page.on('close', () => context.close().catch(() => undefined));
    return page;
  };
  browser.close = async (options) => {
    await close(options);
    if (unexpected.length) throw new Error(`pages asked for outside addresses: ${[...new Set(unexpected)].join(', ')}`);
  };
  browser.unexpectedOutside = unexpected;
  return browser;
}

/**
 * A private session bus with an unlocked gnome-keyring (tests/peers/keyring-up); with `withoutKeyring`, the
 * bus alone, on which nothing offers the Secret Service. `env` is what a process needs to use it; `items`
 * reads the items carrying all of `attributes`, secrets included, straight from the keyring through
 * libsecret, not through the program.
 */
export function startKeyring({ withoutKeyring = false } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'quenrift-keyring-'));
  execFileSync(join(peers, 'keyring-up'), withoutKeyring ? [dir, '--without-keyring'] : [dir], {
    env: { ...process.env, QUENRIFT_PEER_OWNER_PID: String(process.pid) },
    stdio: 'ignore',
  });
  const address = readFileSync(join(dir, 'bus.address'), 'utf8').trim();
  const env = { DBUS_SESSION_BUS_ADDRESS: address };
  const script = `
import gi, json, sys
gi.require_version('Secret', '1')
from gi.repository import Secret
service = Secret.Service.get_sync(Secret.ServiceFlags.OPEN_SESSION, None)
flags = Secret.SearchFlags.ALL | Secret.SearchFlags.UNLOCK | Secret.SearchFlags.LOAD_SECRETS
items = service.search_sync(None, json.loads(sys.argv[1]), flags, None)
print(json.dumps([{'attributes': dict(i.get_attributes()), 'secret': i.get_secret().get_text()} for i in items]))
`;
  return {
    env,
    items: (attributes) =>
      JSON.parse(
        execFileSync('/usr/bin/python3', ['-c', script, JSON.stringify(attributes)], { env: { ...process.env, ...env } }).toString(),
      ),
    stop() {
      execFileSync(join(peers, 'keyring-down'), [dir], { stdio: 'ignore' });
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/**
 * Dovecot with `messages` for alice, and the harness with test-only options: `harnessArgs` are added to its command line and
 * `harnessEnv` to its environment; `beforeHarness(peers)` runs once Dovecot is up, for servers the options
 * name (it gets { dir, mailDir, imapPort, imapsPort } and returns extra arguments).
 */
export async function startPeersWith({ messages = [], harnessArgs = [], harnessEnv = {}, beforeHarness } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'quenrift-e2e-'));
  chmodSync(dir, 0o755);
  const [imapPort, imapsPort] = await freePorts(2);
  const env = { ...process.env, QUENRIFT_PEER_OWNER_PID: String(process.pid) };
  const mailDir = join(dir, 'dovecot');
  execFileSync(join(peers, 'dovecot-up'), [mailDir, String(imapPort), String(imapsPort)], { env, stdio: 'ignore' });
  if (messages.length) appendMail(mailDir, imapPort, messages);
  const extra = beforeHarness ? await beforeHarness({ dir, mailDir, imapPort, imapsPort }) : [];

  const harness = spawn(harnessPath, ['--data-dir', join(dir, 'data'), ...harnessArgs, ...(extra ?? [])], {
    env: { ...process.env, SSL_CERT_FILE: join(mailDir, 'ca.pem'), ...harnessEnv },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const ready = await new Promise((resolve, reject) => {
    harness.once('exit', (code) => reject(new Error(`harness ended with ${code}`)));
    createInterface({ input: harness.stdout }).on('line', (line) => {
      const match = /^listening (\d+) (\w+)$/.exec(line);
      if (match) resolve({ port: Number(match[1]), token: match[2] });
    });
  });
  const origin = `http://127.0.0.1:${ready.port}`;
  const headers = { 'X-Quenrift-Token': ready.token, 'Content-Type': 'application/json' };
  return {
    dir,
    mailDir,
    imapPort,
    imapsPort,
    origin,
    token: ready.token,
    pageUrl: (query = '') => `${origin}/?token=${ready.token}${query}`,
    async invoke(command, args = {}) {
      const response = await fetch(`${origin}/__quenrift/invoke/${encodeURIComponent(command)}`, {
        method: 'POST', headers, body: JSON.stringify(args),
      });
      const value = await response.json();
      if (!response.ok) throw new Error(`${command}: ${JSON.stringify(value)}`);
      return value;
    },
    testState: async (name) => (await fetch(`${origin}/__test/${name}`, { headers })).json(),
    /** Stops Dovecot (its ports refuse connections until `startImap`); the mail stays. */
    stopImap() {
      execFileSync(join(peers, 'dovecot-down'), [mailDir], { stdio: 'ignore' });
    },
    /** Starts Dovecot again on the same ports with the same mail. */
    startImap() {
      execFileSync(join(peers, 'dovecot-up'), [mailDir, String(imapPort), String(imapsPort)], { env, stdio: 'ignore' });
    },
    /** Chooses one of the program's own menu items ("settings", "check-update", "compose"). */
    async menu(id) {
      const response = await fetch(`${origin}/__test/menu`, { method: 'POST', headers, body: JSON.stringify({ id }) });
      if (!response.ok) throw new Error(`menu ${id}: ${response.status}`);
    },
    async stop() {
      harness.kill('SIGTERM');
      execFileSync(join(peers, 'dovecot-down'), [mailDir], { stdio: 'ignore' });
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/**
 * An HTTPS server on 127.0.0.1 with the test PKI's server certificate (trusted by the harness through
 * SSL_CERT_FILE). `handler(request, body)` answers with { status?, type?, body }; every request is
 * recorded as { method, url, body }.
 */
export async function startTlsServer(pkiDir, handler) {
  const requests = [];
  const server = createHttpsServer(
    { cert: readFileSync(join(pkiDir, 'server.pem')), key: readFileSync(join(pkiDir, 'server.key')) },
    (request, response) => {
      const chunks = [];
      request.on('data', (chunk) => chunks.push(chunk));
      request.on('end', async () => {
        const body = Buffer.concat(chunks).toString('utf8');
        requests.push({ method: request.method, url: request.url, body });
        const answer = await handler(request, body);
        response.writeHead(answer.status ?? 200, { 'Content-Type': answer.type ?? 'application/json', Connection: 'close' });
        response.end(answer.body);
      });
    },
  );
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

/**
 * Where alice's messages with `subject` in their Subject line are on the server: one entry
 * { folder, flags } per copy found in `folders`, flags as the server lists them ("\\Seen", ...).
 */
export function imapFind(dir, imapPort, subject, folders = ['INBOX', 'Junk', 'Trash', 'Archive']) {
  const script = `
import imaplib, json, re, ssl, sys
dir, port, subject, folders = sys.argv[1], int(sys.argv[2]), sys.argv[3], json.loads(sys.argv[4])
ctx = ssl.create_default_context(cafile=dir + '/ca.pem')
m = imaplib.IMAP4('127.0.0.1', port); m.starttls(ssl_context=ctx); m.login('alice@example.test', 'alice-pw')
found = []
for folder in folders:
    typ, data = m.select(folder, readonly=True)
    if typ != 'OK' or int(data[0]) == 0:
        continue
    typ, rows = m.fetch('1:*', '(FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT)])')
    for row in rows:
        if isinstance(row, tuple) and subject in row[1].decode():
            flags = re.search(r'FLAGS \\(([^)]*)\\)', row[0].decode())
            found.append({'folder': folder, 'flags': flags.group(1).split() if flags else []})
print(json.dumps(found))
m.logout()
`;
  return JSON.parse(
    execFileSync('python3', ['-c', script, dir, String(imapPort), subject, JSON.stringify(folders)]).toString(),
  );
}

/** Appends one raw message (lines ending in \n) to a user's INBOX on the peers' Dovecot, by default alice's. */
export function appendToInbox(peers, raw, { user = 'alice@example.test', password = 'alice-pw' } = {}) {
  const script = `
import imaplib, ssl, sys, time
dir, port, user, password, raw = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
ctx = ssl.create_default_context(cafile=dir + '/ca.pem')
m = imaplib.IMAP4('127.0.0.1', port); m.starttls(ssl_context=ctx); m.login(user, password)
m.append('INBOX', '', imaplib.Time2Internaldate(time.time()), raw.replace('\\n', '\\r\\n').encode('utf-8'))
m.logout()
`;
  execFileSync('python3', ['-c', script, peers.mailDir, String(peers.imapPort), user, password, raw]);
}

/** Opaque pages for screenshots, unless a test stored an appearance: the desktop window shows the desktop through them. */
export function keepPagesOpaque(context) {
  return context.addInitScript(() => {
    if (!localStorage.getItem('quenrift.appearance'))
      localStorage.setItem('quenrift.appearance', JSON.stringify({ theme: 'system', transparency: 0, showAvatars: true }));
  });
}

/** Saves alice's account with her password, reading mail from the peers' Dovecot over STARTTLS. */
export function saveAlice(peers) {
  return peers.invoke('save_account', {
    request: {
      id: '', email: 'alice@example.test', displayName: 'Alice', imapHost: 'localhost', imapPort: peers.imapPort,
      imapSecurity: 'starttls', username: 'alice@example.test', password: 'alice-pw', smtpHost: '', smtpPort: 0,
      smtpSecurity: '', smtpUsername: '', smtpPassword: '', avatarColor: '#2563eb', avatarIcon: '', icloudSync: false,
    },
  });
}

/**
 * Shows the window the program opens next, as the desktop shell would: once the program has opened a window
 * whose label starts with `labelPrefix` (and that was not open at `since`, the list of windows before), a page
 * of `context` loads the window's entry with the start record the program made for it. Gives the page and
 * the program's record of the window.
 */
export async function showOpenedWindow(context, peers, labelPrefix, since = []) {
  const known = new Set(since.map((window) => window.label));
  let opened;
  for (let tries = 0; !opened && tries < 200; tries += 1) {
    opened = (await peers.testState('windows')).find((window) => window.label.startsWith(labelPrefix) && window.open && !known.has(window.label));
    if (!opened) await new Promise((resolve) => setTimeout(resolve, 50));
  }
  if (!opened) throw new Error(`the program opened no ${labelPrefix} window`);
  const page = await context.newPage();
  await page.goto(peers.pageUrl(`&window=${encodeURIComponent(opened.label)}`));
  return { page, window: opened };
}

/**
 * The mail window in a browser context of its own, once its first refresh has answered and a row (the
 * first, or the one holding `rowText`) is shown. Other options go to the context.
 */
export async function openMailWindow(browser, peers, { rowText, ...contextOptions } = {}) {
  const context = await browser.newContext({
    locale: 'en-US', timezoneId: 'Europe/Amsterdam', viewport: { width: 1280, height: 760 }, ...contextOptions,
  });
  const page = await context.newPage();
  const refreshed = page.waitForResponse((response) => response.url().endsWith('/__quenrift/invoke/refresh_inbox'));
  await page.goto(peers.pageUrl());
  const status = (await refreshed).status();
  if (status !== 200) throw new Error(`the first refresh answered ${status}`);
  const row = rowText ? page.locator('.message-row', { hasText: rowText }) : page.locator('.message-row').first();
  await row.waitFor();
  return { context, page };
}

/**
 * In one browser context: a mail window that counts "quenrift://accounts-changed" events in
 * window.__accountsChanged, and the settings window once its accounts page is shown.
 */
export async function openMailAndSettings(context, peers) {
  const mail = await context.newPage();
  await mail.goto(peers.pageUrl());
  await mail.evaluate(() => {
    window.__accountsChanged = 0;
    window.__QUENRIFT_IPC__.listen('quenrift://accounts-changed', () => {
      window.__accountsChanged += 1;
    });
  });
  const page = await context.newPage();
  await page.goto(peers.pageUrl('&window=settings'));
  await page.locator('.accounts-page').waitFor();
  return { mail, page };
}
