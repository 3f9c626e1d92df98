// @vitest-environment jsdom
import { act, Profiler } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_APPEARANCE } from '../appearance/setting';
import { EVENTS } from '../bridge/events';
import type { AccountView, MessageView } from '../bridge/types';
import { installFakeBridge, removeBridge, type FakeBridge } from '../test/fakeBridge';
import { testRoot, translated } from '../test/testRoot';
import { setSizes } from '../test/windowSizes';
import { askFirstView, MailWindow } from './MailWindow';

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

  it('shows the stored inbox rows in the same render as the accounts when they came first', async () => {
    const accounts = later<AccountView[]>();
    bridge.answers.list_accounts = () => accounts.promise;
    bridge.answers.refresh_inbox = () => new Promise(() => undefined);
    // What each commit put on the page: whether the rail shows the account, and how many rows there are.
    const commits: { account: boolean; rows: number }[] = [];
    const record = () =>
      commits.push({ account: view.container.querySelector('.rail-button[aria-label^="ann@example.com"]') !== null, rows: rows().length });
    await act(async () =>
      view.root.render(translated(<Profiler id="mail" onRender={record}><MailWindow appearance={DEFAULT_APPEARANCE} /></Profiler>)),
    );
    await settled();
    expect(calls('list_messages')).toHaveLength(1);
    await act(async () => {
      accounts.settle([account]);
      await accounts.promise;
    });
    await settled();
    expect(commits.find((commit) => commit.account)).toEqual({ account: true, rows: 2 });
  });

  it('uses the first view the page asked for before its first render, and asks nothing twice', async () => {
    askFirstView();
    expect(calls('list_accounts')).toHaveLength(1);
    expect(calls('list_messages').map((call) => call.args)).toEqual([{ accountId: '', folder: 'inbox' }]);
    bridge.answers.refresh_inbox = () => new Promise(() => undefined);
    await render();
    await settled();
    expect(rows()).toEqual(['Subject 1', 'Subject 2']);
    expect(calls('list_accounts')).toHaveLength(1);
    expect(calls('list_messages')).toHaveLength(1);
    expect(calls('list_folder_counts')).toHaveLength(1);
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

  it('a window not on screen yet lays its first view out for the screen, not as the narrowest window', async () => {
    // Hidden before it maps, the window has no width; it will be a full window once shown.
    setSizes({ innerWidth: 0, availWidth: 1280 });
    await render();
    await settled();
    expect(rows()).toEqual(['Subject 1', 'Subject 2']);
    expect(view.container.querySelector('.mail-shell')?.classList.contains('narrow')).toBe(false);
    // Once shown, the window's own width counts.
    await act(async () => {
      window.innerWidth = 600;
      window.dispatchEvent(new Event('resize'));
    });
    expect(view.container.querySelector('.mail-shell')?.classList.contains('narrow')).toBe(true);
  });

  // The shell keeps the window off screen until its page has drawn the first view, so it never maps empty.
  it.each([
    { name: 'with the stored rows', answer: () => [account], shownWith: ['Subject 1', 'Subject 2'] },
    { name: 'with the failure to read the accounts', answer: () => Promise.reject('unavailable'), shownWith: [] },
  ])('puts its window on screen once, when the first view is drawn $name', async ({ answer, shownWith }) => {
    const accounts = later<void>();
    bridge.answers.list_accounts = () => accounts.promise.then(answer);
    bridge.answers.refresh_inbox = () => new Promise(() => undefined);
    const drawn: (string | null)[][] = [];
    bridge.answers['window.drawn'] = () => void drawn.push(rows());
    await render();
    await settled();
    expect(drawn).toEqual([]);
    await act(async () => {
      accounts.settle();
      await accounts.promise;
    });
    await settled();
    expect(drawn).toEqual([shownWith]);
    await act(async () => bridge.deliver(EVENTS.accountsChanged, null));
    await settled();
    expect(drawn).toHaveLength(1);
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

describe('MailWindow frame', () => {
  const text = (selector: string) => view.container.querySelector(selector)?.textContent ?? null;

  it('shows its frame while the accounts are read: rail, folders, the list with its heading, the reader column', async () => {
    const accounts = later<AccountView[]>();
    bridge.answers.list_accounts = () => accounts.promise;
    await render();
    await settled();
    for (const part of ['.account-rail', '.folder-list', '.list-column .message-list-heading', '.reader-column']) {
      expect(view.container.querySelector(part), part).not.toBeNull();
    }
    expect(text('.message-list-title h1')).toBe('All inboxes');
    // Neither the loading line nor what an empty or account-less list says: the rows are on their way.
    expect(view.container.querySelector('.window-loading, .list-empty, .callout')).toBeNull();
    await act(async () => {
      accounts.settle([account]);
      await accounts.promise;
    });
    await settled();
    expect(rows()).toEqual(['Subject 1', 'Subject 2']);
  });

  it("the document's frame is the same markup as the window's first render", async () => {
    const { mailFrameMarkup } = await import('./mailFrame');
    bridge.answers.list_accounts = () => new Promise<AccountView[]>(() => undefined);
    const built = document.createElement('div');
    built.innerHTML = mailFrameMarkup();
    await render();
    // The same elements, attributes and texts; the server's text separators and the spelling of inline
    // styles aside.
    const comparable = (node: Element) => {
      const copy = node.cloneNode(true) as HTMLElement;
      const walker = document.createTreeWalker(copy, NodeFilter.SHOW_COMMENT);
      const comments: Node[] = [];
      while (walker.nextNode()) comments.push(walker.currentNode);
      for (const comment of comments) comment.parentNode!.removeChild(comment);
      copy.normalize();
      for (const styled of copy.querySelectorAll<HTMLElement>('[style]')) styled.setAttribute('style', styled.style.cssText);
      return copy;
    };
    const shown = comparable(view.container);
    const written = comparable(built);
    expect(shown.isEqualNode(written), `${written.innerHTML}\n!=\n${shown.innerHTML}`).toBe(true);
  });
});

describe('MailWindow reader', () => {
  // Row 1 comes from an allowed sender; row 2 from a blocked one, with a remote image.
  const remote = '<p>Blocked body</p><img src="http://127.0.0.1:9/blocked.png">';
  const bodies: Record<number, { html: string }> = { 1: { html: '<p>Allowed body</p>' }, 2: { html: remote } };
  let documents: string[];
  let watcher: MutationObserver;
  let frameLoads: Promise<void>[];

  beforeEach(() => {
    localStorage.setItem('quenrift.remote-images', JSON.stringify(['s1@example.com']));
    // Every document any frame was ever shown: its policy and its content as they stand once the frame
    // has loaded and the reader has put the message into it (this listener comes after the reader's).
    documents = [];
    frameLoads = [];
    const watched = new WeakSet<Element>();
    watcher = new MutationObserver(() => {
      for (const frame of document.querySelectorAll('iframe')) {
        if (watched.has(frame)) continue;
        watched.add(frame);
        frameLoads.push(
          new Promise((resolve) =>
            frame.addEventListener('load', () => {
              documents.push(frame.contentDocument?.documentElement.outerHTML ?? '');
              resolve();
            }),
          ),
        );
      }
    });
    watcher.observe(document, { childList: true, subtree: true });
  });
  afterEach(() => {
    watcher.disconnect();
    localStorage.clear();
  });

  const click = (subject: string) =>
    act(async () => {
      const button = [...view.container.querySelectorAll<HTMLElement>('.message-row')].find((node) => node.textContent?.includes(subject));
      button!.click();
    });
  const readerText = () => view.container.querySelector('.reader-body')?.textContent ?? '';
  const frames = () => [...view.container.querySelectorAll('iframe')].map((frame) => frame.contentDocument?.documentElement.outerHTML ?? '');
  const framesLoaded = () => act(async () => void (await Promise.all(frameLoads)));
  const remoteAllowed = (document: string) => document.includes('blocked.png') && !document.includes("img-src data:;");

  it.each([
    ['the blocked body is open when the allowed message is chosen', [2, 1], [2, 1]],
    ['an answer for a message no longer open comes after the open one was chosen', [2, 1], [1, 2]],
  ])('%s: only the open message is shown, never with another sender\'s permission', async (_, clicks, answerOrder) => {
    const answers: Record<number, ReturnType<typeof later<{ html: string }>>> = {};
    bridge.answers.read_message = ({ request }: { request: { uid: number } }) => {
      answers[request.uid] = later<{ html: string }>();
      return answers[request.uid].promise;
    };
    await render();
    await settled();
    const waitFirst = answerOrder[0] === clicks[0];
    await click(`Subject ${clicks[0]}`);
    if (waitFirst) {
      await act(async () => answers[clicks[0]].settle(bodies[clicks[0]]));
      await framesLoaded();
      expect(frames()).toHaveLength(1);
    }
    await click(`Subject ${clicks[1]}`);
    // The message chosen last is being read: the reader says so, with no frame of the one before.
    expect(readerText()).toContain('Loading');
    expect(frames()).toEqual([]);
    for (const uid of answerOrder) await act(async () => answers[uid].settle(bodies[uid]));
    await settled();
    await framesLoaded();
    expect(view.container.querySelector('.reader-subject')?.textContent).toBe(`Subject ${clicks[1]}`);
    expect(frames()).toHaveLength(1);
    expect(frames()[0]).toContain('Allowed body');
    expect(documents.filter(remoteAllowed)).toEqual([]);
  });
});

describe('MailWindow with a locked keyring', () => {
  const unlockButton = () =>
    [...view.container.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent === 'Unlock keyring');
  const alertText = () => view.container.querySelector('.callout[role=alert] p')?.textContent;

  it('offers Unlock, waits for the person at the keyring, then refreshes again', async () => {
    let refreshes = 0;
    bridge.answers.refresh_inbox = () => (++refreshes === 1 ? Promise.reject('keyring_locked') : [row(3)]);
    const unlocked = later<null>();
    bridge.answers.unlock_keyring = () => unlocked.promise;
    await render();
    await settled();
    expect(alertText()).toBe('The keyring is locked. Unlock it (for example in Passwords and Keys) and try again.');
    await act(async () => unlockButton()!.click());
    await settled();
    // Waiting for the person: nothing is retried yet, and the action cannot be asked twice.
    const waiting = [...view.container.querySelectorAll<HTMLButtonElement>('.callout button')];
    expect(waiting.map((b) => [b.textContent, b.disabled])).toEqual([['Waiting for the keyring…', true]]);
    expect(calls('unlock_keyring')).toHaveLength(1);
    expect(refreshes).toBe(1);
    await act(async () => {
      unlocked.settle(null);
      await unlocked.promise;
    });
    await settled();
    expect(refreshes).toBe(2);
    expect(rows()).toEqual(['Subject 3']);
    expect(view.container.querySelector('.callout')).toBeNull();
  });

  it('a closed request keeps the action; a failure that unlocking cannot mend reads on its own, without it', async () => {
    bridge.answers.refresh_inbox = () => Promise.reject('keyring_locked');
    const answers = ['keyring_dismissed', 'keyring_no_default'];
    bridge.answers.unlock_keyring = () => Promise.reject(answers.shift());
    await render();
    await settled();
    await act(async () => unlockButton()!.click());
    await settled();
    expect(alertText()).toBe(
      'The keyring stayed locked because the unlock request was closed. Try again and enter the keyring password when asked.',
    );
    await act(async () => unlockButton()!.click());
    await settled();
    expect(alertText()).toContain('There is no default keyring to keep passwords in.');
    expect(unlockButton()).toBeUndefined();
    expect(calls('refresh_inbox')).toHaveLength(1);
  });

  it('a keyring that does not answer gets no Unlock action', async () => {
    bridge.answers.refresh_inbox = () => Promise.reject('keyring_timeout');
    await render();
    await settled();
    expect(view.container.querySelector('[role=alert]')!.textContent).toContain('The keyring is not answering.');
    expect(unlockButton()).toBeUndefined();
  });
});

describe('MailWindow after the mail server could not be reached', () => {
  const alert = () => view.container.querySelector('.list-alert')?.textContent ?? null;
  const unreachable = 'The mail server could not be reached. Check the host, port, and connection, then try again.';
  afterEach(() => vi.useRealTimers());

  it('new mail announced from the server loads the view again, and its success takes the alert away', async () => {
    let refreshes = 0;
    bridge.answers.refresh_inbox = () => (++refreshes === 1 ? Promise.reject('unavailable') : [row(1), row(2), row(3)]);
    await render();
    await settled();
    expect(alert()).toBe(unreachable);
    bridge.answers.list_messages = () => [row(1), row(2), row(3)];
    await act(async () => bridge.deliver(EVENTS.mailArrived, { count: 1, messages: [{ sender: 'Sender 3', email: 's3@example.com', subject: 'Subject 3' }] }));
    await settled();
    expect(alert()).toBeNull();
    expect(refreshes).toBe(2);
    expect(rows()).toEqual(['Subject 1', 'Subject 2', 'Subject 3']);
  });

  it('without new mail, the view is asked again a minute later, until the server answers', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const answers: (() => unknown)[] = [() => Promise.reject('unavailable'), () => Promise.reject('unavailable'), () => [row(1)]];
    bridge.answers.refresh_inbox = () => answers.shift()!();
    await render();
    const flush = () => act(async () => vi.advanceTimersByTimeAsync(0));
    await flush();
    expect(alert()).toBe(unreachable);
    await act(async () => vi.advanceTimersByTimeAsync(59_999));
    expect(calls('refresh_inbox')).toHaveLength(1);
    await act(async () => vi.advanceTimersByTimeAsync(1));
    await flush();
    expect(calls('refresh_inbox')).toHaveLength(2);
    expect(alert()).toBe(unreachable);
    await act(async () => vi.advanceTimersByTimeAsync(60_000));
    await flush();
    expect(calls('refresh_inbox')).toHaveLength(3);
    expect(alert()).toBeNull();
    await act(async () => vi.advanceTimersByTimeAsync(180_000));
    expect(calls('refresh_inbox'), 'a view that loaded is not asked again on its own').toHaveLength(3);
  });

  it('a failure that asking again cannot mend is not asked again on its own', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    bridge.answers.refresh_inbox = () => Promise.reject('authentication');
    await render();
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(alert()).not.toBeNull();
    await act(async () => vi.advanceTimersByTimeAsync(180_000));
    expect(calls('refresh_inbox')).toHaveLength(1);
  });
});

describe('MailWindow new-mail notifications', () => {
  const arrived = (count: number, senders: string[]) => ({
    count,
    messages: senders.map((sender, i) => ({ sender, email: `${i}@example.com`, subject: sender.trim() ? `About ${i + 1}` : ' ' })),
  });
  const notifications = () => bridge.facilities.filter((call) => call.name === 'notification.send').map((call) => call.args);

  it.each([
    { name: 'three messages: one each, sender and subject', payload: arrived(3, ['Ann', ' ', 'Cy']),
      shown: [{ title: 'Ann', body: 'About 1' }, { title: 'Unknown sender', body: 'No subject' }, { title: 'Cy', body: 'About 3' }] },
    { name: 'five messages: one for all, the first three listed in its body', payload: arrived(5, ['Ann', 'Bo', 'Cy']),
      shown: [{ title: '5 new messages', body: 'Ann \u2014 About 1\nBo \u2014 About 2\nCy \u2014 About 3' }] },
    { name: 'nothing new', payload: arrived(0, []), shown: [] },
  ])('$name', async ({ payload, shown }) => {
    await render();
    await settled();
    await act(async () => bridge.deliver(EVENTS.mailArrived, payload));
    expect(notifications()).toEqual(shown);
  });
});
