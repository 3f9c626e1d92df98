// Records exchanged with the native commands, with the keys the native side reads and writes.

export const FOLDER_KEYS = ['inbox', 'unread', 'starred', 'sent', 'drafts', 'archive', 'junk', 'trash'] as const;
export type FolderKey = (typeof FOLDER_KEYS)[number];

export type Security = 'ssl' | 'tls' | 'starttls' | 'plain';

export interface AccountView {
  id: string;
  email: string;
  displayName: string;
  provider: string;
  imapHost: string;
  imapPort: number;
  imapSecurity: string;
  username: string;
  unreadCount: number;
  hasPassword: boolean;
  hasSmtpPassword: boolean;
  smtpHost: string;
  smtpPort: number;
  smtpSecurity: string;
  smtpUsername: string;
  avatarColor: string;
  avatarIcon: string;
  signatureHtml: string;
  authKind: string;
  icloudSync: boolean;
  icloudUpdatedAt: string;
}

export type FolderCounts = Record<FolderKey, number>;

export interface ContactView {
  email: string;
  displayName: string;
  seenCount: number;
}

export interface MessageView {
  accountId: string;
  mailbox: string;
  uid: number;
  uidValidity: number;
  subject: string;
  senderName: string | null;
  senderEmail: string;
  receivedAt: string;
  unread: boolean;
  flagged: boolean;
  preview: string;
  hasAttachments: boolean;
}

export interface MessageRef {
  accountId: string;
  mailbox: string;
  uid: number;
  uidValidity: number;
}

export type MessageAction =
  | 'read'
  | 'unread'
  | 'star'
  | 'unstar'
  | 'spam'
  | 'notSpam'
  | 'archive'
  | 'trash';

export interface FileRef extends MessageRef {
  filename: string;
  contentType: string;
  size: number;
}

/** The reader's body and preview records belong to the reader; the page passes them through. */
export type MessageBody = Record<string, unknown>;
export type FilePreview = Record<string, unknown>;

export interface SendAttachment {
  filename: string;
  contentType: string;
  data: string;
}

export interface SendMessageInput {
  accountId: string;
  to: string;
  cc?: string;
  bcc?: string;
  subject: string;
  body: string;
  html?: string;
  appendSignature?: boolean;
  attachments?: SendAttachment[];
}

/**
 * What a composer holds, kept by the program so that the composer's page gets it back when it is loaded
 * again; also how a message that was not sent comes back. `attachments` is left out when the files did
 * not change. `error` is a raw failure text; `notice` "interrupted" says a send may have been cut short.
 */
export interface ComposeState {
  accountId: string | null;
  to: string;
  cc: string;
  bcc: string;
  subject: string;
  body: string;
  html: string;
  attachments?: SendAttachment[];
  error: string | null;
  notice: 'interrupted' | null;
}

/** What a composer hands to the mail window. */
export interface OutgoingMessage {
  id: string;
  accountId: string;
  to: string;
  cc: string;
  bcc: string;
  subject: string;
  body: string;
  html: string;
  appendSignature: false;
  attachments: SendAttachment[];
}

export interface ComposeInput {
  accountId?: string | null;
  to?: string | null;
  cc?: string | null;
  subject?: string | null;
  body?: string | null;
}

export interface SaveAccountInput {
  id: string;
  email: string;
  displayName: string;
  imapHost: string;
  imapPort: number;
  imapSecurity: string;
  username: string;
  password: string;
  smtpHost: string;
  smtpPort: number;
  smtpSecurity: string;
  smtpUsername: string;
  smtpPassword: string;
  avatarColor: string;
  avatarIcon: string;
  icloudSync?: boolean;
}

export interface ConnectProviderInput {
  provider: 'google' | 'microsoft';
  avatarColor: string;
  id: string;
}

export interface AccountAppearanceInput {
  accountId: string;
  avatarColor?: string;
  avatarIcon?: string;
}

export interface MailArrived {
  count: number;
  messages: { sender: string; email: string; subject: string }[];
}

export interface AccountSetup {
  email: string;
  name: string;
  username: string;
  imapHost: string;
  imapPort: number;
  imapSecurity: string;
  smtpHost: string;
  smtpPort: number;
  smtpSecurity: string;
}
