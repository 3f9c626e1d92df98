// The settings window: a side menu and three pages. It owns the account list and every account
// operation, and tells the other windows about each change.
import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useAppearance } from '../appearance/useAppearance';
import * as commands from '../bridge/commands';
import { EVENTS } from '../bridge/events';
import { emit, listen } from '../bridge/ipc';
import type { AccountView, SaveAccountInput } from '../bridge/types';
import { errorText } from '../shared/errorText';
import { text } from '../i18n';
import { isSetupRecord, type Page, type SetupRecord } from './accountForm';
import { AccountsManager, type AccountOperations } from './AccountsManager';
import { AppearancePanel } from './AppearancePanel';
import { UpdatesPanel } from './UpdatesPanel';
import type { UpdaterFacility } from './updater';
import { useShowWhenDrawn } from '../windows/showWhenDrawn';
import './settings.css';

function startAccountId(): string | null {
  const record = window.__QUENRIFT_SETTINGS__;
  if (record !== null && typeof record === 'object') {
    const id = (record as Record<string, unknown>).accountId;
    if (typeof id === 'string' && id !== '') return id;
  }
  return new URLSearchParams(window.location.search).get('account');
}

function startSetup(): SetupRecord | null {
  return isSetupRecord(window.__QUENRIFT_SETUP__) ? window.__QUENRIFT_SETUP__ : null;
}

const announce = () => void emit(EVENTS.accountsChanged, null);

export function SettingsWindow({ updater }: { updater?: UpdaterFacility } = {}) {
  const { t } = useTranslation();
  const [appearance, setAppearance] = useAppearance();
  useShowWhenDrawn(true);
  const [page, setPage] = useState<Page>('accounts');
  const [accounts, setAccounts] = useState<AccountView[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState('');
  const [notice, setNotice] = useState('');
  const [focus, setFocus] = useState<{ id: string | null; counter: number }>(() => ({ id: startAccountId(), counter: 0 }));
  const [setup, setSetup] = useState<{ record: SetupRecord | null; counter: number }>(() => ({ record: startSetup(), counter: 0 }));

  const reload = useCallback(async () => {
    const list = await commands.listAccounts();
    setAccounts(list);
    return list;
  }, []);

  useEffect(() => {
    reload()
      .catch((failure) => setError(errorText(failure)))
      .finally(() => setLoaded(true));
  }, [reload]);

  useEffect(() => {
    const stopEdit = listen<unknown>(EVENTS.editAccount, (id) => {
      if (typeof id !== 'string') return;
      setPage('accounts');
      setFocus((current) => ({ id, counter: current.counter + 1 }));
      setNotice('');
      setError('');
    });
    const stopSetup = listen<unknown>(EVENTS.setupAccount, (record) => {
      if (!isSetupRecord(record)) return;
      setPage('accounts');
      setFocus((current) => ({ id: null, counter: current.counter }));
      setSetup((current) => ({ record, counter: current.counter + 1 }));
      setNotice('');
      setError('');
    });
    return () => {
      stopEdit();
      stopSetup();
    };
  }, []);

  const operations: AccountOperations = {
    async save(request: SaveAccountInput) {
      setError('');
      setSaving(true);
      setNotice('');
      try {
        const account = await commands.saveAccount(request);
        await reload().catch(() => undefined);
        setNotice(text('settings.connected'));
        setFocus((current) => ({ id: null, counter: current.counter }));
        announce();
        return account;
      } catch (failure) {
        setError(errorText(failure));
        throw failure;
      } finally {
        setSaving(false);
      }
    },
    async connect(provider, accountId, avatarColor) {
      setError('');
      setSaving(true);
      setNotice('');
      try {
        const account = await commands.connectProvider({ provider, id: accountId ?? '', avatarColor });
        await reload().catch(() => undefined);
        setNotice(text('settings.connected'));
        setFocus((current) => ({ id: account.id, counter: current.counter + 1 }));
        announce();
        return account;
      } finally {
        setSaving(false);
      }
    },
    async cancelConnect() {
      await commands.cancelOauth().catch(() => undefined);
    },
    async appearance(accountId, change) {
      setError('');
      const account = await commands.saveAccountAppearance({ accountId, ...change });
      setAccounts((list) => list.map((entry) => (entry.id === account.id ? account : entry)));
      announce();
      return account;
    },
    async icloudSync(accountId, enabled) {
      setError('');
      const account = await commands.setIcloudSync(accountId, enabled);
      await reload().catch(() => undefined);
      announce();
      return account;
    },
    async remove(accountId) {
      setError('');
      try {
        await commands.deleteAccount(accountId);
        const list = await reload().catch(() => accounts.filter((entry) => entry.id !== accountId));
        setNotice(text('settings.removed'));
        setFocus((current) => (current.id === accountId ? { id: null, counter: current.counter } : current));
        announce();
        return list;
      } catch (failure) {
        setError(errorText(failure));
        throw failure;
      }
    },
    signatureSaved(account) {
      setAccounts((list) => list.map((entry) => (entry.id === account.id ? account : entry)));
      announce();
    },
  };

  const pages: { id: Page; label: string }[] = [
    { id: 'accounts', label: t('nav.accounts') },
    { id: 'appearance', label: t('appearance.title') },
    { id: 'updates', label: t('update.title') },
  ];

  return (
    <div className="settings-window">
      <nav className="settings-nav" aria-label={t('settings.title')}>
        <p className="settings-nav-title">{t('settings.title')}</p>
        {pages.map((entry) => (
          <button
            key={entry.id}
            type="button"
            className={entry.id === page ? 'settings-nav-item current' : 'settings-nav-item'}
            aria-current={entry.id === page ? 'page' : undefined}
            onClick={() => setPage(entry.id)}
          >
            {entry.label}
          </button>
        ))}
      </nav>
      {page === 'accounts' &&
        (loaded ? (
          <AccountsManager
            accounts={accounts}
            saving={saving}
            error={error}
            notice={notice}
            focusId={focus.id}
            focusCounter={focus.counter}
            setup={setup.record}
            setupCounter={setup.counter}
            operations={operations}
          />
        ) : (
          <section className="settings-page window-loading">{t('loading')}</section>
        ))}
      {page === 'appearance' && <AppearancePanel setting={appearance} onChange={setAppearance} />}
      {page === 'updates' && <UpdatesPanel updater={updater} />}
    </div>
  );
}
