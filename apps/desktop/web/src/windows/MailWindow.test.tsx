// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { DEFAULT_APPEARANCE } from '../appearance/setting';
import { EVENTS } from '../bridge/events';
import type { AccountView, MessageView } from '../bridge/types';
import { installFakeBridge, removeBridge, type FakeBridge } from '../test/fakeBridge';
import { testRoot, translated } from '../test/testRoot';
import { MailWindow } from './MailWindow';

const account = { id: 'a1', email: 'ann@example.com', displayName: 'Ann', unreadCount: 1, hasPassword: true } as AccountView;

const row = (uid: number): MessageView => ({
  accountId: 'a1', mailbox: 'INBOX', uid, uidValidity: 7, subject: `Subject ${uid}`, senderName: `Sender ${uid}`,
  senderEmail: `s${uid}@example.com`, receivedAt: '2026-12-01T10:00:00Z', unread: uid === 1, flagged: false,
  preview: `Preview ${uid}`, hasAttachments: false,
});

/** A promise and the function that settles it, for answers that come when the test says. */
function later<T>() {
  let settle!: (value: T) => void;
  const promise = new Promise<T>((resolve) => (settle = resolve));
  return { promise, settle };
}

let bridge: FakeBridge;

beforeEach(() => {
  window.matchMedia = (() => ({ matches: false, addEventListener() {}, removeEventListener() {} })) as never;
  bridge = installFakeBridge();
  bridge.answers.list_accounts = () => [account];
  bridge.answers.list_messages = () => [row(1), row(2)];
  bridge.answers.list_folder_counts = () => ({ inbox: 1 });
  bridge.answers.refresh_inbox = () => [row(1), row(2)];
});
afterEach(() => removeBridge());
const view = testRoot();

const rows = () => [...view.container.querySelectorAll('.message-row-subject')].map((node) => node.textContent);
const calls = (command: string) => bridge.calls.filter((call) => call.command === command);
const settled = () => act(async () => await new Promise((resolve) => setTimeout(resolve, 0)));

async function render() {
  await act(async () => view.root.render(translated(<MailWindow appearance={DEFAULT_APPEARANCE} />)));
}

describe('MailWindow start', () => {
  it('asks for every inbox together with the accounts, and not again when they arrive', async () => {
    const accounts = later<AccountView[]>();
    bridge.answers.list_accounts = () => accounts.promise;
    await render();
    await settled();
    expect(calls('list_messages').map((call) => call.args)).toEqual([{ accountId: '', folder: 'inbox' }]);
    expect(rows()).toEqual([]);
    await act(async () => {
      accounts.settle([account]);
      await accounts.promise;
    });
    await settled();
    expect(rows()).toEqual(['Subject 1', 'Subject 2']);
    expect(calls('list_messages')).toHaveLength(1);
    expect(calls('list_folder_counts').map((call) => call.args)).toEqual([{ accountId: '' }, { accountId: '' }]);
    expect(calls('refresh_inbox').map((call) => call.args)).toEqual([{ accountId: '', folder: 'inbox' }]);
  });

  it('rows that come after the accounts still show, asked for once', async () => {
    const listed = later<MessageView[]>();
    bridge.answers.list_messages = () => listed.promise;
    bridge.answers.refresh_inbox = () => new Promise(() => undefined);
    await render();
    await settled();
    expect(rows()).toEqual([]);
    await act(async () => {
      listed.settle([row(3)]);
      await listed.promise;
    });
    expect(rows()).toEqual(['Subject 3']);
    expect(calls('list_messages')).toHaveLength(1);
  });

  it('a reload after the accounts changed asks the store again', async () => {
    await render();
    await settled();
    bridge.answers.list_messages = () => [row(4)];
    bridge.answers.refresh_inbox = () => [row(4)];
    await act(async () => bridge.deliver(EVENTS.accountsChanged, null));
    await settled();
    expect(calls('list_messages')).toHaveLength(2);
    expect(rows()).toEqual(['Subject 4']);
  });

  it('with no account, nothing is listed and the settings window opens', async () => {
    bridge.answers.list_accounts = () => [];
    await render();
    await settled();
    expect(rows()).toEqual([]);
    expect(calls('open_settings')).toHaveLength(1);
    expect(calls('refresh_inbox')).toHaveLength(0);
  });
});
