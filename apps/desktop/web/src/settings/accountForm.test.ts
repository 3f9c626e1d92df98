import { describe, expect, it } from 'vitest';
import type { AccountView } from '../bridge/types';
import {
  checkForm,
  defaultImapHost,
  defaultSmtpServer,
  existingForm,
  faviconUrlFor,
  firstUnusedColor,
  isSetupRecord,
  presetForm,
  setupForm,
  withImapSecurity,
  withSmtpSecurity,
  type AccountForm,
} from './accountForm';

const none: AccountView[] = [];
const newForm = (change: Partial<AccountForm>): AccountForm => ({ ...presetForm('imap', none), ...change });

describe('server defaults', () => {
  it.each([
    { address: 'ann@gmail.com', host: 'imap.gmail.com' },
    { address: 'ann@Hotmail.COM ', host: 'outlook.office365.com' },
    { address: 'ann@me.com', host: 'imap.mail.me.com' },
    { address: 'ann@corp.example', host: 'imap.corp.example' },
    { address: 'ann@localhost', host: '' },
    { address: 'no at sign', host: '' },
  ])('$address gives "$host"', ({ address, host }) => expect(defaultImapHost(address)).toBe(host));

  it.each([
    { host: 'IMAP.example.com', security: 'tls', want: { host: 'smtp.example.com', port: 465, security: 'ssl' } },
    { host: 'outlook.office365.com', security: 'ssl', want: { host: 'smtp.office365.com', port: 465, security: 'ssl' } },
    { host: 'imap-mail.outlook.com', security: 'starttls', want: { host: 'smtp.office365.com', port: 587, security: 'starttls' } },
    { host: 'imap.', security: 'plain', want: { host: 'imap.', port: 25, security: 'plain' } },
    { host: 'mail.example.com', security: 'ssl', want: { host: 'mail.example.com', port: 465, security: 'ssl' } },
  ])('smtp for $host with $security', ({ host, security, want }) => expect(defaultSmtpServer(host, security)).toEqual(want));
});

describe('faviconUrlFor', () => {
  it.each([
    { address: 'ann@Example.com', url: 'https://www.google.com/s2/favicons?domain=example.com&sz=128' },
    { address: 'ann@mail.my-site.co', url: 'https://www.google.com/s2/favicons?domain=mail.my-site.co&sz=128' },
    { address: 'ann@localhost', url: null },
    { address: 'ann@example.c', url: null },
    { address: 'ann@exa-.com', url: null },
    { address: 'ann@example.com:8080', url: null },
    { address: 'ann@exa_mple.com', url: null },
    { address: `ann@${'a'.repeat(64)}.com`, url: null },
  ])('$address', ({ address, url }) => expect(faviconUrlFor(address)).toBe(url));
});

describe('isSetupRecord', () => {
  const good = {
    email: 'a@b.example', name: 'A', username: 'a', imapHost: 'imap.b.example', imapPort: 993,
    imapSecurity: 'ssl', smtpHost: 'smtp.b.example', smtpPort: 465, smtpSecurity: 'starttls',
  };
  it('accepts a complete record and refuses broken ones', () => {
    expect(isSetupRecord(good)).toBe(true);
    expect(isSetupRecord({ ...good, imapPort: '993' })).toBe(false);
    expect(isSetupRecord({ ...good, smtpSecurity: 'SSL' })).toBe(false);
    expect(isSetupRecord({ ...good, name: undefined })).toBe(false);
    expect(isSetupRecord(null)).toBe(false);
    expect(isSetupRecord([good])).toBe(false);
  });

  it('fills the form with every value touched and the SMTP user from the user name', () => {
    const form = setupForm(good as never, none);
    expect(form).toMatchObject({ displayName: 'A', imapPort: '993', smtpPort: '465', smtpUsername: 'a', password: '' });
    expect([form.portTouched, form.smtpPortTouched, form.smtpSecurityTouched]).toEqual([true, true, true]);
  });
});

