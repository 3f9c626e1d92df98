import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { en } from './en';
import { errorText } from '../shared/errorText';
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

  it('English has the 240 keys', () => {
    expect(english.size).toBe(240);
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
    'desktop', 'keyring_missing', 'keyring_unreachable', 'keyring_locked', 'keyring_dismissed', 'keyring_timeout',
    'keyring_no_default',
  ];
  it.each(LANGUAGES)('%s has a text for every error code, and no other error key', (language) => {
    expect(Object.keys(TABLES[language].error).sort()).toEqual([...codes].sort());
  });
});

describe('English texts, word for word', () => {
  // The texts the program's own wording depends on, and every error text.
  const rows: [string, string][] = [
    ['appName', 'Quenrift'],
    ['loading', 'Opening your mail\u2026'],
    ['update.ready', 'Quenrift {{version}} is ready.'],
    ['update.restart', 'Restart to update'],
    ['update.later', 'Later'],
    ['update.installing', 'Updating\u2026'],
    ['update.store', 'This copy updates through TestFlight.'],
    ['update.failed', 'The update could not be installed.'],
    ['update.checking', 'Checking for updates\u2026'],
    ['update.current', 'Quenrift is up to date.'],
    ['update.unavailable', 'Could not check for updates.'],
    ['update.available', 'Version {{version}} is available.'],
    ['nav.unreadCount', '{{count}} unread'],
    ['folders.allInboxes', 'All inboxes'],
    ['folders.unread', 'To read'],
    ['folders.junk', 'Spam'],
    ['folders.empty', 'No messages in this folder yet.'],
    ['notification.several', '{{count}} new messages'],
    ['inbox.passwordMissing', "Quenrift has no password saved for {{email}}, so it can't download this inbox."],
    ['inbox.noAccount', 'Add an account to download mail.'],
    ['inbox.noSubject', 'No subject'],
    ['inbox.unknownSender', 'Unknown sender'],
    ['inbox.noMatches', 'No messages match this search.'],
    ['compose.sendingSubject', 'Sending {{subject}}\u2026'],
    ['compose.sendFailed', "Couldn't send {{subject}}"],
    ['compose.passwordMissing', "Quenrift has no password saved for {{email}}, so it can't send from this account."],
    ['compose.noAccount', 'Add an account before writing a message.'],
    ['compose.wrote', 'On {{when}}, {{who}} wrote:'],
    ['compose.forwarded', '-'.repeat(10) + ' Forwarded message ' + '-'.repeat(9)],
    ['compose.linkPrompt', 'Link address'],
    ['compose.removeRecipient', 'Remove {{email}}'],
    ['compose.removeAttachment', 'Remove {{name}}'],
    ['reader.openFile', 'Open {{name}}'],
    ['reader.openFailed', 'The attachment could not be opened.'],
    ['reader.imagesHidden', 'Images from {{sender}} stay hidden until you allow them.'],
    ['reader.searchAddress', 'Search for {{email}}'],
    ['reader.emptyBody', 'This message has no text to show.'],
    ['settings.setupReady', 'This link fills the form for {{email}}. Incoming mail uses {{imap}}. Outgoing mail uses {{smtp}}. Enter the password and save to connect.'],
    ['settings.smtpOAuth', 'Mail is sent through {{host}}:{{port}} ({{security}}), using this sign-in.'],
    ['settings.smtp', 'Mail is sent through {{host}}:{{port}} ({{security}}), using the same username and password.'],
    ['settings.smtpCustomHint', 'Outgoing mail will use {{host}}:{{port}}. Leave the outgoing password blank to reuse the incoming password.'],
    ['settings.smtpMissing', 'Enter the email address to see the sending server.'],
    ['settings.confirm', 'Remove {{email}} from this Mac? Cached messages are deleted, and the password is removed from the keychain.'],
    ['settings.passwordMissing', "Quenrift doesn't have a password saved for this account. Enter it here so mail can download."],
    ['settings.storeInIcloudHint', 'Quenrift copies this mailbox and its password into iCloud Keychain. A Mac and an iPhone signed in to the same iCloud account can use the same address.'],
    ['settings.icloudHint', 'iCloud needs an app-specific password from Apple.'],
    ['settings.yahooHint', 'Yahoo needs an app password.'],
    ['settings.aolHint', 'AOL needs an app password.'],
    ['settings.hint', 'Gmail and Outlook often need an app password. Use the IMAP host from your provider.'],
    ['settings.plainWarning', 'This connection is not encrypted. Use TLS unless you trust the network between you and the server.'],
    ['settings.signatureImage', 'Use a PNG, JPEG, GIF, or WebP image under 280 KB.'],
    ['settings.iconTooLarge', 'Choose an image smaller than 200 KB.'],
    ['settings.iconType', 'Choose a PNG, JPEG, GIF, or WebP image.'],
    ['settings.iconNeedEmail', 'Enter the email address before detecting its icon.'],
    ['settings.connected', "You're connected."],
    ['settings.removed', 'Account removed.'],
    ['security.ssl', 'SSL'],
    ['security.tls', 'TLS'],
    ['security.starttls', 'STARTTLS'],
    ['security.plain', 'Unencrypted'],
    ['appearance.mixed', 'Mixed'],
    ['appearance.system', 'System'],
    ['appearance.light', 'Light'],
    ['appearance.dark', 'Dark'],
    ['error.authentication', 'The server rejected the username or password.'],
    ['error.unavailable', 'The mail server could not be reached. Check the host, port, and connection, then try again.'],
    ['error.cancelled', 'The refresh was cancelled.'],
    ['error.invalid_host', 'Enter the IMAP server name, such as imap.example.com.'],
    ['error.invalid_port', 'Enter a port between 1 and 65535.'],
    ['error.invalid_smtp_host', 'Enter the SMTP server name, such as smtp.example.com.'],
    ['error.invalid_smtp_port', 'Enter an SMTP port between 1 and 65535.'],
    ['error.invalid_username', 'Enter the username for this mailbox.'],
    ['error.invalid_email', 'Enter a valid email address.'],
    ['error.invalid_security', 'Choose SSL, TLS, STARTTLS, or an unencrypted connection.'],
    ['error.invalid_color', 'Enter a color like #2563eb.'],
    ['error.invalid_icon', 'Choose a PNG, JPEG, GIF, or WebP image, or detect the site icon.'],
    ['error.subject_too_long', 'Shorten the subject and try again.'],
    ['error.message_too_large', 'This message is too large to send.'],
    ['error.signature_too_large', 'The signature is too large. Use a smaller image.'],
    ['error.password_required', 'Enter the mailbox password.'],
    ['error.password_not_saved', 'The password was not saved in the keychain. Enter it again.'],
    ['error.not_found', 'That account is no longer on this Mac.'],
    ['error.invalid_folder', 'That folder is not available.'],
    ['error.oauth_not_configured', 'Sign-in for this provider is not configured yet.'],
    ['error.oauth_denied', 'The sign-in was cancelled in the browser.'],
    ['error.oauth_timeout', 'The browser sign-in timed out. Try again.'],
    ['error.oauth_failed', 'The browser sign-in did not finish. Try again.'],
    ['error.oauth_busy', 'Quenrift could not listen for the browser sign-in. Try again.'],
    ['error.keyring_missing', "No keyring is running. Start your desktop's keyring (for example GNOME Keyring) and try again."],
    ['error.keyring_unreachable', 'Quenrift could not reach your desktop session to use the keyring. Sign out and back in, then try again.'],
    ['error.keyring_locked', 'The keyring is locked. Unlock it (for example in Passwords and Keys) and try again.'],
    [
      'error.keyring_dismissed',
      'The keyring stayed locked because the unlock request was closed. Try again and enter the keyring password when asked.',
    ],
    ['error.keyring_timeout', "The keyring is not answering. Restart your desktop's keyring (or sign out and back in), then try again."],
    [
      'error.keyring_no_default',
      'There is no default keyring to keep passwords in. Create a keyring, or choose one as the default (for example in Passwords and Keys), then try again.',
    ],
    ['offMac.notFound', 'That account is no longer on this computer.'],
    [
      'offMac.confirmRemove',
      'Remove {{email}} from this computer? Cached messages are deleted, and the password is removed from the keyring.',
    ],
    ['offMac.store', 'This copy is updated by the package manager that installed it.'],
    ['offMac.passwordNotSaved', 'The password was not saved in the keyring. Enter it again.'],
    ['offMac.desktop', 'Open the Quenrift app to add an account. This browser preview cannot use the system keyring.'],
    [
      'error.oauth_mail_scope',
      'Google signed you in, but did not grant mailbox access. Add https://mail.google.com/ under Data Access for the Quenrift project, then approve that permission.',
    ],
    ['error.oauth_mailbox', 'Google accepted the sign-in, but the mailbox refused it. Turn on IMAP in Gmail settings and try again.'],
    ['error.mailbox_changed', 'This mailbox was rebuilt on the server. Refresh it before opening the message.'],
    ['error.delivery_uncertain', 'The connection was lost while sending. Check Sent before trying again so the message is not sent twice.'],
    ['error.desktop', 'Open the Quenrift app to add an account. This browser preview cannot use the system keychain.'],
  ];
  it.each(rows)('%s', (key, expected) => {
    expect(leaves(en).get(key)).toBe(expected);
  });

  it('holds every error key', () => {
    const listed = new Set(rows.map(([key]) => key));
    expect([...leaves(en).keys()].filter((key) => key.startsWith('error.') && !listed.has(key))).toEqual([]);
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

describe('texts that name the Mac', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });
  const onPlatform = (platform: string) => vi.stubGlobal('navigator', { platform });

  it.each(LANGUAGES)('%s says "this computer" off the Mac and "this Mac" on it', (language) => {
    initTranslations(language);
    const table = TABLES[language];
    onPlatform('Linux x86_64');
    expect(errorText('not_found')).toBe(table.offMac.notFound);
    expect(text('settings.confirm', { email: 'a@example.com' })).toBe(
      table.offMac.confirmRemove.replace('{{email}}', 'a@example.com'),
    );
    onPlatform('MacIntel');
    expect(errorText('not_found')).toBe(table.error.not_found);
    expect(text('settings.confirm', { email: 'a@example.com' })).toBe(table.settings.confirm.replace('{{email}}', 'a@example.com'));
  });

  it.each(LANGUAGES)('%s never names the Mac in its texts for other systems', (language) => {
    for (const value of Object.values(TABLES[language].offMac)) expect(value).not.toMatch(/\bMac\b/);
  });

  // Off the Mac a copy the system installed (under /usr, Flatpak, Snap) is updated by its package manager,
  // and passwords are kept in the keyring. (iCloud Keychain is a name, and stays.)
  it.each(LANGUAGES)('%s names neither the keychain nor TestFlight in any text it shows on Linux', (language) => {
    initTranslations(language);
    onPlatform('Linux x86_64');
    for (const key of leaves(en).keys()) {
      if (key.startsWith('offMac.')) continue;
      expect(text(key, { email: 'a@example.com', version: '1.0' }), key).not.toMatch(/TestFlight|\bkeychain\b/);
    }
    expect(text('update.store')).toBe(TABLES[language].offMac.store);
    onPlatform('MacIntel');
    expect(text('update.store')).toBe(TABLES[language].update.store);
  });
});

describe('keyring failures', () => {
  const codes = [
    'keyring_missing', 'keyring_unreachable', 'keyring_locked', 'keyring_dismissed', 'keyring_timeout', 'keyring_no_default',
  ] as const;
  it.each(LANGUAGES)('%s gives each kind its own sentence', (language) => {
    initTranslations(language);
    const sentences = codes.map((code) => errorText(code));
    codes.forEach((code, index) => expect(sentences[index], code).toBe(TABLES[language].error[code]));
    expect(new Set(sentences).size).toBe(codes.length);
  });
});
