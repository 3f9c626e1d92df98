// The account form of the settings window: how a form is made (blank, from a provider preset, from
// a setup link, from a stored account), the server defaults it derives from the address, the port
// rules, and the checks that turn a form into a save request.
import type { AccountView, SaveAccountInput, Security } from '../bridge/types';
import { AVATAR_COLORS } from '../shared/colors';

export const SECURITIES: readonly Security[] = ['ssl', 'tls', 'starttls', 'plain'];
export type AuthKind = 'password' | 'google' | 'microsoft';
export type Preset = 'icloud' | 'yahoo' | 'aol' | 'imap';
export type Page = 'accounts' | 'appearance' | 'updates';

export const HOSTS = {
  googleImap: 'imap.gmail.com',
  microsoftImap: 'outlook.office365.com',
  microsoftConsumerImap: 'imap-mail.outlook.com',
  microsoftSmtp: 'smtp.office365.com',
  appleImap: 'imap.mail.me.com',
  yahooImap: 'imap.mail.yahoo.com',
  aolImap: 'imap.aol.com',
  favicons: __QUENRIFT_FAVICON_HOST__,
} as const;

/** Host names shown as placeholders when nothing can be derived (RFC 2606's reserved domain). */
export const EXAMPLE_IMAP_HOST = 'imap.example.com';
export const EXAMPLE_SMTP_HOST = 'smtp.example.com';

const GOOGLE_DOMAINS = ['gmail.com', 'googlemail.com'];
const MICROSOFT_DOMAINS = ['outlook.com', 'hotmail.com', 'live.com', 'msn.com'];
const APPLE_DOMAINS = ['icloud.com', 'me.com', 'mac.com'];

export const PRESETS: Record<Preset, { imapHost: string; imapSecurity: Security } | null> = {
  icloud: { imapHost: HOSTS.appleImap, imapSecurity: 'tls' },
  yahoo: { imapHost: HOSTS.yahooImap, imapSecurity: 'ssl' },
  aol: { imapHost: HOSTS.aolImap, imapSecurity: 'ssl' },
  imap: null,
};

export interface SetupRecord {
  email: string;
  name: string;
  username: string;
  imapHost: string;
  imapPort: number;
  imapSecurity: Security;
  smtpHost: string;
  smtpPort: number;
  smtpSecurity: Security;
}

export interface AccountForm {
  id?: string;
  displayName: string;
  email: string;
  imapHost: string;
  imapPort: string;
  imapSecurity: string;
  username: string;
  password: string;
  smtpHost: string;
  smtpPort: string;
  smtpSecurity: string;
  smtpUsername: string;
  smtpPassword: string;
  avatarColor: string;
  avatarIcon: string;
  authKind: AuthKind;
  portTouched: boolean;
  smtpPortTouched: boolean;
  smtpSecurityTouched: boolean;
  icloudSync: boolean;
}

const isText = (value: unknown) => typeof value === 'string';
const isSecurity = (value: unknown) => SECURITIES.includes(value as Security);

export function isSetupRecord(value: unknown): value is SetupRecord {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return false;
  const record = value as Record<string, unknown>;
  return (
    ['email', 'name', 'username', 'imapHost', 'smtpHost'].every((key) => isText(record[key])) &&
    typeof record.imapPort === 'number' &&
    typeof record.smtpPort === 'number' &&
    isSecurity(record.imapSecurity) &&
    isSecurity(record.smtpSecurity)
  );
}

function domainOf(address: string): string {
  const at = address.indexOf('@');
  return at < 0 ? '' : address.slice(at + 1).trim().toLowerCase();
}

export function defaultImapHost(address: string): string {
  const domain = domainOf(address);
  if (!domain.includes('.')) return '';
  if (GOOGLE_DOMAINS.includes(domain)) return HOSTS.googleImap;
  if (MICROSOFT_DOMAINS.includes(domain)) return HOSTS.microsoftImap;
  if (APPLE_DOMAINS.includes(domain)) return HOSTS.appleImap;
  return 'imap.' + domain;
}