describe('forms', () => {
  it('presets set the provider host and mark the port as chosen', () => {
    expect(presetForm('icloud', none)).toMatchObject({ imapHost: 'imap.mail.me.com', imapSecurity: 'tls', portTouched: true });
    expect(presetForm('yahoo', none)).toMatchObject({ imapHost: 'imap.mail.yahoo.com', imapSecurity: 'ssl' });
    expect(presetForm('imap', none)).toMatchObject({ imapHost: '', imapPort: '993', imapSecurity: 'tls', smtpSecurity: 'ssl', portTouched: false });
  });

  it('a new account takes the first colour no account uses', () => {
    const used = [{ avatarColor: '#2563EB' }, { avatarColor: '#7c3aed' }] as AccountView[];
    expect(firstUnusedColor(used)).toBe('#0f766e');
    expect(presetForm('imap', used).avatarColor).toBe('#0f766e');
  });

  it('an existing account never carries a password into the form', () => {
    const form = existingForm({ id: 'x', imapPort: 143, smtpPort: 587, authKind: 'other', icloudSync: false } as AccountView);
    expect(form).toMatchObject({ id: 'x', imapPort: '143', smtpPort: '587', password: '', smtpPassword: '', authKind: 'password', icloudSync: false });
  });

  it('untouched ports follow the security; typed ones stay', () => {
    expect(withImapSecurity(newForm({}), 'plain').imapPort).toBe('143');
    expect(withImapSecurity(newForm({ imapPort: '1993', portTouched: true }), 'plain').imapPort).toBe('1993');
    const smtp = withSmtpSecurity(newForm({}), 'starttls');
    expect(smtp).toMatchObject({ smtpPort: '587', smtpSecurity: 'starttls', smtpSecurityTouched: true });
    expect(withSmtpSecurity(newForm({ smtpPort: '2525', smtpPortTouched: true }), 'plain').smtpPort).toBe('2525');
  });
});

describe('checkForm', () => {
  it.each([
    { name: 'no host and an address without a domain', form: { email: 'ann' }, key: 'error.invalid_host' },
    { name: 'port zero', form: { email: 'ann@example.com', imapPort: '0' }, key: 'error.invalid_port' },
    { name: 'port above range', form: { email: 'ann@example.com', imapPort: '65536' }, key: 'error.invalid_port' },
    { name: 'port with a fraction', form: { email: 'ann@example.com', imapPort: '99.5' }, key: 'error.invalid_port' },
    { name: 'smtp port text', form: { email: 'ann@example.com', smtpPort: 'abc' }, key: 'error.invalid_smtp_port' },
    { name: 'host problems come before port problems', form: { email: 'ann', imapPort: 'x' }, key: 'error.invalid_host' },
  ])('refuses: $name', ({ form, key }) => expect(checkForm(newForm(form))).toEqual({ ok: false, errorKey: key }));

  it('derives every server of a consumer address left blank', () => {
    const checked = checkForm(newForm({ email: 'ann@gmail.com', password: 'pw' }));
    expect(checked).toMatchObject({
      ok: true,
      request: {
        id: '', imapHost: 'imap.gmail.com', imapPort: 993, imapSecurity: 'tls', smtpHost: 'smtp.gmail.com', smtpPort: 465,
        smtpSecurity: 'ssl', username: 'ann@gmail.com', smtpUsername: 'ann@gmail.com', password: 'pw',
        avatarIcon: 'https://www.google.com/s2/favicons?domain=gmail.com&sz=128',
      },
    });
  });

  it('STARTTLS for IMAP gives STARTTLS for SMTP until the user picks SMTP security', () => {
    const form = withImapSecurity(newForm({ email: 'ann@example.com' }), 'starttls');
    expect(checkForm(form)).toMatchObject({ request: { imapPort: 143, smtpPort: 587, smtpSecurity: 'starttls' } });
    const chosen = withSmtpSecurity(form, 'ssl');
    expect(checkForm(chosen)).toMatchObject({ request: { smtpPort: 465, smtpSecurity: 'ssl' } });
  });

  it('keeps the icon of a stored account and trims the user names', () => {
    const form = { ...newForm({ email: ' ann@example.com ', username: ' ann ', imapHost: ' imap.x.example ' }), id: 'id1' };
    expect(checkForm(form)).toMatchObject({
      request: { id: 'id1', avatarIcon: '', username: 'ann', smtpUsername: 'ann', imapHost: 'imap.x.example', email: ' ann@example.com ' },
    });
  });
});
