import { beforeAll, describe, expect, it } from 'vitest';
import { en } from './en';
import { initTranslations, LANGUAGES, pickLanguage, TABLES, text } from './index';

function leaves(table: object, prefix = ''): Map<string, string> {
  const out = new Map<string, string>();
  for (const [key, value] of Object.entries(table)) {
    const path = prefix + key;
    if (typeof value === 'string') out.set(path, value);
    else for (const [k, v] of leaves(value, path + '.')) out.set(k, v);
  }
  return out;
}

const placeholders = (value: string) => [...value.matchAll(/\{\{\s*(\w+)\s*\}\}/g)].map((m) => m[1]).sort();

describe('translation tables', () => {
  const english = leaves(en);

  it('English has the 226 keys', () => {
    expect(english.size).toBe(226);
  });

  it.each(LANGUAGES.filter((language) => language !== 'en'))('%s has exactly the English keys and placeholders', (language) => {
    const table = leaves(TABLES[language]);
    expect([...table.keys()].sort()).toEqual([...english.keys()].sort());
    for (const [key, value] of table) {
      expect(value.trim(), `${language} ${key}`).not.toBe('');
      expect(placeholders(value), `${language} ${key}`).toEqual(placeholders(english.get(key)!));
    }
  });

  it.each(LANGUAGES)('%s keeps the product name', (language) => {
    expect(TABLES[language].appName).toBe('Quenrift');
  });

  // Every code the native side can send, plus the two the settings form raises and the one
  // errorText raises without a bridge.
  const codes = [
    'authentication', 'unavailable', 'cancelled', 'mailbox_changed', 'delivery_uncertain', 'invalid_host',
    'invalid_port', 'invalid_username', 'invalid_email', 'invalid_security', 'subject_too_long',
    'message_too_large', 'signature_too_large', 'password_required', 'password_not_saved', 'invalid_color',
    'invalid_icon', 'not_found', 'invalid_folder', 'oauth_not_configured', 'oauth_denied', 'oauth_timeout',
    'oauth_failed', 'oauth_busy', 'oauth_mail_scope', 'oauth_mailbox', 'invalid_smtp_host', 'invalid_smtp_port',
    'desktop',
  ];
  it.each(LANGUAGES)('%s has a text for every error code, and no other error key', (language) => {
    expect(Object.keys(TABLES[language].error).sort()).toEqual([...codes].sort());
  });
});

describe('English texts, word for word', () => {
  const rows: [string, string][] = [
    ['loading', 'Opening your mail\u2026'],
    ['update.ready', 'Quenrift {{version}} is ready.'],
    ['update.store', 'This copy updates through TestFlight.'],
    ['update.installing', 'Updating\u2026'],
    ['update.checking', 'Checking for updates\u2026'],
    ['folders.unread', 'To read'],
    ['folders.junk', 'Spam'],
    ['inbox.passwordMissing', "Quenrift has no password saved for {{email}}, so it can't download this inbox."],
    ['compose.sendingSubject', 'Sending {{subject}}\u2026'],
    ['compose.sendFailed', "Couldn't send {{subject}}"],
    ['compose.forwarded', '-'.repeat(10) + ' Forwarded message ' + '-'.repeat(9)],
    ['settings.connected', "You're connected."],
    ['settings.confirm', 'Remove {{email}} from this Mac? Cached messages are deleted, and the password is removed from the keychain.'],
    ['security.plain', 'Unencrypted'],
    ['error.invalid_host', 'Enter the IMAP server name, such as imap.example.com.'],
    ['error.invalid_smtp_host', 'Enter the SMTP server name, such as smtp.example.com.'],
    ['error.not_found', 'That account is no longer on this Mac.'],
    ['error.desktop', 'Open the Quenrift app to add an account. This browser preview cannot use the system keychain.'],
    [
      'error.oauth_mail_scope',
      'Google signed you in, but did not grant mailbox access. Add https://mail.google.com/ under Data Access for the Quenrift project, then approve that permission.',
    ],
  ];
  it.each(rows)('%s', (key, expected) => {
    expect(leaves(en).get(key)).toBe(expected);
  });
});

describe('lookup', () => {
  beforeAll(() => {
    initTranslations('fr');
  });
  it('fills placeholders without escaping, so React alone keeps markup inert', () => {
    expect(text('inbox.passwordMissing', { email: '<b>a&b@example.com</b>' })).toContain('<b>a&b@example.com</b>');
  });
  it('uses the chosen language', () => {
    expect(text('folders.trash')).toBe('Corbeille');
  });
});

describe('pickLanguage', () => {
  const rows: [string | undefined, string][] = [
    ['fr_CA', 'fr'],
    ['nl-BE', 'nl'],
    ['pt-BR', 'en'],
    ['ES', 'es'],
    ['en-US', 'en'],
    ['', 'en'],
    [undefined, 'en'],
  ];
  it.each(rows)('%s gives %s', (tag, language) => {
    expect(pickLanguage(tag)).toBe(language);
  });
});
