// The middle column of the mail window: tool row, folder heading, callouts and message rows.
// Every text that comes from mail is rendered as a React text node, never as markup.
import { memo, useCallback, useEffect, useMemo, useRef, useState, type MouseEvent, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import type { AccountView, FolderKey, MessageView } from '../bridge/types';
import { isHexColor } from '../shared/colors';
import { errorText } from '../shared/errorText';
import { PaperclipIcon, PencilIcon, RefreshIcon } from '../shared/ui/icons';
import { laidOutSize } from '../shared/windowSize';
import { formatListDate } from './dates';
import { canUnlock, KeyringCallout } from './KeyringCallout';
import { MessageMenu } from './MessageMenu';
import { menuPosition, type MenuAction } from './menu';
import { filterMessages, messageKey } from './search';
import { SearchBox } from './SearchBox';
import { SenderAvatar } from './SenderAvatar';
import { decodeMimeWords } from './text/mimeWords';
import { cleanPreview } from './text/preview';

export interface MessageListProps {
  account: AccountView | null;
  accounts: readonly AccountView[];
  allAccounts: boolean;
  folder: FolderKey;
  messages: readonly MessageView[];
  openKey: string | null;
  syncing: boolean;
  query: string;
  listError: string | null;
  senderIcons: Readonly<Record<string, string>>;
  showAvatars: boolean;
  splitter?: ReactNode;
  onQueryChange: (query: string) => void;
  onNewMessage: () => void;
  onRefresh: () => void;
  /** Opens the settings for the account named (the one without a password), or for the shown one. */
  onEnterPassword: (accountId?: string) => void;
  onSelect: (message: MessageView) => void;
  onAction: (action: MenuAction, message: MessageView) => void;
}

// A list's first rows are drawn in a frame of their own, before the rest of it: the rows on screen do not
// wait for the hundreds below them. They are as many as the window's height can show (a row, with its
// padding and three lines of text, is never shorter than ROW_FLOOR), and one more; a window not on screen yet
// counts with the screen's height. Once the whole list was drawn, every change draws it whole.
const ROW_FLOOR = 48;

export function firstRowCount(windowHeight: number, screenHeight: number): number {
  return Math.max(1, Math.ceil(laidOutSize(windowHeight, screenHeight) / ROW_FLOOR)) + 1;
}

interface OpenMenu {
  message: MessageView;
  position: { left: number; top: number };
}

export function MessageList(props: MessageListProps) {
  const { t, i18n } = useTranslation();
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  const closeMenu = useCallback(() => setMenu(null), []);
  // The rows get handlers that stay the same from one render to the next, so that a row is drawn again only
  // when what it shows changes, not whenever the list around it does.
  const onSelect = useRef(props.onSelect);
  onSelect.current = props.onSelect;
  const selectRow = useCallback((message: MessageView) => onSelect.current(message), []);
  const openRowMenu = useCallback((event: MouseEvent, message: MessageView) => {
    event.preventDefault();
    const position = menuPosition(event.clientX, event.clientY, { width: window.innerWidth, height: window.innerHeight });
    setMenu({ message, position });
  }, []);

  const hasView = props.allAccounts || props.account !== null;
  const shown = useMemo(() => filterMessages(props.messages, props.query), [props.messages, props.query]);
  const [drawnWhole, setDrawnWhole] = useState(false);
  const firstRows = firstRowCount(window.innerHeight, window.screen.availHeight);
  const partial = !drawnWhole && shown.length > firstRows;
  useEffect(() => {
    if (!partial) return;
    // After the frame that shows the first rows.
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => setDrawnWhole(true), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [partial]);
  const drawn = partial ? shown.slice(0, firstRows) : shown;
  // In every account's inbox the account that lacks its password is the one the callout names; when none
  // of them is known to lack it, the error reads as any other.
  const passwordAccount =
    props.listError !== 'password_required'
      ? null
      : props.allAccounts
        ? (props.accounts.find((account) => !account.hasPassword) ?? null)
        : props.account;
  const passwordCallout = passwordAccount !== null;
  const title =
    props.allAccounts && props.folder === 'inbox' ? t('folders.allInboxes') : t(`folders.${props.folder}`);
  const subtitle = props.allAccounts ? t('nav.allAccounts') : (props.account?.email ?? '');
  const refreshLabel = props.syncing ? t('inbox.refreshing') : t('inbox.refresh');

  const accountColor = (message: MessageView) => {
    const owner = props.accounts.find((account) => account.id === message.accountId) ?? props.account;
    const color = owner?.avatarColor ?? '';
    return isHexColor(color) ? color : undefined;
  };

  return (
    <section className="message-list" aria-label={title}>
      <div className="message-list-tools">
        <SearchBox query={props.query} onQueryChange={props.onQueryChange} />
        <button
          type="button"
          className="round-button"
          aria-label={t('compose.new')}
          title={t('compose.new')}
          onClick={props.onNewMessage}
        >
          <PencilIcon />
        </button>
      </div>

      <header className="message-list-heading">
        <div className="message-list-title">
          <h1>{title}</h1>
          {subtitle !== '' && <p className="muted">{subtitle}</p>}
        </div>
        <button
          type="button"
          className={props.syncing ? 'icon-button spinning' : 'icon-button'}
          aria-label={refreshLabel}
          title={refreshLabel}
          disabled={props.syncing || !hasView}
          onClick={props.onRefresh}
        >
          <RefreshIcon />
        </button>
      </header>

      {passwordCallout ? (
        <div className="callout">
          <p>{t('inbox.passwordMissing', { email: passwordAccount.email })}</p>
          <button type="button" className="primary" onClick={() => props.onEnterPassword(passwordAccount.id)}>
            {t('inbox.enterPassword')}
          </button>
        </div>
      ) : canUnlock(props.listError) ? (
        <KeyringCallout code={props.listError!} onUnlocked={props.onRefresh} />
      ) : (
        props.listError !== null && (
          <p className="list-alert" role="alert">
            {errorText(props.listError)}
          </p>
        )
      )}

      {!hasView && props.listError === null && (
        <div className="callout">
          <p>{t('inbox.noAccount')}</p>
          <button type="button" className="primary" onClick={() => props.onEnterPassword()}>
            {t('nav.settings')}
          </button>
        </div>
      )}

      {hasView && props.messages.length === 0 && !props.syncing && !passwordCallout && (
        <p className="list-empty muted">{t('folders.empty')}</p>
      )}
      {/* An empty folder says so once; "no match" is only for a search through messages that exist. */}
      {hasView && props.messages.length > 0 && props.query.trim() !== '' && shown.length === 0 && (
        <p className="list-empty muted">{t('inbox.noMatches')}</p>
      )}

      <div className="message-rows" role="list">
        {drawn.map((message) => {
          const key = messageKey(message);
          return (
            <MessageRow
              key={key}
              message={message}
              current={key === props.openKey}
              stripe={accountColor(message)}
              showAvatar={props.showAvatars}
              iconUrl={props.senderIcons[message.senderEmail.toLowerCase()]}
              language={i18n.language}
              onSelect={selectRow}
              onContextMenu={openRowMenu}
            />
          );
        })}
      </div>
      {props.splitter}

      {menu && (
        <MessageMenu
          message={menu.message}
          folder={props.folder}
          position={menu.position}
          onAction={props.onAction}
          onClose={closeMenu}
        />
      )}
    </section>
  );
}

interface RowProps {
  message: MessageView;
  current: boolean;
  stripe: string | undefined;
  showAvatar: boolean;
  iconUrl: string | undefined;
  language: string;
  onSelect: (message: MessageView) => void;
  onContextMenu: (event: MouseEvent, message: MessageView) => void;
}

const MessageRow = memo(function MessageRow({ message, current, stripe, showAvatar, iconUrl, language, onSelect, onContextMenu }: RowProps) {
  const { t } = useTranslation();
  const name = message.senderName ? decodeMimeWords(message.senderName) : '';
  const sender = name || message.senderEmail || t('inbox.unknownSender');
  const subject = decodeMimeWords(message.subject) || t('inbox.noSubject');
  const preview = cleanPreview(message.preview);
  const classes = ['message-row', message.unread ? 'unread' : '', showAvatar ? 'with-avatar' : ''].filter(Boolean);

  return (
    <button
      type="button"
      role="listitem"
      className={classes.join(' ')}
      aria-current={current ? 'true' : undefined}
      onClick={() => onSelect(message)}
      onContextMenu={(event) => onContextMenu(event, message)}
    >
      <span className="account-stripe" style={stripe ? { background: stripe } : undefined} />
      <span className="unread-mark">{message.unread && <span className="unread-dot" />}</span>
      {showAvatar && <SenderAvatar name={name} address={message.senderEmail} iconUrl={iconUrl} />}
      <span className="message-row-text">
        <span className="message-row-top">
          <span className="message-row-sender">{sender}</span>
          {message.hasAttachments && (
            <PaperclipIcon className="message-row-clip" aria-label={t('reader.attachment')} aria-hidden={false} role="img" />
          )}
          <time dateTime={message.receivedAt}>{formatListDate(message.receivedAt, language)}</time>
        </span>
        <span className="message-row-subject">{subject}</span>
        {preview !== '' && <span className="message-row-preview">{preview}</span>}
      </span>
    </button>
  );
});
