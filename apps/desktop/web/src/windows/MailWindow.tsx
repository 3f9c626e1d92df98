// The mail window: account rail, folders, message list and reader, with the send notices below
// the list. It owns the window's state, loads and refreshes through the native commands, sends
// what composers hand over, and reacts to new mail.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import {
  listAccounts,
  listFolderCounts,
  listMessages,
  messageAction,
  openCompose,
  openSettings,
  preloadMessages,
  readMessage,
  refreshInbox,
  sendMessage,
} from '../bridge/commands';
import { notify, setBadgeCount } from '../bridge/desktop';
import { EVENTS, OUTGOING_POST_SOURCE } from '../bridge/events';
import { hasBridge, listen } from '../bridge/ipc';
import type { AccountView, FolderCounts, FolderKey, MailArrived, MessageAction, MessageView, OutgoingMessage } from '../bridge/types';
import type { AppearanceSetting } from '../appearance/setting';
import { arrivalNotices } from '../mail/arrivalNotices';
import { AccountRail, ColumnResizer, FolderList, SendToasts, type SendNotice } from '../mail/MailChrome';
import { MessageList } from '../mail/MessageList';
import { UpdateBanner } from '../mail/UpdateBanner';
import type { MenuAction } from '../mail/menu';
import { playSound } from '../mail/playSound';
import { messageKey } from '../mail/search';
import { windowFitter } from '../mail/windowFit';
import { brandIconUrl } from '../reader/brand';
import { openDraft } from '../reader/openDraft';
import { readResult, type ReadResult } from '../reader/readResult';
import { Reader } from '../reader/Reader';
import { errorText } from '../shared/errorText';
import { FOLDER_WIDTH, readFolderWidth, readListWidth, readRemoteImages, STORAGE_KEYS, writeRaw } from '../shared/storage';
import { laidOutSize } from '../shared/windowSize';
import { openBrowserCompose, openBrowserSettings } from './browserFallback';
import { useShowWhenDrawn } from './showWhenDrawn';

const RAIL = 72;
const READER_MIN = 500;
const LIST_MIN = 260;
const PRELOAD_COUNT = 8;
const REMOVING: readonly MessageAction[] = ['spam', 'notSpam', 'archive', 'trash'];
// A folder load that found the server away is tried again after this long (the inbox poller's period).
const RETRY_UNREACHABLE_MS = 60_000;

const rawText = (failure: unknown) =>
  typeof failure === 'string' ? failure : failure instanceof Error ? failure.message : 'unavailable';

const sameMessage = (a: MessageView, b: MessageView) =>
  a.accountId === b.accountId && a.mailbox === b.mailbox && a.uid === b.uid && a.uidValidity === b.uidValidity;

/** The "read_message" answer of one message, kept with that message's key. */
interface BodyRead {
  key: string;
  body: ReadResult | null;
  error: string | null;
  loading: boolean;
}

// What the window shows first when there are accounts: every account's inbox.
const FIRST_VIEW = { account: '', folder: 'inbox' } as const;

interface FirstView {
  accounts: Promise<AccountView[]>;
  messages: Promise<MessageView[]>;
  counts: Promise<FolderCounts>;
  /** The stored rows, once they arrived. */
  rows: MessageView[] | null;
}

function startFirstView(): FirstView {
  const view: FirstView = {
    accounts: listAccounts(),
    messages: listMessages(FIRST_VIEW.account, FIRST_VIEW.folder),
    counts: listFolderCounts(FIRST_VIEW.account),
    rows: null,
  };
  view.messages.then((rows) => (view.rows = rows), () => undefined);
  view.accounts.catch(() => undefined);
  view.counts.catch(() => undefined);
  return view;
}

// The page's script asks for the first view as soon as it runs, before the first render: the native side
// reads the accounts and the stored rows while the page draws its frame. The window's start takes it.
let askedFirstView: FirstView | null = null;

export function askFirstView(): void {
  askedFirstView ??= startFirstView();
}

function takeFirstView(): FirstView {
  const view = askedFirstView ?? startFirstView();
  askedFirstView = null;
  return view;
}