export interface SmtpServer {
  host: string;
  port: number;
  security: Security;
}

export function defaultSmtpServer(imapHost: string, imapSecurity: string): SmtpServer {
  const host = imapHost.trim().toLowerCase();
  let smtpHost = host;
  if (host === HOSTS.microsoftImap || host === HOSTS.microsoftConsumerImap) smtpHost = HOSTS.microsoftSmtp;
  else if (host.startsWith('imap.') && host.length > 'imap.'.length) smtpHost = 'smtp.' + host.slice('imap.'.length);
  if (imapSecurity === 'starttls') return { host: smtpHost, port: 587, security: 'starttls' };
  if (imapSecurity === 'plain') return { host: smtpHost, port: 25, security: 'plain' };
  return { host: smtpHost, port: 465, security: 'ssl' };
}

const LABEL = /^[a-z0-9](?:[a-z0-9-]*[a-z0-9])?$/;

/** The site-icon address for an address's domain, in the one form the native side accepts. */
export function faviconUrlFor(address: string): string | null {
  const domain = domainOf(address);
  if (domain.length === 0 || domain.length > 253) return null;
  const labels = domain.split('.');
  if (labels.length < 2 || labels[labels.length - 1].length < 2) return null;
  if (!labels.every((label) => label.length >= 1 && label.length <= 63 && LABEL.test(label))) return null;
  return `https://${HOSTS.favicons}/s2/favicons?domain=${domain}&sz=128`;
}

/** The first palette colour no account uses, else the first of the palette. */
export function firstUnusedColor(accounts: readonly AccountView[]): string {
  const used = new Set(accounts.map((account) => account.avatarColor.toLowerCase()));
  return AVATAR_COLORS.find((color) => !used.has(color)) ?? AVATAR_COLORS[0];
}

export function blankForm(accounts: readonly AccountView[]): AccountForm {
  return {
    displayName: '',
    email: '',
    imapHost: '',
    imapPort: '993',
    imapSecurity: 'tls',
    username: '',
    password: '',
    smtpHost: '',
    smtpPort: '',
    smtpSecurity: 'ssl',
    smtpUsername: '',
    smtpPassword: '',
    avatarColor: firstUnusedColor(accounts),
    avatarIcon: '',
    authKind: 'password',
    portTouched: false,
    smtpPortTouched: false,
    smtpSecurityTouched: false,
    icloudSync: true,
  };
}

export function presetForm(preset: Preset, accounts: readonly AccountView[]): AccountForm {
  const server = PRESETS[preset];
  const form = blankForm(accounts);
  if (!server) return form;
  return { ...form, imapHost: server.imapHost, imapSecurity: server.imapSecurity, imapPort: '993', portTouched: true };
}

const ALL_TOUCHED = { portTouched: true, smtpPortTouched: true, smtpSecurityTouched: true } as const;

export function setupForm(record: SetupRecord, accounts: readonly AccountView[]): AccountForm {
  return {
    ...blankForm(accounts),
    displayName: record.name,
    email: record.email,
    username: record.username,
    imapHost: record.imapHost,
    imapPort: String(record.imapPort),
    imapSecurity: record.imapSecurity,
    smtpHost: record.smtpHost,
    smtpPort: String(record.smtpPort),
    smtpSecurity: record.smtpSecurity,
    smtpUsername: record.username,
    ...ALL_TOUCHED,
  };
}

export function authKindOf(account: AccountView): AuthKind {
  return account.authKind === 'google' || account.authKind === 'microsoft' ? account.authKind : 'password';
}

export function existingForm(account: AccountView): AccountForm {
  return {
    id: account.id,
    displayName: account.displayName,
    email: account.email,
    imapHost: account.imapHost,
    imapPort: String(account.imapPort),
    imapSecurity: account.imapSecurity,
    username: account.username,
    password: '',
    smtpHost: account.smtpHost,
    smtpPort: String(account.smtpPort),
    smtpSecurity: account.smtpSecurity,
    smtpUsername: account.smtpUsername,
    smtpPassword: '',
    avatarColor: account.avatarColor,
    avatarIcon: account.avatarIcon ?? '',
    authKind: authKindOf(account),
    ...ALL_TOUCHED,
    icloudSync: account.icloudSync !== false,
  };
}

