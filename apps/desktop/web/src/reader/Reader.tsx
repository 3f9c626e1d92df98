// The mail window's right column: the open message's header, actions, body and attachments. Mail
// text is rendered as React text nodes; the HTML body lives only in the sandboxed frame, which has
// no script permission and its own policy.
import { type SyntheticEvent, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { messageFilePreview, openCompose, openMessageFile } from '../bridge/commands';
import { openUrl } from '../bridge/desktop';
import type { FolderKey, MessageView } from '../bridge/types';
import { formatFullDate } from '../mail/dates';
import { MessageMenu } from '../mail/MessageMenu';
import type { MenuAction } from '../mail/menu';
import { messageKey } from '../mail/search';
import { SenderAvatar } from '../mail/SenderAvatar';
import { decodeMimeWords } from '../mail/text/mimeWords';
import { STORAGE_KEYS, writeJson } from '../shared/storage';
import { BackIcon, ForwardIcon, MoreIcon, PaperclipIcon, ReplyAllIcon, ReplyIcon } from '../shared/ui/icons';
import { openBrowserDraft } from '../windows/browserFallback';
import { fileKey, formatFileSize, linkifyText, mayHavePreview, opensOutside } from './bodyText';
import { openDraft } from './openDraft';
import type { MailFile, ReadResult } from './readResult';
import { buildReaderDocument, readerFrameShell, showReaderDocument } from './readerDocument';

export interface ReaderProps {
  message: MessageView | null;
  /** The open message's own "read_message" answer; none while it is still being read. */
  body: ReadResult | null;
  loading: boolean;
  error: string | null;
  senderIconUrl: string | null;
  accountEmail: string;
  allowedSenders: readonly string[];
  folder: FolderKey;
  showAvatars: boolean;
  onAction: (action: MenuAction, message: MessageView) => void;
  onBack: () => void;
  onSearch: (address: string) => void;
  onAllowedSendersChange: (senders: string[]) => void;
}

export function Reader(props: ReaderProps) {
  if (!props.message) return null;
  return <OpenMessage {...props} message={props.message} />;
}

function OpenMessage(props: ReaderProps & { message: MessageView }) {
  const { t, i18n } = useTranslation();
  const { message, body } = props;
  const key = messageKey(message);
  const [shownOnce, setShownOnce] = useState<string | null>(null);
  const [moreAt, setMoreAt] = useState<{ left: number; top: number } | null>(null);
  const [addressAt, setAddressAt] = useState<{ left: number; top: number } | null>(null);

  const name = message.senderName ? decodeMimeWords(message.senderName) : '';
  const sender = name || message.senderEmail || t('inbox.unknownSender');
  const subject = decodeMimeWords(message.subject) || t('inbox.noSubject');
  const address = message.senderEmail.trim().toLowerCase();
  const allowed = shownOnce === key || (address !== '' && props.allowedSenders.includes(address));

  useEffect(() => {
    setMoreAt(null);
    setAddressAt(null);
  }, [key]);

  const reply = (action: 'reply' | 'replyAll' | 'forward') =>
    openDraft(action, { message, accountEmail: props.accountEmail, body, language: i18n.language, whoWithAddress: true });

  const alwaysAllow = () => {
    const next = props.allowedSenders.includes(address) ? [...props.allowedSenders] : [...props.allowedSenders, address];
    writeJson(STORAGE_KEYS.remoteImages, next);
    props.onAllowedSendersChange(next);
  };

  return (
    <article className="reader" aria-label={subject}>
      <header className="reader-header">
        <button type="button" className="reader-back" onClick={props.onBack}>
          <BackIcon /> {t('inbox.title')}
        </button>
        <h2 className="reader-subject">{subject}</h2>
        <div className="reader-sender">
          {props.showAvatars && <SenderAvatar name={name} address={message.senderEmail} iconUrl={props.senderIconUrl} />}
          <div className="reader-sender-text">
            <span className="reader-sender-name">{sender}</span>
            {message.senderEmail !== '' && (
              <button
                type="button"
                className="reader-address"
                aria-haspopup="menu"
                aria-expanded={addressAt !== null}
                onClick={(event) => {
                  if (addressAt) return setAddressAt(null);
                  const box = event.currentTarget.getBoundingClientRect();
                  setAddressAt({ left: Math.max(8, Math.min(box.left, window.innerWidth - 248)), top: box.bottom + 6 });
                }}
              >
                {message.senderEmail}
              </button>
            )}
          </div>
          <time className="reader-date muted" dateTime={message.receivedAt}>
            {formatFullDate(message.receivedAt, i18n.language)}
          </time>
        </div>
        <div className="reader-tools" role="toolbar" aria-label={t('reader.actions')}>
          <ToolButton label={t('reader.reply')} disabled={props.loading || address === ''} onClick={() => reply('reply')}>
            <ReplyIcon />
          </ToolButton>
          <ToolButton label={t('reader.replyAll')} disabled={props.loading || address === ''} onClick={() => reply('replyAll')}>
            <ReplyAllIcon />
          </ToolButton>
          <ToolButton label={t('reader.forward')} disabled={props.loading} onClick={() => reply('forward')}>
            <ForwardIcon />
          </ToolButton>
          <ToolButton
            label={t('menu.more')}
            onClick={(event) => {
              if (moreAt) return setMoreAt(null);
              const box = event.currentTarget.getBoundingClientRect();
              setMoreAt({
                left: Math.max(8, Math.min(box.right - 220, window.innerWidth - 228)),
                top: Math.max(8, Math.min(box.bottom + 6, window.innerHeight - 300)),
              });
            }}
          >
            <MoreIcon />
          </ToolButton>
        </div>
      </header>

      {addressAt && (
        <AddressMenu
          address={message.senderEmail}
          position={addressAt}
          onClose={() => setAddressAt(null)}
          onNew={() => {
            const draft = { accountId: message.accountId, to: message.senderEmail };
            openCompose(draft).catch(() => openBrowserDraft({ account: draft.accountId, to: draft.to }));
          }}
          onSearch={() => props.onSearch(message.senderEmail)}
        />
      )}
      {moreAt && (
        <MessageMenu
          message={message}
          folder={props.folder}
          position={moreAt}
          onAction={props.onAction}
          onClose={() => setMoreAt(null)}
        />
      )}

      <div className="reader-body">
        {props.error !== null && (
          <p className="list-alert" role="alert">
            {props.error}
          </p>
        )}
        {props.loading ? (
          <p className="reader-loading muted">{t('reader.loading')}</p>
        ) : (
          body && (
            <>
              {body.html !== null ? (
                <HtmlBody
                  // A frame of its own per message: one never goes on from another message's document.
                  key={key}
                  html={body.html}
                  allowed={allowed}
                  title={subject}
                  sender={sender}
                  canAlwaysAllow={address !== ''}
                  onShowImages={() => setShownOnce(key)}
                  onAlwaysAllow={alwaysAllow}
                />
              ) : (
                <PlainBody text={body.text ?? ''} />
              )}
              {body.attachments.length > 0 && <Attachments message={message} files={body.attachments} />}
            </>
          )
        )}
      </div>
    </article>
  );
}

function ToolButton(props: { label: string; disabled?: boolean; onClick: (event: React.MouseEvent<HTMLButtonElement>) => void; children: React.ReactNode }) {
  return (
    <button type="button" className="icon-button" aria-label={props.label} title={props.label} disabled={props.disabled} onClick={props.onClick}>
      {props.children}
    </button>
  );
}

function followLink(event: MouseEvent) {
  const target = event.target as Element | null;
  const link = target?.closest?.('a[href]');
  if (!link) return;
  const href = link.getAttribute('href') ?? '';
  if (!opensOutside(href)) return;
  event.preventDefault();
  void openUrl(href.trim());
}

interface HtmlBodyProps {
  html: string;
  allowed: boolean;
  title: string;
  sender: string;
  canAlwaysAllow: boolean;
  onShowImages: () => void;
  onAlwaysAllow: () => void;
}

// Each document built gets a frame of its own, which takes it in once its shell has loaded.
let framesMade = 0;

function HtmlBody(props: HtmlBodyProps) {
  const { t } = useTranslation();
  const built = useMemo(
    () => ({ ...buildReaderDocument(props.html, props.allowed), frame: ++framesMade }),
    [props.html, props.allowed],
  );
  const shell = useMemo(() => readerFrameShell(props.allowed), [props.allowed]);
  const remote = built.remoteImages;

  const showDocument = useCallback(
    (event: SyntheticEvent<HTMLIFrameElement>) => {
      const inner = event.currentTarget.contentDocument;
      if (!inner) return;
      showReaderDocument(inner, built.doc);
      inner.addEventListener('click', followLink);
      inner.addEventListener('auxclick', followLink);
    },
    [built],
  );

  return (
    <>
      {remote && !props.allowed && (
        <div className="callout image-callout">
          <p>{t('reader.imagesHidden', { sender: props.sender })}</p>
          <div className="callout-buttons">
            {props.canAlwaysAllow && (
              <button type="button" className="secondary" onClick={props.onAlwaysAllow}>
                {t('reader.alwaysAllowSender')}
              </button>
            )}
            <button type="button" className="primary" onClick={props.onShowImages}>
              {t('reader.showImages')}
            </button>
          </div>
        </div>
      )}
      <iframe
        key={built.frame}
        className="reader-frame"
        title={props.title}
        sandbox="allow-same-origin allow-popups allow-popups-to-escape-sandbox"
        referrerPolicy="no-referrer"
        srcDoc={shell}
        onLoad={showDocument}
      />
    </>
  );
}

function PlainBody({ text }: { text: string }) {
  const { t } = useTranslation();
  const trimmed = text.trim();
  if (trimmed === '') return <p className="reader-empty muted">{t('reader.emptyBody')}</p>;
  return (
    <div className="reader-text">
      {linkifyText(trimmed).map((piece, index) =>
        piece.kind === 'text' ? (
          <span key={index}>{piece.text}</span>
        ) : (
          <a
            key={index}
            href={piece.text}
            onClick={(event) => {
              event.preventDefault();
              void openUrl(piece.text);
            }}
          >
            {piece.text}
          </a>
        ),
      )}
    </div>
  );
}

function Attachments({ message, files }: { message: MessageView; files: MailFile[] }) {
  const { t } = useTranslation();
  const key = messageKey(message);
  const [previews, setPreviews] = useState<Record<string, string>>({});
  const [opening, setOpening] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    let current = true;
    setPreviews({});
    setFailed(false);
    for (const file of files.filter(mayHavePreview)) {
      messageFilePreview({ ...message, ...file }).then(
        (answer) => {
          const preview = typeof answer?.preview === 'string' ? answer.preview : '';
          if (current && preview !== '') setPreviews((shown) => ({ ...shown, [fileKey(file)]: preview }));
        },
        () => undefined,
      );
    }
    return () => {
      current = false;
    };
    // One round of previews per newly shown message.
  }, [key]);

  const open = async (file: MailFile) => {
    setFailed(false);
    setOpening(fileKey(file));
    try {
      await openMessageFile({ ...message, ...file });
    } catch {
      setFailed(true);
    } finally {
      setOpening(null);
    }
  };

  return (
    <section className="reader-files" aria-label={t('reader.attachments')}>
      <div className="reader-file-list">
        {files.map((file) => {
          const preview = previews[fileKey(file)];
          return (
            <button
              type="button"
              key={fileKey(file)}
              className="reader-file"
              aria-label={t('reader.openFile', { name: file.filename })}
              disabled={opening === fileKey(file)}
              onClick={() => void open(file)}
            >
              {preview ? <img className="reader-file-preview" src={preview} alt="" /> : <PaperclipIcon className="reader-file-clip" />}
              <span className="reader-file-name" title={file.filename}>
                {file.filename}
              </span>
              <span className="reader-file-size muted">{formatFileSize(file.size)}</span>
            </button>
          );
        })}
      </div>
      {failed && (
        <p className="list-alert" role="alert">
          {t('reader.openFailed')}
        </p>
      )}
    </section>
  );
}

