// Opening a composer with a reply, reply-all or forward draft; without the desktop shell the draft
// opens as a browser window (its body cannot travel there).
import { openCompose } from '../bridge/commands';
import type { MessageView } from '../bridge/types';
import { text } from '../i18n';
import { formatFullDate } from '../mail/dates';
import { decodeMimeWords } from '../mail/text/mimeWords';
import { openBrowserDraft } from '../windows/browserFallback';
import type { ReadResult } from './readResult';
import { buildReplyDraft, type DraftAction } from './replyDraft';

export interface DraftSource {
  message: MessageView;
  accountEmail: string;
  /** The loaded body, only when this message is the open one. */
  body: ReadResult | null;
  language: string;
  /** The reader names the sender with the address; the list's menu with the name alone. */
  whoWithAddress: boolean;
}

export function draftFor(action: DraftAction, source: DraftSource) {
  const { message, body } = source;
  const name = message.senderName ? decodeMimeWords(message.senderName) : '';
  const senderName = name || message.senderEmail;
  const when = formatFullDate(message.receivedAt, source.language);
  const who = source.whoWithAddress && message.senderEmail ? `${senderName} <${message.senderEmail}>` : senderName;
  return buildReplyDraft(
    action,
    {
      accountId: message.accountId,
      accountEmail: source.accountEmail,
      senderName,
      senderEmail: message.senderEmail,
      subject: decodeMimeWords(message.subject),
      receivedAt: when,
      body: body?.text ?? '',
      replyTo: body?.replyTo ?? [],
      to: body?.to ?? [],
      cc: body?.cc ?? [],
    },
    text('compose.wrote', { when, who }),
    text('compose.forwarded'),
  );
}

export function openDraft(action: DraftAction, source: DraftSource): void {
  const draft = draftFor(action, source);
  openCompose(draft).catch(() =>
    openBrowserDraft({ account: draft.accountId, to: draft.to, cc: draft.cc, subject: draft.subject }),
  );
}
