// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { AccountView } from '../bridge/types';
import { installFakeBridge, removeBridge, type FakeBridge } from '../test/fakeBridge';
import { testRoot, translated } from '../test/testRoot';
import { SettingsWindow } from './SettingsWindow';

const stored = (id: string, email: string): AccountView =>
  ({
    id, email, displayName: '', provider: 'imap', imapHost: 'imap.example.com', imapPort: 993, imapSecurity: 'tls',
    username: email, unreadCount: 0, hasPassword: true, hasSmtpPassword: false, smtpHost: 'smtp.example.com', smtpPort: 465,
    smtpSecurity: 'ssl', smtpUsername: email, avatarColor: '#2563eb', avatarIcon: '', signatureHtml: '', authKind: 'password',
    icloudSync: false, icloudUpdatedAt: '',
  }) as AccountView;

const setup = {
  email: 'link@example.com', name: 'Link', username: 'link', imapHost: 'imap.link.example', imapPort: 1993,
  imapSecurity: 'ssl', smtpHost: 'smtp.link.example', smtpPort: 2465, smtpSecurity: 'starttls',
};

let bridge: FakeBridge;

beforeEach(() => {
  window.matchMedia = (() => ({ matches: false })) as never;
  bridge = installFakeBridge();
  bridge.answers.list_accounts = () => [stored('a1', 'ann@example.com'), stored('b2', 'bob@example.com')];
});
afterEach(() => {
  removeBridge();
  delete window.__QUENRIFT_SETTINGS__;
  delete window.__QUENRIFT_SETUP__;
});
const view = testRoot();

async function render() {
  await act(async () => {
    view.root.render(translated(<SettingsWindow />));
  });
}

const input = (label: string) =>
  [...view.container.querySelectorAll('label')].find((entry) => entry.querySelector('span')?.textContent === label)!.querySelector('input')!;
const heading = () => view.container.querySelector('.account-heading h1')?.textContent;
const calls = (command: string) => bridge.calls.filter((call) => call.command === command);

describe('SettingsWindow', () => {
  it('opens on the account named by the start record', async () => {
    window.__QUENRIFT_SETTINGS__ = { accountId: 'b2' };
    await render();
    expect(heading()).toBe('bob@example.com');
    expect(document.activeElement).toBe(input('Password'));
  });

  it('a setup record at start fills a new form and sends nothing', async () => {
    window.__QUENRIFT_SETUP__ = setup;
    await render();
    expect(input('Email address').value).toBe('link@example.com');
    expect(input('SMTP port').value).toBe('2465');
    expect(view.container.querySelector('.setup-ready')?.textContent).toContain('imap.link.example:1993');
    expect(bridge.calls.map((call) => call.command)).not.toContain('save_account');
  });

  it('ignores a setup event that is not a setup record, and takes one that is', async () => {
    await render();
    expect(heading()).toBe('ann@example.com');
    await act(async () => bridge.deliver('quenrift://setup-account', { ...setup, imapPort: '1993' }));
    expect(heading()).toBe('ann@example.com');
    await act(async () => bridge.deliver('quenrift://setup-account', setup));
    expect(heading()).toBe('Link');
    expect(calls('save_account')).toHaveLength(0);
  });

  it('the form refuses a missing host before anything is sent', async () => {
    await render();
    await act(async () => (view.container.querySelector('.add-button') as HTMLButtonElement).click());
    const imap = [...view.container.querySelectorAll('.add-menu-item')].find((item) => item.textContent?.includes('Other IMAP'));
    await act(async () => (imap as HTMLButtonElement).click());
    await act(async () => view.container.querySelector('form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true })));
    expect(view.container.querySelector('[role=alert]')?.textContent).toBe('Enter the IMAP server name, such as imap.example.com.');
    expect(calls('save_account')).toHaveLength(0);
  });

  it('an account icon that cannot be loaded gives way to the initial, in the list and the heading', async () => {
    bridge.answers.list_accounts = () => [{ ...stored('a1', 'ann@example.com'), avatarIcon: 'https://icons.example/ann.png' }];
    await render();
    const images = () => [...view.container.querySelectorAll('img.account-icon')];
    expect(images()).toHaveLength(2);
    await act(async () => images().forEach((image) => image.dispatchEvent(new Event('error'))));
    expect(images()).toHaveLength(0);
    expect([...view.container.querySelectorAll('span.account-icon')].map((icon) => icon.textContent)).toEqual(['A', 'A']);
  });

  it('a failed list load shows its translated text', async () => {
    bridge.answers.list_accounts = () => Promise.reject('unavailable');
    await render();
    expect(view.container.querySelector('[role=alert]')?.textContent).toContain('The mail server could not be reached.');
  });
});

describe('SettingsWindow outgoing security', () => {
  const select = (label: string, index = 0) =>
    [...view.container.querySelectorAll('label')].filter((entry) => entry.querySelector('span')?.textContent === label)[index]!.querySelector('select')!;
  const choose = (field: HTMLSelectElement | HTMLInputElement, value: string) =>
    act(async () => {
      const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(field), 'value')!.set!;
      setter.call(field, value);
      field.dispatchEvent(new Event(field instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
    });

  it.each(['starttls', 'plain', 'ssl'])(
    'with the incoming security %s and no outgoing one chosen, the list shows what will be saved',
    async (incoming) => {
      bridge.answers.save_account = () => new Promise(() => undefined);
      await render();
      await act(async () => (view.container.querySelector('.add-button') as HTMLButtonElement).click());
      const imap = [...view.container.querySelectorAll('.add-menu-item')].find((item) => item.textContent?.includes('Other IMAP'));
      await act(async () => (imap as HTMLButtonElement).click());
      await choose(input('Email address'), 'new@example.com');
      await choose(input('Password'), 'secret');
      await choose(select('Security', 0), incoming);
      const shown = select('Security', 1).value;
      await act(async () => view.container.querySelector('form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true })));
      const saved = (calls('save_account')[0]?.args as { request: { smtpSecurity: string } } | undefined)?.request.smtpSecurity;
      expect(saved).toBe(incoming);
      expect(shown).toBe(saved);
    },
  );
});