function AddressMenu(props: { address: string; position: { left: number; top: number }; onClose: () => void; onNew: () => void; onSearch: () => void }) {
  const { t } = useTranslation();
  const menu = useRef<HTMLDivElement>(null);
  const { onClose } = props;
  useEffect(() => {
    const onPointer = (event: PointerEvent) => {
      if (!menu.current?.contains(event.target as Node)) onClose();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    window.addEventListener('pointerdown', onPointer, true);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('pointerdown', onPointer, true);
      window.removeEventListener('keydown', onKey);
    };
  }, [onClose]);

  const choose = (action: () => void) => () => {
    onClose();
    action();
  };
  const copy = () => {
    navigator.clipboard?.writeText(props.address).catch(() => undefined);
  };
  return (
    <div ref={menu} className="message-menu" role="menu" style={{ left: props.position.left, top: props.position.top }}>
      <button type="button" role="menuitem" className="message-menu-item" onClick={choose(props.onNew)}>
        {t('compose.new')}
      </button>
      <button type="button" role="menuitem" className="message-menu-item" onClick={choose(copy)}>
        {t('reader.copyAddress')}
      </button>
      <button type="button" role="menuitem" className="message-menu-item" onClick={choose(props.onSearch)}>
        <TextAround text={t('reader.searchAddress', { email: ADDRESS_MARK })} mark={ADDRESS_MARK}>
          <span className="menu-address">{props.address}</span>
        </TextAround>
      </button>
    </div>
  );
}

// Stands for the address in its sentence, so that the address can be laid out as one piece.
const ADDRESS_MARK = '\u0000';

/** A translated sentence with `children` where the sentence holds `mark`; all of it text nodes. */
function TextAround({ text, mark, children }: { text: string; mark: string; children: React.ReactNode }) {
  const at = text.indexOf(mark);
  if (at < 0) return <>{text}</>;
  return (
    <>
      {text.slice(0, at)}
      {children}
      {text.slice(at + mark.length)}
    </>
  );
}
