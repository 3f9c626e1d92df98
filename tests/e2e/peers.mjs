// The peers of an end-to-end run: a private Dovecot with mail for alice, and the harness serving the
// built page, both on 127.0.0.1 and started here. Headless Chromium is driven through playwright-core,
// which the page's package installs.
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

export const repo = fileURLToPath(new URL('../..', import.meta.url));
const peers = join(repo, 'tests/peers');
const requireFromWeb = createRequire(join(repo, 'apps/desktop/web/package.json'));
export const { chromium } = requireFromWeb('playwright-core');

export const harnessPath =
  process.env.QUENRIFT_HARNESS ?? join(repo, 'build/default/apps/desktop/native/quenrift_harness');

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

export async function startPeers(messages) {
  const dir = mkdtempSync(join(tmpdir(), 'quenrift-e2e-'));
  // Dovecot's unprivileged processes must be able to walk into their directory below this one.
  chmodSync(dir, 0o755);
  const imapPort = await freePort();
  const imapsPort = await freePort();
  const env = { ...process.env, QUENRIFT_PEER_OWNER_PID: String(process.pid) };
  execFileSync(join(peers, 'dovecot-up'), [join(dir, 'dovecot'), String(imapPort), String(imapsPort)], { env, stdio: 'ignore' });
  const mailDir = join(dir, 'dovecot');
  appendMail(mailDir, imapPort, messages);

  const harness = spawn(harnessPath, ['--data-dir', join(dir, 'data')], {
    env: { ...process.env, SSL_CERT_FILE: join(mailDir, 'ca.pem') },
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

  async function post(path, body) {
    const response = await fetch(origin + path, {
      method: 'POST',
      headers: { 'X-Quenrift-Token': ready.token, 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    const value = await response.json();
    if (!response.ok) throw new Error(`${path}: ${JSON.stringify(value)}`);
    return value;
  }
  async function get(path) {
    const response = await fetch(origin + path, { headers: { 'X-Quenrift-Token': ready.token } });
    return response.json();
  }

  return {
    dir,
    mailDir,
    imapPort,
    origin,
    token: ready.token,
    pageUrl: (query = '') => `${origin}/?token=${ready.token}${query}`,
    invoke: (command, args = {}) => post('/__quenrift/invoke/' + encodeURIComponent(command), args),
    testState: (name) => get('/__test/' + name),
    async stop() {
      harness.kill('SIGTERM');
      execFileSync(join(peers, 'dovecot-down'), [mailDir], { stdio: 'ignore' });
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run', '--disable-quic', '--autoplay-policy=no-user-gesture-required',
    ],
  });
}