function useWindowWidth(): number {
  const [width, setWidth] = useState(() => laidOutSize(window.innerWidth, window.screen.availWidth));
  useEffect(() => {
    const onResize = () => setWidth(laidOutSize(window.innerWidth, window.screen.availWidth));
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return width;
}

export function MailWindow({ appearance }: { appearance: AppearanceSetting }) {
  const { t } = useTranslation();
  const [accounts, setAccounts] = useState<AccountView[]>([]);
  const [ready, setReady] = useState(false);
  const [selected, setSelected] = useState<string | null>(null);
  const [allAccounts, setAllAccounts] = useState(false);
  const [folder, setFolder] = useState<FolderKey>('inbox');
  const [counts, setCounts] = useState<FolderCounts | null>(null);
  const [messages, setMessages] = useState<MessageView[]>([]);
  const [open, setOpen] = useState<MessageView | null>(null);
  const [read, setRead] = useState<BodyRead | null>(null);
  const [reading, setReading] = useState(false);
  const [syncing, setSyncing] = useState(false);
  const [listError, setListError] = useState<string | null>(null);
  // The raw failure of the last folder load, until a later load begins.
  const [loadFailure, setLoadFailure] = useState<string | null>(null);
  const [reloads, setReloads] = useState(0);
  const [query, setQuery] = useState('');
  const [notices, setNotices] = useState<SendNotice[]>([]);
  const [allowedSenders, setAllowedSenders] = useState<string[]>(() => readRemoteImages());
  const [folderWidth, setFolderWidth] = useState(readFolderWidth);
  const [listWidth, setListWidth] = useState(readListWidth);
  const handled = useRef(new Set<string>());
  const firstView = useRef<FirstView | null>(null);
  const started = useRef(false);
  const windowWidth = useWindowWidth();
  const fitWindow = useMemo(windowFitter, []);
  // On screen with the first view: the accounts and the stored rows (or the failure to read them).
  useShowWhenDrawn(ready);

  const viewAccount = allAccounts ? '' : accounts.some((account) => account.id === selected) ? selected : null;
  const account = accounts.find((entry) => entry.id === selected) ?? null;

  const reloadAccounts = useCallback(() => {
    listAccounts().then(setAccounts, () => undefined);
  }, []);
  const reloadCounts = useCallback((accountId: string | null) => {
    if (accountId === null) return;
    listFolderCounts(accountId).then(setCounts, () => undefined);
  }, []);

  // Start: the accounts, and all-accounts mode or the settings window the first time. The first
  // view (every account's inbox) is asked for together with the accounts, so that its stored rows
  // come with the first render that has accounts instead of one round and one frame later.
  useEffect(() => {
    let current = true;
    const first = started.current ? null : takeFirstView();
    const answer = first ? first.accounts : listAccounts();
    firstView.current = first;
    answer.then(
      (list) => {
        if (!current) return;
        setAccounts(list);
        setReady(true);
        if (started.current) return;
        started.current = true;
        if (list.length > 0) {
          setAllAccounts(true);
          if (first?.rows) setMessages(first.rows);
        } else openSettings(null).catch(() => openBrowserSettings(null));
      },
      (failure) => {
        if (!current) return;
        setReady(true);
        setListError(rawText(failure));
      },
    );
    return () => {
      current = false;
    };
  }, []);

  // Folder load: whenever the view, the folder or the reload counter changes.
  useEffect(() => {
    if (viewAccount === null) {
      setMessages([]);
      setCounts(null);
      return;
    }
    let current = true;
    const first = firstView.current;
    firstView.current = null;
    const usesFirst = first !== null && viewAccount === FIRST_VIEW.account && folder === FIRST_VIEW.folder && reloads === 0;
    setSyncing(true);
    setListError(null);
    setLoadFailure(null);
    (usesFirst ? first.counts : listFolderCounts(viewAccount)).then((value) => current && setCounts(value), () => undefined);
    (async () => {
      try {
        const listed = await (usesFirst ? first.messages : listMessages(viewAccount, folder));
        if (!current) return;
        setMessages(listed);
        const refreshed = await refreshInbox(viewAccount, folder);
        if (!current) return;
        setMessages(refreshed);
        const [list, value] = await Promise.all([listAccounts(), listFolderCounts(viewAccount)]);
        if (!current) return;
        setAccounts(list);
        setCounts(value);
      } catch (failure) {
        if (current && errorText(rawText(failure)) !== t('error.cancelled')) {
          setListError(rawText(failure));
          setLoadFailure(rawText(failure));
        }
      } finally {
        if (current) setSyncing(false);
      }
    })();
    return () => {
      current = false;
    };
  }, [viewAccount, folder, reloads, t]);

  // Preload the first rows of the list (not of the search result).
  useEffect(() => {
    if (messages.length === 0) return;
    preloadMessages(messages.slice(0, PRELOAD_COUNT)).catch(() => undefined);
  }, [messages]);

  // Reading the open message. Every answer is kept with the key of the message it belongs to, and the
  // reader is only given the open message's own: until its answer arrives it shows the loading line,
  // never the body of the message open before it (with this message's image permission).
  const openKey = open ? messageKey(open) : null;
  useEffect(() => {
    if (!open || openKey === null) {
      setRead(null);
      return;
    }
    let current = true;
    setRead({ key: openKey, body: null, error: null, loading: true });
    readMessage(open)
      .then((raw) => {
        if (!current) return;
        const result = readResult(raw);
        setRead({ key: openKey, body: result, error: null, loading: false });
        const update = (row: MessageView) => ({
          ...row,
          unread: result.markedSeen ? false : row.unread,
          hasAttachments: result.attachments.length > 0,
        });
        setMessages((rows) => rows.map((row) => (sameMessage(row, open) ? update(row) : row)));
        // The reader's menu offers "read" or "unread" from the open message, so it follows the row.
        setOpen((shown) => (shown && sameMessage(shown, open) ? update(shown) : shown));
        if (result.markedSeen) {
          reloadAccounts();
          // The folder counts include the message that was unread until now.
          reloadCounts(allAccounts ? '' : selected);
        }
      })
      .catch((failure) => current && setRead({ key: openKey, body: null, error: errorText(failure), loading: false }));
    return () => {
      current = false;
    };
    // The read follows the key only; a replaced row object is the same message.
  }, [openKey]);
  const shownRead = read !== null && read.key === openKey ? read : null;
  const body = shownRead?.body ?? null;
  const loadingBody = openKey !== null && (shownRead === null || shownRead.loading);
  const readerError = shownRead?.error ?? null;

  // Room for the reader: when a message opens while none was open, and when a column width changes
  // while one is open (not when another message replaces the open one).
  const hasOpen = open !== null;
  useEffect(() => {
    if (hasOpen) fitWindow(folderWidth, listWidth);
  }, [hasOpen, folderWidth, listWidth, fitWindow]);

  // The launcher badge follows the accounts' unread counts.
  useEffect(() => {
    if (!ready) return;
    const total = accounts.reduce((sum, entry) => sum + Math.max(0, entry.unreadCount), 0);
    void setBadgeCount(total > 0 ? total : null);
  }, [accounts, ready]);

  // A server that could not be reached is asked again, so that its alert goes with the first load that
  // reaches it, also when no new mail comes to say so.
  useEffect(() => {
    if (loadFailure !== 'unavailable') return;
    const timer = window.setTimeout(() => setReloads((value) => value + 1), RETRY_UNREACHABLE_MS);
    return () => window.clearTimeout(timer);
  }, [loadFailure]);

  const view = useRef({ viewAccount, folder, selected, loadFailure });
  view.current = { viewAccount, folder, selected, loadFailure };

  // New mail and changed accounts.
  useEffect(() => {
    const stopArrived = listen<MailArrived | null>(EVENTS.mailArrived, (payload) => {
      const count = payload?.count ?? 0;
      if (count < 1) return;
      playSound('receive');
      for (const notice of arrivalNotices(payload, t)) void notify(notice.title, notice.body);
      reloadAccounts();
      const { viewAccount: shown, folder: current, loadFailure: failed } = view.current;
      // New mail means the server answered again: a view whose last load failed is loaded again whole,
      // and its alert goes when that load succeeds.
      if (failed !== null && shown !== null) setReloads((value) => value + 1);
      else if (current === 'inbox' && shown !== null) {
        listMessages(shown, 'inbox').then(setMessages, () => undefined);
        reloadCounts(shown);
      }
    });
    const stopAccounts = listen(EVENTS.accountsChanged, () => {
      listAccounts().then((list) => {
        setAccounts(list);
        const keep = list.some((entry) => entry.id === view.current.selected);
        if (!keep) {
          setSelected(null);
          setAllAccounts(list.length > 0);
        }
        if (list.length === 0) setAllAccounts(false);
      }, () => undefined);
      setReloads((value) => value + 1);
    });
    return () => {
      stopArrived();
      stopAccounts();
    };
  }, [reloadAccounts, reloadCounts, t]);

  // Sending what a composer hands over. The composer closes only once this window took it.
  const send = useCallback((message: OutgoingMessage | null | undefined) => {
    if (!message || !message.id || !message.accountId || handled.current.has(message.id)) return;
    handled.current.add(message.id);
    const notice: SendNotice = { id: message.id, subject: message.subject ?? '', status: 'sending', detail: '' };
    setNotices((shown) => [...shown.filter((entry) => entry.id !== message.id), notice]);
    sendMessage(message).then(
      () => {
        playSound('send');
        setNotices((shown) => shown.filter((entry) => entry.id !== message.id));
      },
      (failure) => {
        const failed: SendNotice = { ...notice, status: 'error', detail: errorText(failure) };
        setNotices((shown) =>
          shown.some((entry) => entry.id === message.id)
            ? shown.map((entry) => (entry.id === message.id ? failed : entry))
            : [...shown, failed],
        );
      },
    );
  }, []);

  useEffect(() => {
    const stop = listen<OutgoingMessage>(EVENTS.outgoing, send);
    const onPost = (event: MessageEvent) => {
      if (event.origin !== window.location.origin) return;
      const data = event.data as { source?: string; message?: OutgoingMessage } | null;
      if (data?.source === OUTGOING_POST_SOURCE) send(data.message);
    };
    window.addEventListener('message', onPost);
    return () => {
      stop();
      window.removeEventListener('message', onPost);
    };
  }, [send]);

  // Keyboard: settings, and a composer when there is no desktop menu to do it.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!(event.metaKey || event.ctrlKey)) return;
      if (event.key === ',') {
        event.preventDefault();
        setReading(false);
        openSettings(view.current.selected).catch(() => openBrowserSettings(view.current.selected));
      } else if (event.key.toLowerCase() === 'n' && !hasBridge()) {
        event.preventDefault();
        openBrowserCompose(view.current.selected);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const onAction = useCallback(
    (action: MenuAction, message: MessageView) => {
      if (action === 'reply' || action === 'replyAll' || action === 'forward') {
        const owner = accounts.find((entry) => entry.id === message.accountId);
        const isOpen = open !== null && sameMessage(open, message);
        openDraft(action, {
          message,
          accountEmail: owner?.email ?? '',
          body: isOpen ? body : null,
          language: navigator.language,
          whoWithAddress: false,
        });
        return;
      }
      messageAction(message, action).then(
        () => {
          const removes =
            REMOVING.includes(action) || (action === 'read' && folder === 'unread') || (action === 'unstar' && folder === 'starred');
          if (removes) {
            setMessages((rows) => rows.filter((row) => !sameMessage(row, message)));
            setOpen((shown) => (shown && sameMessage(shown, message) ? null : shown));
          } else {
            const change = (row: MessageView) => ({
              ...row,
              unread: action === 'unread' || (action !== 'read' && row.unread),
              flagged: action === 'star' || (action !== 'unstar' && row.flagged),
            });
            setMessages((rows) => rows.map((row) => (sameMessage(row, message) ? change(row) : row)));
            setOpen((shown) => (shown && sameMessage(shown, message) ? change(shown) : shown));
          }
          reloadCounts(allAccounts ? '' : selected);
          reloadAccounts();
        },
        (failure) => setListError(errorText(failure)),
      );
    },
    [accounts, open, body, folder, allAccounts, selected, reloadCounts, reloadAccounts],
  );

  const listMax = Math.max(LIST_MIN, windowWidth - RAIL - folderWidth - READER_MIN);
  const changeFolderWidth = (value: number) => {
    setFolderWidth(value);
    writeRaw(STORAGE_KEYS.folderWidth, String(value));
    if (open) {
      const max = Math.max(LIST_MIN, windowWidth - RAIL - value - READER_MIN);
      if (listWidth > max) {
        setListWidth(max);
        writeRaw(STORAGE_KEYS.listWidth, String(max));
      }
    }
  };
  const changeListWidth = (value: number) => {
    setListWidth(value);
    writeRaw(STORAGE_KEYS.listWidth, String(value));
  };

  const closeMessage = () => {
    setOpen(null);
    setReading(false);
  };
  const openComposer = () => {
    const target = allAccounts ? (accounts[0]?.id ?? null) : selected;
    openCompose(target).catch(() => openBrowserCompose(target));
  };
  const openSettingsFor = (accountId?: string) => {
    const target = accountId ?? selected;
    setReading(false);
    openSettings(target).catch(() => openBrowserSettings(target));
  };

  const senderIcons = useMemo(() => {
    if (!appearance.showAvatars) return {};
    const icons: Record<string, string> = {};
    for (const message of messages) {
      const url = brandIconUrl(message.senderEmail);
      if (url) icons[message.senderEmail.toLowerCase()] = url;
    }
    return icons;
  }, [messages, appearance.showAvatars]);

  // Until the accounts are in, the window shows its frame as the first view will have it (every account's
  // inbox, being read), without rows, rather than a loading line that the frame then replaces. The document
  // the window loads holds this render already (mailFrame.tsx), so its first picture, before the script
  // has run, is the frame, and this render puts the same elements in its place.
  const framing = !ready;
  const listsAll = allAccounts || framing;

  // A window too narrow for all four columns (the shell could not grow it to fit) shows the reader in
  // place of the folder and list columns, with its back button, rather than cutting the reader off.
  const readerFits = windowWidth >= RAIL + folderWidth + LIST_MIN + READER_MIN;
  const narrow = windowWidth < 640 || (open !== null && reading && !readerFits);
  const columns = open !== null && (narrow || readerFits);
  const classes = ['mail-shell', columns ? 'has-message' : '', reading ? 'reading' : '', notices.length > 0 ? 'has-outgoing' : '', narrow ? 'narrow' : ''];
  const style = {
    '--folder-width': `${folderWidth}px`,
    '--list-width': `${Math.min(listWidth, listMax)}px`,
    '--outgoing-count': notices.length,
  } as React.CSSProperties;

  return (
    <div className="mail-window">
      <UpdateBanner />
      <div className={classes.filter(Boolean).join(' ')} style={style}>
        <AccountRail
          accounts={accounts}
          selected={selected}
          allAccounts={allAccounts}
          onAll={() => {
            setAllAccounts(true);
            closeMessage();
          }}
          onSelect={(id) => {
            setAllAccounts(false);
            setSelected(id);
            closeMessage();
          }}
        />
        {!narrow && (
          <FolderList
            folder={folder}
            counts={counts}
            allAccounts={listsAll}
            enabled={viewAccount !== null || framing}
            onSelect={(key) => {
              setFolder(key);
              closeMessage();
            }}
            splitter={
              <ColumnResizer
                label={t('nav.resizeFolders')}
                value={folderWidth}
                min={FOLDER_WIDTH.min}
                max={FOLDER_WIDTH.max}
                reset={FOLDER_WIDTH.fallback}
                onChange={changeFolderWidth}
              />
            }
          />
        )}
        <div className="list-column">
          <MessageList
            account={allAccounts ? null : account}
            accounts={accounts}
            allAccounts={listsAll}
            folder={folder}
            messages={messages}
            openKey={openKey}
            syncing={syncing || framing}
            query={query}
            listError={listError}
            senderIcons={senderIcons}
            showAvatars={appearance.showAvatars}
            splitter={
              open && !narrow && readerFits ? (
                <ColumnResizer
                  label={t('nav.resizeList')}
                  value={Math.min(listWidth, listMax)}
                  min={LIST_MIN}
                  max={listMax}
                  reset={Math.min(340, listMax)}
                  onChange={changeListWidth}
                />
              ) : undefined
            }
            onQueryChange={setQuery}
            onNewMessage={openComposer}
            onRefresh={() => setReloads((value) => value + 1)}
            onEnterPassword={openSettingsFor}
            onSelect={(message) => {
              setOpen(message);
              setReading(true);
            }}
            onAction={onAction}
          />
          <SendToasts notices={notices} onDismiss={(id) => setNotices((shown) => shown.filter((entry) => entry.id !== id))} />
        </div>
        <div className="reader-column">
          <Reader
            message={open}
            body={body}
            loading={loadingBody}
            error={readerError}
            senderIconUrl={open && appearance.showAvatars ? brandIconUrl(open.senderEmail) : null}
            accountEmail={accounts.find((entry) => entry.id === open?.accountId)?.email ?? ''}
            allowedSenders={allowedSenders}
            folder={folder}
            showAvatars={appearance.showAvatars}
            onAction={onAction}
            onBack={() => setReading(false)}
            onSearch={(address) => setQuery(address)}
            onAllowedSendersChange={setAllowedSenders}
          />
        </div>
      </div>
    </div>
  );
}
