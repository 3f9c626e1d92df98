// The mail window. For now it holds the message column for the inboxes of all accounts; the
// account rail, the folder column, the reader and the send notices join it here.
import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { listen } from '../bridge/ipc';
import { EVENTS } from '../bridge/events';
import { listAccounts, listMessages, messageAction, openCompose, openSettings, refreshInbox } from '../bridge/commands';
import type { AccountView, FolderKey, MessageAction, MessageView } from '../bridge/types';
import { MessageList } from '../mail/MessageList';
import type { MenuAction } from '../mail/menu';
import { messageKey } from '../mail/search';
import type { AppearanceSetting } from '../appearance/setting';
import { errorText } from '../shared/errorText';
import { openBrowserCompose, openBrowserSettings } from './browserFallback';

const MESSAGE_ACTIONS: readonly MenuAction[] = ['read', 'unread', 'star', 'unstar', 'spam', 'notSpam', 'archive', 'trash'];

export function MailWindow({ appearance }: { appearance: AppearanceSetting }) {
  const { t } = useTranslation();
  const [accounts, setAccounts] = useState<AccountView[] | null>(null);
  const [messages, setMessages] = useState<MessageView[]>([]);
  const [syncing, setSyncing] = useState(false);
  const [query, setQuery] = useState('');
  const [listError, setListError] = useState<string | null>(null);
  const [openKey, setOpenKey] = useState<string | null>(null);
  const folder: FolderKey = 'inbox';

  const showFailure = useCallback((failure: unknown) => {
    const raw = typeof failure === 'string' ? failure : failure instanceof Error ? failure.message : 'unavailable';
    // A cancelled refresh was superseded by a newer one: nothing to tell.
    if (errorText(raw) === t('error.cancelled')) return;
    setListError(raw);
  }, [t]);

  const load = useCallback(async () => {
    try {
      setAccounts(await listAccounts());
    } catch (failure) {
      setAccounts([]);
      showFailure(failure);
      return;
    }
    try {
      setMessages(await listMessages('', folder));
    } catch (failure) {
      showFailure(failure);
    }
  }, [showFailure]);

  const refresh = useCallback(async () => {
    setSyncing(true);
    setListError(null);
    try {
      setMessages(await refreshInbox('', folder));
    } catch (failure) {
      showFailure(failure);
    } finally {
      setSyncing(false);
    }
  }, [showFailure]);

  useEffect(() => {
    void load().then(refresh);
    const stopArrived = listen(EVENTS.mailArrived, () => void load());
    const stopAccounts = listen(EVENTS.accountsChanged, () => void load());
    return () => {
      stopArrived();
      stopAccounts();
    };
  }, [load, refresh]);

  const onAction = useCallback(
    (action: MenuAction, message: MessageView) => {
      if (!MESSAGE_ACTIONS.includes(action)) {
        // Replies and forwards are drafted by the reader; until it exists a blank composer opens.
        openCompose(message.accountId).catch(() => openBrowserCompose(message.accountId));
        return;
      }
      messageAction(message, action as MessageAction).then(() => load(), showFailure);
    },
    [load, showFailure],
  );

  if (accounts === null) return <div className="window-loading">{t('loading')}</div>;
  const allAccounts = accounts.length > 0;

  return (
    <div className="mail-window">
      <MessageList
        account={null}
        accounts={accounts}
        allAccounts={allAccounts}
        folder={folder}
        messages={messages}
        openKey={openKey}
        syncing={syncing}
        query={query}
        listError={listError}
        senderIcons={{}}
        showAvatars={appearance.showAvatars}
        onQueryChange={setQuery}
        onNewMessage={() => openCompose(null).catch(() => openBrowserCompose(null))}
        onRefresh={() => void refresh()}
        onEnterPassword={() => openSettings(null).catch(() => openBrowserSettings(null))}
        onSelect={(message) => setOpenKey(messageKey(message))}
        onAction={onAction}
      />
    </div>
  );
}
