// The composer: sender account, recipients, subject, a formatted body with the account's
// signature, and attachments. It never talks to the mail server: the finished message is handed
// to the mail window, which sends it, and the composer closes only once the hand-over went out.
// What it holds is kept by the program after every change, so that the page gets it back when it
// is loaded again (its web process ended); a message the server did not take comes back the same way.
import { useCallback, useEffect, useMemo, useRef, useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { useAppearance } from '../appearance/useAppearance';
import { composeState, keepComposeState, listAccounts, listContacts, openSettings } from '../bridge/commands';
import { EVENTS, OUTGOING_POST_SOURCE } from '../bridge/events';
import { emit, hasBridge } from '../bridge/ipc';
import type { AccountView, ComposeState, ContactView, OutgoingMessage } from '../bridge/types';
import { attachmentName, base64Size, encodeBase64, pickFitting, type ComposeAttachment } from '../compose/attachments';
import {
  composeHtml,
  editorIsEmpty,
  editorText,
  initComposeBody,
  replaceSignature,
  restoreComposeBody,
} from '../compose/composeEditor';
import { takenAddresses } from '../compose/recipients';
import { RecipientField } from '../compose/RecipientField';
import { AccountIcon } from '../mail/MailChrome';
import { errorText } from '../shared/errorText';
import { CloseIcon, LinkIcon, PaperclipIcon } from '../shared/ui/icons';
import { openBrowserSettings } from './browserFallback';
import { useShowWhenDrawn } from './showWhenDrawn';

interface StartValues {
  accountId: string | null;
  to: string;
  cc: string;
  subject: string;
  body: string;
}

function readStart(): StartValues {
  const record = (window.__QUENRIFT_COMPOSE__ ?? {}) as Record<string, unknown>;
  const query = new URLSearchParams(window.location.search);
  const pick = (key: string) => (typeof record[key] === 'string' ? (record[key] as string) : (query.get(key) ?? ''));
  const accountId = typeof record.accountId === 'string' ? record.accountId : query.get('account');
  return {
    accountId: accountId || null,
    to: pick('to'),
    cc: pick('cc'),
    subject: pick('subject'),
    body: typeof record.body === 'string' ? record.body : '',
  };
}

/** The state the program kept for this window, or null (also without the desktop program). */
function readKept(): Promise<ComposeState | null> {
  if (!hasBridge()) return Promise.resolve(null);
  return composeState().then(
    (state) => (state && typeof state === 'object' ? state : null),
    () => null,
  );
}

const rawText = (failure: unknown) =>
  typeof failure === 'string' ? failure : failure instanceof Error ? failure.message : 'unavailable';

export function ComposeWindow() {
  const { t } = useTranslation();
  useAppearance();
  useShowWhenDrawn(true);
  const start = useMemo(readStart, []);
  const [accounts, setAccounts] = useState<AccountView[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [accountId, setAccountId] = useState<string | null>(null);
  const [to, setTo] = useState(start.to);
  const [cc, setCc] = useState(start.cc);
  const [bcc, setBcc] = useState('');
  const [subject, setSubject] = useState(start.subject);
  const [empty, setEmpty] = useState(true);
  const [attachments, setAttachments] = useState<ComposeAttachment[]>([]);
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<ComposeState['notice']>(null);
  const [contacts, setContacts] = useState<ContactView[]>([]);
  const editor = useRef<HTMLDivElement>(null);
  const filled = useRef(false);
  const picker = useRef<HTMLInputElement>(null);
  const kept = useRef<ComposeState | null>(null);
  const keptFiles = useRef<ComposeAttachment[] | null>(null);

  useEffect(() => {
    const accountsLoaded = listAccounts();
    Promise.all([accountsLoaded, readKept()]).then(
      ([list, state]) => {
        kept.current = state;
        const wanted = state?.accountId ?? start.accountId;
        setAccounts(list);
        setAccountId(list.some((entry) => entry.id === wanted) ? wanted : (list[0]?.id ?? null));
        if (state) {
          setTo(state.to ?? '');
          setCc(state.cc ?? '');
          setBcc(state.bcc ?? '');
          setSubject(state.subject ?? '');
          setAttachments(
            (state.attachments ?? []).map(({ filename, contentType, data }) => ({
              id: crypto.randomUUID(),
              filename,
              contentType,
              data,
              size: base64Size(data),
            })),
          );
          setError(state.error ?? null);
          setNotice(state.notice === 'interrupted' ? 'interrupted' : null);
        }
        setLoaded(true);
      },
      () => undefined,
    );
    accountsLoaded.catch((failure) => {
      setError(rawText(failure));
      setLoaded(true);
    });
    listContacts().then(setContacts, () => undefined);
  }, [start]);

  const account = accounts.find((entry) => entry.id === accountId) ?? null;
  const signature = account?.signatureHtml ?? '';
  const passwordMissing = account !== null && !account.hasPassword;

  // The editor is filled once the accounts are known; later only the signature block changes.
  useEffect(() => {
    const box = editor.current;
    if (!box || !loaded || !account) return;
    if (!filled.current) {
      filled.current = true;
      const state = kept.current;
      if (state) restoreComposeBody(box, state.html ?? '', state.body ?? '');
      else initComposeBody(box, start.body, signature);
    } else replaceSignature(box, signature);
    setEmpty(editorIsEmpty(box));
  }, [loaded, account, signature, start.body]);

  // Everything the window holds goes to the program after each change; the files only when they changed.
  const keep = useCallback(() => {
    const box = editor.current;
    if (!hasBridge() || !filled.current || !box) return;
    const state: ComposeState = {
      accountId,
      to,
      cc,
      bcc,
      subject,
      body: editorText(box),
      html: box.innerHTML,
      error,
      notice,
    };
    if (keptFiles.current !== attachments) {
      state.attachments = attachments.map(({ filename, contentType, data }) => ({ filename, contentType, data }));
      keptFiles.current = attachments;
    }
    keepComposeState(state).catch(() => {
      // Not kept: the next change sends the files again.
      if (state.attachments) keptFiles.current = null;
    });
  }, [accountId, to, cc, bcc, subject, attachments, error, notice]);

  useEffect(() => {
    if (loaded) keep();
  }, [loaded, keep]);

  const canSend = account !== null && !sending && !passwordMissing && to.trim() !== '';

  const send = useCallback(async () => {
    const box = editor.current;
    if (!account || sending || passwordMissing || to.trim() === '' || !box) return;
    const message: OutgoingMessage = {
      id: crypto.randomUUID(),
      accountId: account.id,
      to,
      cc,
      bcc,
      subject,
      body: editorText(box),
      html: composeHtml(box),
      appendSignature: false,
      attachments: attachments.map(({ filename, contentType, data }) => ({ filename, contentType, data })),
    };
    setSending(true);
    setError(null);
    setNotice(null);
    if (!(await emit(EVENTS.outgoing, message))) {
      if (window.opener) {
        (window.opener as Window).postMessage({ source: OUTGOING_POST_SOURCE, message }, window.location.origin);
      } else {
        setError('unavailable');
        setSending(false);
        return;
      }
    }
    try {
      window.close();
    } catch {
      setSending(false);
    }
  }, [account, sending, passwordMissing, to, cc, bcc, subject, attachments]);

  const attach = async (files: FileList | null) => {
    const chosen = [...(files ?? [])];
    if (picker.current) picker.current.value = '';
    const total = attachments.reduce((sum, file) => sum + file.size, 0);
    const { accepted, skipped } = pickFitting(attachments.length, total, chosen.map((file) => file.size));
    const added: ComposeAttachment[] = [];
    for (const [index, file] of chosen.entries()) {
      if (!accepted[index]) continue;
      const bytes = new Uint8Array(await file.arrayBuffer());
      added.push({
        id: crypto.randomUUID(),
        filename: attachmentName(file.name),
        contentType: file.type || 'application/octet-stream',
        data: encodeBase64(bytes),
        size: file.size,
      });
    }
    setAttachments((shown) => [...shown, ...added]);
    if (skipped) setError('message_too_large');
  };

  const format = (command: string, value?: string) => {
    editor.current?.focus();
    document.execCommand(command, false, value);
    if (editor.current) setEmpty(editorIsEmpty(editor.current));
  };

  const openSettingsFor = (id: string | null) => openSettings(id).catch(() => openBrowserSettings(id));

  if (!loaded) return <div className="window-loading">{t('loading')}</div>;

  if (!account) {
    return (
      <main className="compose-window">
        <div className="callout">
          <p>{error !== null ? errorText(error) : t('compose.noAccount')}</p>
          <button type="button" className="primary" onClick={() => openSettingsFor(null)}>
            {t('nav.settings')}
          </button>
        </div>
      </main>
    );
  }

  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    void send();
  };

  return (
    <main className="compose-window">
      <form
        className="compose-form"
        onSubmit={onSubmit}
        onKeyDown={(event) => {
          if (event.key === 'Enter' && (event.metaKey || event.ctrlKey)) {
            event.preventDefault();
            void send();
          }
        }}
      >
        <div className="compose-sender">
          <AccountIcon account={account} />
          {accounts.length > 1 ? (
            <label className="compose-from">
              <span className="compose-label">{t('compose.from')}</span>
              <select
                value={account.id}
                onChange={(event) => {
                  setAccountId(event.target.value);
                  setError(null);
                }}
              >
                {accounts.map((entry) => (
                  <option key={entry.id} value={entry.id}>
                    {entry.displayName ? `${entry.displayName} <${entry.email}>` : entry.email}
                  </option>
                ))}
              </select>
            </label>
          ) : (
            <span className="compose-from-text">{account.displayName ? `${account.displayName} <${account.email}>` : account.email}</span>
          )}
          <button type="submit" className="primary compose-send" disabled={!canSend}>
            {sending ? t('compose.sending') : t('compose.send')}
          </button>
        </div>

        <RecipientField label={t('compose.to')} value={to} contacts={contacts} taken={[...takenAddresses(cc), ...takenAddresses(bcc)]} autoFocus onChange={setTo} />
        <RecipientField label={t('compose.cc')} value={cc} contacts={contacts} taken={[...takenAddresses(to), ...takenAddresses(bcc)]} onChange={setCc} />
        <RecipientField label={t('compose.bcc')} value={bcc} contacts={contacts} taken={[...takenAddresses(to), ...takenAddresses(cc)]} onChange={setBcc} />
        <div className="recipient-row">
          <label className="compose-label" htmlFor="compose-subject">
            {t('compose.subject')}
          </label>
          <input
            id="compose-subject"
            className="compose-subject"
            value={subject}
            placeholder={t('compose.placeholderSubject')}
            onChange={(event) => setSubject(event.target.value)}
          />
        </div>

        <div className="compose-toolbar" role="toolbar" aria-label={t('compose.format')}>
          <button type="button" aria-label={t('compose.bold')} title={t('compose.bold')} onClick={() => format('bold')}>
            <b>B</b>
          </button>
          <button type="button" aria-label={t('compose.italic')} title={t('compose.italic')} onClick={() => format('italic')}>
            <i>I</i>
          </button>
          <button type="button" aria-label={t('compose.underline')} title={t('compose.underline')} onClick={() => format('underline')}>
            <u>U</u>
          </button>
          <button type="button" aria-label={t('compose.list')} title={t('compose.list')} onClick={() => format('insertUnorderedList')}>
            ••
          </button>
          <button
            type="button"
            aria-label={t('compose.link')}
            title={t('compose.link')}
            onClick={() => {
              const address = window.prompt(t('compose.linkPrompt'), 'https://');
              if (address && address.trim() !== '') format('createLink', address.trim());
            }}
          >
            <LinkIcon />
          </button>
          <button type="button" aria-label={t('compose.attach')} title={t('compose.attach')} onClick={() => picker.current?.click()}>
            <PaperclipIcon />
          </button>
          <input ref={picker} type="file" multiple hidden data-testid="compose-files" onChange={(event) => void attach(event.target.files)} />
        </div>

        {attachments.length > 0 && (
          <ul className="compose-files">
            {attachments.map((file) => (
              <li key={file.id} className="compose-file">
                <PaperclipIcon />
                <span>{file.filename}</span>
                <button
                  type="button"
                  className="pill-remove"
                  aria-label={t('compose.removeAttachment', { name: file.filename })}
                  onClick={() => setAttachments((shown) => shown.filter((entry) => entry.id !== file.id))}
                >
                  <CloseIcon width={12} height={12} />
                </button>
              </li>
            ))}
          </ul>
        )}

        {notice === 'interrupted' && (
          <p className="list-alert compose-notice" role="alert">
            {t('compose.interrupted')}
          </p>
        )}

        {passwordMissing ? (
          <div className="callout">
            <p>{t('compose.passwordMissing', { email: account.email })}</p>
            <button type="button" className="primary" onClick={() => openSettingsFor(account.id)}>
              {t('inbox.enterPassword')}
            </button>
          </div>
        ) : (
          error !== null && (
            <p className="list-alert" role="alert">
              {errorText(error)}
            </p>
          )
        )}

        <div className="compose-editor-wrap">
          {empty && <span className="compose-placeholder muted">{t('compose.placeholderBody')}</span>}
          <div
            ref={editor}
            className="compose-editor"
            role="textbox"
            aria-multiline="true"
            aria-label={t('compose.message')}
            contentEditable={!passwordMissing}
            suppressContentEditableWarning
            onInput={(event) => {
              setEmpty(editorIsEmpty(event.currentTarget));
              keep();
            }}
            onMouseDown={(event) => {
              if (event.target !== event.currentTarget) return;
              const first = event.currentTarget.firstElementChild;
              if (!first) return;
              event.preventDefault();
              event.currentTarget.focus();
              const range = document.createRange();
              range.selectNodeContents(first);
              range.collapse(false);
              const selection = window.getSelection();
              selection?.removeAllRanges();
              selection?.addRange(range);
            }}
          />
        </div>
      </form>
    </main>
  );
}
