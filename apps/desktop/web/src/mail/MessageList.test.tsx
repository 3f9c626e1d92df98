// @vitest-environment jsdom
import { act } from 'react';
import { describe, expect, it, vi } from 'vitest';
import type { MessageView } from '../bridge/types';
import { testRoot, translated } from '../test/testRoot';
import { setSizes } from '../test/windowSizes';
import { MessageList, type MessageListProps } from './MessageList';

function message(overrides: Partial<MessageView>): MessageView {
  return {
    accountId: 'a1', mailbox: 'INBOX', uid: 1, uidValidity: 5, subject: 'Hello', senderName: 'Ann Smith',
    senderEmail: 'ann@example.com', receivedAt: '2026-03-14T12:00:00Z', unread: false, flagged: false,
    preview: 'Preview text', hasAttachments: false, ...overrides,
  };
}

const hostile = '<img src=x onerror="window.__pwned=1">';
const messages = [
  message({ uid: 1, subject: hostile, senderName: '<b>Bold</b>', preview: '&lt;img src=x onerror=alert(1)', unread: true }),
  message({ uid: 2, subject: '=?UTF-8?Q?Caf=C3=A9_order?=', senderName: null, senderEmail: 'shop@example.com', hasAttachments: true }),
  message({ uid: 3, subject: '', senderName: null, senderEmail: '', preview: 'Invoice &amp; receipt' }),
];

const view = testRoot();

function render(overrides: Partial<MessageListProps> = {}) {
  const props: MessageListProps = {
    account: null, accounts: [], allAccounts: true, folder: 'inbox', messages, openKey: null, syncing: false,
    query: '', listError: null, senderIcons: {}, showAvatars: true,
    onQueryChange: vi.fn(), onNewMessage: vi.fn(), onRefresh: vi.fn(), onEnterPassword: vi.fn(), onSelect: vi.fn(), onAction: vi.fn(),
    ...overrides,
  };
  act(() => {
    view.root.render(translated(<MessageList {...props} />));
  });
  return props;
}

const rows = () => [...view.container.querySelectorAll('.message-row')];
const many = (count: number) => Array.from({ length: count }, (_, i) => message({ uid: i + 1, subject: `Subject ${i + 1}` }));