/** A new IMAP security; an untouched port follows it. */
export function withImapSecurity(form: AccountForm, security: string): AccountForm {
  if (form.portTouched) return { ...form, imapSecurity: security };
  const port = security === 'ssl' || security === 'tls' ? '993' : '143';
  return { ...form, imapSecurity: security, imapPort: port };
}

/** A chosen SMTP security; an untouched SMTP port follows it. */
export function withSmtpSecurity(form: AccountForm, security: string): AccountForm {
  const next = { ...form, smtpSecurity: security, smtpSecurityTouched: true };
  if (form.smtpPortTouched) return next;
  const port = security === 'starttls' ? '587' : security === 'plain' ? '25' : '465';
  return { ...next, smtpPort: port };
}

/** The outgoing server the form would use: typed values first, then the derived ones. */
export function effectiveSmtp(form: AccountForm): { derived: SmtpServer | null; host: string; port: number | null } {
  const imapHost = form.imapHost.trim() || defaultImapHost(form.email);
  const derived = imapHost ? defaultSmtpServer(imapHost, form.imapSecurity) : null;
  const host = form.smtpHost.trim() || derived?.host || '';
  const typedPort = form.smtpPort.trim();
  const port = typedPort !== '' ? Number(typedPort) : (derived?.port ?? null);
  return { derived, host, port };
}

/** The outgoing security the account will be saved with: the one chosen, else the one derived from the IMAP server. */
export function smtpSecurityToSave(form: AccountForm): string {
  if (form.smtpSecurityTouched) return form.smtpSecurity;
  return effectiveSmtp(form).derived?.security ?? form.smtpSecurity;
}

const validPort = (port: number | null): port is number =>
  port !== null && Number.isInteger(port) && port >= 1 && port <= 65535;

function portNumber(text: string): number | null {
  const trimmed = text.trim();
  return /^\d+$/.test(trimmed) ? Number(trimmed) : null;
}

export type SaveCheck = { ok: true; request: SaveAccountInput } | { ok: false; errorKey: string };

/** The save request a form makes, or the key of the first problem that stops it. */
export function checkForm(form: AccountForm): SaveCheck {
  const imapHost = form.imapHost.trim() || defaultImapHost(form.email);
  const derived = imapHost ? defaultSmtpServer(imapHost, form.imapSecurity) : null;
  const smtpHost = form.smtpHost.trim() || derived?.host || '';
  const smtpPort = form.smtpPort.trim() !== '' ? portNumber(form.smtpPort) : (derived?.port ?? null);
  const imapPort = portNumber(form.imapPort);
  if (!imapHost) return { ok: false, errorKey: 'error.invalid_host' };
  if (!validPort(imapPort)) return { ok: false, errorKey: 'error.invalid_port' };
  if (!smtpHost) return { ok: false, errorKey: 'error.invalid_smtp_host' };
  if (!validPort(smtpPort)) return { ok: false, errorKey: 'error.invalid_smtp_port' };

  const avatarIcon = !form.id && !form.avatarIcon ? (faviconUrlFor(form.email) ?? '') : form.avatarIcon;
  const address = form.email.trim();
  const username = form.username.trim() || address;
  return {
    ok: true,
    request: {
      id: form.id ?? '',
      displayName: form.displayName,
      email: form.email,
      imapHost,
      imapPort,
      imapSecurity: form.imapSecurity,
      username,
      password: form.password,
      smtpHost,
      smtpPort,
      smtpSecurity: smtpSecurityToSave(form),
      smtpUsername: form.smtpUsername.trim() || form.username.trim() || address,
      smtpPassword: form.smtpPassword,
      avatarColor: form.avatarColor,
      avatarIcon,
      icloudSync: form.icloudSync,
    },
  };
}
