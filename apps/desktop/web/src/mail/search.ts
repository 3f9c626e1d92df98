import type { MessageView } from '../bridge/types';
import { decodeMimeWords } from './text/mimeWords';
import { cleanPreview } from './text/preview';

/** The messages whose subject, sender or preview contain the query (trimmed, any case). */
export function filterMessages(messages: readonly MessageView[], query: string): MessageView[] {
  const needle = query.trim().toLowerCase();
  if (needle === '') return [...messages];
  return messages.filter((message) => searchText(message).includes(needle));
}

function searchText(message: MessageView): string {
  return [
    decodeMimeWords(message.subject),
    message.senderName ? decodeMimeWords(message.senderName) : '',
    message.senderEmail,
    cleanPreview(message.preview),
  ]
    .join('\n')
    .toLowerCase();
}

/** The key of a message in the mail window. */
export function messageKey(message: Pick<MessageView, 'accountId' | 'mailbox' | 'uid' | 'uidValidity'>): string {
  return [message.accountId, message.mailbox, message.uidValidity, message.uid].join(':');
}