describe('MessageList', () => {
  it('renders text from mail as text, never as markup', () => {
    render();
    expect(view.container.querySelector('img')).toBeNull();
    expect(view.container.querySelector('b')).toBeNull();
    expect(rows()[0].querySelector('.message-row-subject')!.textContent).toBe(hostile);
    expect(rows()[0].querySelector('.message-row-sender')!.textContent).toBe('<b>Bold</b>');
    expect(rows()[0].querySelector('.message-row-preview')!.textContent).toBe('<img src=x onerror=alert(1)');
  });

  it('shows decoded subjects, fallbacks, the paperclip and the unread mark', () => {
    render();
    const [first, second, third] = rows();
    expect(first.classList.contains('unread')).toBe(true);
    expect(first.querySelector('.unread-dot')).not.toBeNull();
    expect(second.querySelector('.message-row-subject')!.textContent).toBe('Café order');
    expect(second.querySelector('.message-row-sender')!.textContent).toBe('shop@example.com');
    expect(second.querySelector('[aria-label="Attachment"]')).not.toBeNull();
    expect(third.querySelector('.message-row-sender')!.textContent).toBe('Unknown sender');
    expect(third.querySelector('.message-row-subject')!.textContent).toBe('No subject');
    expect(third.querySelector('.message-row-preview')!.textContent).toBe('Invoice & receipt');
    expect(third.querySelector('time')!.getAttribute('datetime')).toBe('2026-03-14T12:00:00Z');
  });

  it('filters by the query over subject, sender and preview, in any case', () => {
    const cases: [string, number[]][] = [
      ['  CAFÉ ', [2]],
      ['receipt', [3]],
      ['bold', [1]],
      ['SHOP@', [2]],
      ['', [1, 2, 3]],
    ];
    for (const [query, uids] of cases) {
      render({ query });
      expect(rows().length, query).toBe(uids.length);
    }
    render({ query: 'nothing like this' });
    expect(view.container.textContent).toContain('No messages match this search.');
  });

  it('shows one empty-state line: the empty folder, or the search without a match', () => {
    const lines = () => [...view.container.querySelectorAll('.list-empty')].map((line) => line.textContent);
    const cases: [string, Partial<MessageListProps>, string[]][] = [
      ['empty folder', { messages: [] }, ['No messages in this folder yet.']],
      ['empty folder searched', { messages: [], query: 'invoice' }, ['No messages in this folder yet.']],
      ['search without a match', { query: 'nothing like this' }, ['No messages match this search.']],
      ['search with a match', { query: 'receipt' }, []],
      ['empty folder while syncing', { messages: [], query: 'invoice', syncing: true }, []],
    ];
    for (const [name, props, expected] of cases) {
      render(props);
      expect(lines(), name).toEqual(expected);
    }
  });

  it('opens the menu on a right click and reports the chosen action', () => {
    const props = render({ folder: 'junk' });
    act(() => {
      rows()[0].dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 5000, clientY: 5000 }));
    });
    const menu = view.container.querySelector<HTMLElement>('.message-menu')!;
    expect(menu.style.left).toBe(`${window.innerWidth - 228}px`);
    const labels = [...menu.querySelectorAll('[role=menuitem]')].map((item) => item.textContent);
    expect(labels).toEqual(['Mark as read', 'Star', 'Not spam', 'Archive', 'Move to trash', 'Reply', 'Reply all', 'Forward']);
    act(() => (menu.querySelectorAll('[role=menuitem]')[2] as HTMLElement).click());
    expect(props.onAction).toHaveBeenCalledWith('notSpam', messages[0]);
    expect(view.container.querySelector('.message-menu')).toBeNull();
  });

  it('hands a click to the newest select handler and a right click to the row clicked, after the list changed', () => {
    render();
    const newest = vi.fn();
    const moved = [messages[2], messages[0], messages[1]];
    const props = render({ messages: moved, syncing: true, onSelect: newest });
    act(() => (rows()[1] as HTMLElement).click());
    expect(newest).toHaveBeenCalledWith(messages[0]);
    act(() => {
      rows()[2].dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 10, clientY: 10 }));
    });
    act(() => (view.container.querySelectorAll<HTMLElement>('.message-menu [role=menuitem]')[3]).click());
    expect(props.onAction).toHaveBeenCalledWith('archive', messages[1]);
  });

  it('closes the menu on Escape and on a press outside, not on a press inside', () => {
    render();
    const open = () =>
      act(() => {
        rows()[1].dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 10, clientY: 10 }));
      });
    open();
    act(() => {
      view.container.querySelector('.message-menu')!.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    });
    expect(view.container.querySelector('.message-menu')).not.toBeNull();
    act(() => {
      document.body.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    });
    expect(view.container.querySelector('.message-menu')).toBeNull();
    open();
    act(() => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    });
    expect(view.container.querySelector('.message-menu')).toBeNull();
  });

  it('names the account without a password in every account\'s inbox, and opens its settings', () => {
    const accounts = [
      { id: 'a1', email: 'ann@example.com', hasPassword: true },
      { id: 'a2', email: 'bob@example.com', hasPassword: false },
    ] as never;
    const props = render({ account: null, accounts, allAccounts: true, listError: 'password_required', messages: [] });
    expect(view.container.textContent).toContain("Quenrift has no password saved for bob@example.com, so it can't download this inbox.");
    act(() => [...view.container.querySelectorAll('button')].find((b) => b.textContent === 'Enter password')!.click());
    expect(props.onEnterPassword).toHaveBeenCalledWith('a2');

    // None of them is known to lack it: the error reads as any other, with no address left blank.
    const saved = [{ id: 'a1', email: 'ann@example.com', hasPassword: true }] as never;
    render({ account: null, accounts: saved, allAccounts: true, listError: 'password_required', messages: [] });
    expect(view.container.textContent).not.toContain('no password saved for ,');
    expect(view.container.querySelector('[role=alert]')).not.toBeNull();
  });

  it('shows the password callout for password_required and errorText for other failures', () => {
    const account = { id: 'a1', email: 'ann@example.com' } as never;
    const props = render({ account, allAccounts: false, listError: 'password_required', messages: [] });
    expect(view.container.textContent).toContain("Quenrift has no password saved for ann@example.com, so it can't download this inbox.");
    expect(view.container.textContent).not.toContain('No messages in this folder yet.');
    act(() => [...view.container.querySelectorAll('button')].find((b) => b.textContent === 'Enter password')!.click());
    expect(props.onEnterPassword).toHaveBeenCalledWith('a1');

    render({ account, allAccounts: false, listError: 'sync: The sync lock is busy.', messages: [] });
    expect(view.container.querySelector('[role=alert]')!.textContent).toBe('The sync lock is busy.');
  });

  it('without an account asks for one and disables refresh', () => {
    render({ allAccounts: false, account: null, messages: [] });
    expect(view.container.textContent).toContain('Add an account to download mail.');
    expect(view.container.querySelector<HTMLButtonElement>('button[aria-label="Refresh"]')!.disabled).toBe(true);
  });

  it('labels the refresh button while syncing and hides the empty text', () => {
    render({ syncing: true, messages: [] });
    const refresh = view.container.querySelector<HTMLButtonElement>('button[aria-label="Refreshing…"]')!;
    expect(refresh.disabled).toBe(true);
    expect(refresh.title).toBe('Refreshing…');
    expect(view.container.textContent).not.toContain('No messages in this folder yet.');
  });

  it('leaves out the avatar column when avatars are off', () => {
    render({ showAvatars: false });
    expect(view.container.querySelector('.sender-avatar')).toBeNull();
    render({ showAvatars: true });
    expect(view.container.querySelectorAll('.sender-avatar').length).toBe(3);
  });

  it('a long list draws its first rows in a frame of their own, then the rest; later lists are drawn whole', async () => {
    setSizes({ innerHeight: 480 });
    render({ messages: many(60) });
    // As many as a 480 px window can show, with rows at least 48 px tall, and one more.
    expect(rows()).toHaveLength(11);
    expect(rows()[0].querySelector('.message-row-subject')!.textContent).toBe('Subject 1');
    await act(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 10))));
    expect(rows()).toHaveLength(60);
    render({ messages: many(90) });
    expect(rows()).toHaveLength(90);
  });

  it('a window not yet on screen, which has no height, draws as many first rows as the screen could show', () => {
    setSizes({ innerHeight: 0, availHeight: 900 });
    render({ messages: many(60) });
    expect(rows()).toHaveLength(20);
  });
});
