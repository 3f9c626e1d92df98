// The "read_message" answer as the reader uses it.
import type { MessageBody } from '../bridge/types';

export interface MailFile {
  filename: string;
  contentType: string;
  size: number;
}

export interface ReadResult {
  text: string | null;
  html: string | null;
  markedSeen: boolean;
  replyTo: string[];
  to: string[];
  cc: string[];
  attachments: MailFile[];
}

const texts = (value: unknown): string[] => (Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === 'string') : []);
const optionalText = (value: unknown): string | null => (typeof value === 'string' ? value : null);

export function readResult(raw: MessageBody): ReadResult {
  const files = Array.isArray(raw.attachments) ? raw.attachments : [];
  return {
    text: optionalText(raw.text),
    html: optionalText(raw.html) || null,
    markedSeen: raw.markedSeen === true,
    replyTo: texts(raw.replyTo),
    to: texts(raw.to),
    cc: texts(raw.cc),
    attachments: files
      .filter((file): file is Record<string, unknown> => typeof file === 'object' && file !== null)
      .map((file) => ({
        filename: String(file.filename ?? ''),
        contentType: String(file.contentType ?? ''),
        size: Number(file.size ?? 0),
      })),
  };
}
