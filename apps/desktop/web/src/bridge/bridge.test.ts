// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, removeBridge, type FakeBridge } from '../test/fakeBridge';
import * as commands from './commands';
import { emit, invoke, listen, NO_BRIDGE_TEXT } from './ipc';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(removeBridge);

describe('command arguments', () => {
  const ref = { accountId: 'a1', mailbox: 'INBOX', uid: 7, uidValidity: 99 };
  const rows: { name: string; call: () => Promise<unknown>; command: string; args: unknown }[] = [
    { name: 'list_accounts', call: () => commands.listAccounts(), command: 'list_accounts', args: {} },
    { name: 'list_messages of all accounts', call: () => commands.listMessages('', 'starred'), command: 'list_messages', args: { accountId: '', folder: 'starred' } },
    { name: 'refresh_inbox', call: () => commands.refreshInbox('a1', 'inbox'), command: 'refresh_inbox', args: { accountId: 'a1', folder: 'inbox' } },
    {
      name: 'message_action keeps only the message keys',
      call: () => commands.messageAction({ ...ref, subject: 'x' } as never, 'archive'),
      command: 'message_action',
      args: { request: { ...ref, action: 'archive' } },
    },
    { name: 'preload_messages', call: () => commands.preloadMessages([ref]), command: 'preload_messages', args: { request: { messages: [ref] } } },
    {
      name: 'send_message fills what is absent',
      call: () => commands.sendMessage({ accountId: 'a1', to: 'b@example.com', subject: 'S', body: 'B' }),
      command: 'send_message',
      args: { request: { accountId: 'a1', to: 'b@example.com', cc: '', bcc: '', subject: 'S', body: 'B', html: '', appendSignature: true, attachments: [] } },
    },
    {
      name: 'open_compose with a bare account id',
      call: () => commands.openCompose('a1'),
      command: 'open_compose',
      args: { accountId: 'a1', to: null, cc: null, subject: null, body: null },
    },
    {
      name: 'open_compose with nothing',
      call: () => commands.openCompose(),
      command: 'open_compose',
      args: { accountId: null, to: null, cc: null, subject: null, body: null },
    },
    { name: 'open_settings without an account', call: () => commands.openSettings(), command: 'open_settings', args: { accountId: null } },
    {
      name: 'save_account_appearance leaves unchanged keys out',
      call: () => commands.saveAccountAppearance({ accountId: 'a1', avatarColor: '#112233' }),
      command: 'save_account_appearance',
      args: { request: { accountId: 'a1', avatarColor: '#112233' } },
    },
    { name: 'set_icloud_sync', call: () => commands.setIcloudSync('a1', false), command: 'set_icloud_sync', args: { accountId: 'a1', enabled: false } },
    { name: 'set_titlebar_fill', call: () => commands.setTitlebarFill(1, 0.5, 0, 0.4), command: 'set_titlebar_fill', args: { red: 1, green: 0.5, blue: 0, alpha: 0.4 } },
  ];
  it.each(rows)('$name', async ({ call, command, args }) => {
    await call();
    expect(bridge.calls).toEqual([{ command, args }]);
  });

  it('save_account sends icloudSync true unless the form says false', async () => {
    const account = {
      id: '', email: 'a@example.com', displayName: 'A', imapHost: 'imap.example.com', imapPort: 993, imapSecurity: 'ssl',
      username: 'a', password: 'pw', smtpHost: '', smtpPort: 0, smtpSecurity: '', smtpUsername: '', smtpPassword: '',
      avatarColor: '', avatarIcon: '',
    };
    await commands.saveAccount(account);
    await commands.saveAccount({ ...account, icloudSync: false });
    expect(bridge.calls.map((call) => (call.args as any).request.icloudSync)).toEqual([true, false]);
  });
});

describe('without a bridge', () => {
  beforeEach(removeBridge);

  it('a command fails with the no-bridge text', async () => {
    await expect(invoke('list_accounts')).rejects.toThrow(NO_BRIDGE_TEXT);
  });
  it('listening and emitting fail quietly', async () => {
    expect(() => listen('quenrift://appearance', () => undefined)()).not.toThrow();
    await expect(emit('quenrift://appearance', {})).resolves.toBe(false);
  });
});

describe('listen', () => {
  it('passes command errors through as the native string', async () => {
    bridge.answers.list_accounts = () => Promise.reject('password_required');
    await expect(commands.listAccounts()).rejects.toBe('password_required');
  });

  it('delivers events until the subscription ends', () => {
    const seen: unknown[] = [];
    const stop = listen('quenrift://mail-arrived', (payload) => seen.push(payload));
    bridge.deliver('quenrift://mail-arrived', 1);
    stop();
    bridge.deliver('quenrift://mail-arrived', 2);
    expect(seen).toEqual([1]);
  });

  it('drops a subscription confirmed only after it was ended', async () => {
    let confirm!: (unlisten: () => void) => void;
    let unlistened = false;
    window.__QUENRIFT_IPC__!.listen = () =>
      new Promise((resolve) => {
        confirm = resolve;
      });
    const stop = listen('quenrift://appearance', () => undefined);
    stop();
    confirm(() => {
      unlistened = true;
    });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(unlistened).toBe(true);
  });
});
