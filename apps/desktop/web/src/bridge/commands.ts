// One call per native command, with exactly the arguments the native side reads. Record-taking
// commands send their record under "request". The calls do not catch: each window decides what a
// failure means.
import { invoke } from './ipc';
import type {
  AccountAppearanceInput,
  AccountView,
  ComposeInput,
  ComposeState,
  ConnectProviderInput,
  ContactView,
  FileRef,
  FilePreview,
  FolderCounts,
  FolderKey,
  MessageAction,
  MessageBody,
  MessageRef,
  MessageView,
  SaveAccountInput,
  SendMessageInput,
} from './types';

export const listAccounts = () => invoke<AccountView[]>('list_accounts');

export const listMessages = (accountId: string, folder: FolderKey) =>
  invoke<MessageView[]>('list_messages', { accountId, folder });

export const listFolderCounts = (accountId: string) =>
  invoke<FolderCounts>('list_folder_counts', { accountId });

export const refreshInbox = (accountId: string, folder: FolderKey) =>
  invoke<MessageView[]>('refresh_inbox', { accountId, folder });

export const listContacts = () => invoke<ContactView[]>('list_contacts');

export const readMessage = (ref: MessageRef) =>
  invoke<MessageBody>('read_message', { request: messageRef(ref) });

export const preloadMessages = (messages: MessageRef[]) =>
  invoke<null>('preload_messages', { request: { messages: messages.map(messageRef) } });

export const messageAction = (ref: MessageRef, action: MessageAction) =>
  invoke<null>('message_action', { request: { ...messageRef(ref), action } });

export const messageFilePreview = (file: FileRef) =>
  invoke<FilePreview>('message_file_preview', { request: fileRef(file) });

export const openMessageFile = (file: FileRef) => invoke<null>('open_message_file', { request: fileRef(file) });

export const sendMessage = (message: SendMessageInput) =>
  invoke<null>('send_message', {
    request: {
      accountId: message.accountId,
      to: message.to,
      cc: message.cc ?? '',
      bcc: message.bcc ?? '',
      subject: message.subject,
      body: message.body,
      html: message.html ?? '',
      appendSignature: message.appendSignature ?? true,
      attachments: message.attachments ?? [],
    },
  });

/** Takes a record, a bare account id, or nothing; every absent text travels as null. */
export const openCompose = (input?: ComposeInput | string | null) => {
  const record: ComposeInput = typeof input === 'string' ? { accountId: input } : (input ?? {});
  return invoke<null>('open_compose', {
    accountId: record.accountId ?? null,
    to: record.to ?? null,
    cc: record.cc ?? null,
    subject: record.subject ?? null,
    body: record.body ?? null,
  });
};

/** The state the program keeps for this composer, or null. */
export const composeState = () => invoke<ComposeState | null>('compose_state');

export const keepComposeState = (state: ComposeState) => invoke<null>('keep_compose_state', { state });

export const openSettings = (accountId?: string | null) =>
  invoke<null>('open_settings', { accountId: accountId ?? null });

export const saveAccount = (account: SaveAccountInput) =>
  invoke<AccountView>('save_account', {
    request: {
      id: account.id,
      email: account.email,
      displayName: account.displayName,
      imapHost: account.imapHost,
      imapPort: account.imapPort,
      imapSecurity: account.imapSecurity,
      username: account.username,
      password: account.password,
      smtpHost: account.smtpHost,
      smtpPort: account.smtpPort,
      smtpSecurity: account.smtpSecurity,
      smtpUsername: account.smtpUsername,
      smtpPassword: account.smtpPassword,
      avatarColor: account.avatarColor,
      avatarIcon: account.avatarIcon,
      icloudSync: account.icloudSync !== false,
    },
  });

export const connectProvider = (input: ConnectProviderInput) =>
  invoke<AccountView>('connect_provider', {
    request: { provider: input.provider, avatarColor: input.avatarColor, id: input.id },
  });

export const cancelOauth = () => invoke<null>('cancel_oauth');

/** Keys that are not being changed are left out of the request. */
export const saveAccountAppearance = (input: AccountAppearanceInput) => {
  const request: Record<string, string> = { accountId: input.accountId };
  if (input.avatarColor !== undefined) request.avatarColor = input.avatarColor;
  if (input.avatarIcon !== undefined) request.avatarIcon = input.avatarIcon;
  return invoke<AccountView>('save_account_appearance', { request });
};

export const saveSignature = (accountId: string, html: string) =>
  invoke<AccountView>('save_signature', { request: { accountId, html } });

export const setIcloudSync = (accountId: string, enabled: boolean) =>
  invoke<AccountView>('set_icloud_sync', { accountId, enabled });

export const deleteAccount = (accountId: string) => invoke<null>('delete_account', { accountId });

export const setTitlebarFill = (red: number, green: number, blue: number, alpha: number) =>
  invoke<null>('set_titlebar_fill', { red, green, blue, alpha });

export const appDistribution = () => invoke<'store' | 'direct'>('app_distribution');

/** Waits for the person at the keyring's own unlock request; fails with the keyring's code. */
export const unlockKeyring = () => invoke<null>('unlock_keyring');

function messageRef(ref: MessageRef): MessageRef {
  return { accountId: ref.accountId, mailbox: ref.mailbox, uid: ref.uid, uidValidity: ref.uidValidity };
}

function fileRef(file: FileRef): FileRef {
  return { ...messageRef(file), filename: file.filename, contentType: file.contentType, size: file.size };
}
