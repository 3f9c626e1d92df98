import { beforeAll, describe, expect, it } from 'vitest';
import { initTranslations } from '../i18n';
import { en } from '../i18n/en';
import { errorText } from './errorText';

beforeAll(() => {
  initTranslations('en');
});

describe('errorText', () => {
  const rows: { name: string; failure: unknown; text: string }[] = [
    { name: 'a bare code from the table', failure: 'password_required', text: en.error.password_required },
    { name: 'a code with blanks around it', failure: '  authentication \n', text: en.error.authentication },
    { name: 'an error object carries its message', failure: new Error('mailbox_changed'), text: en.error.mailbox_changed },
    { name: 'a finished sentence after "sync:"', failure: 'sync: The local database is busy.', text: 'The local database is busy.' },
    { name: '"sync:" alone', failure: 'sync:', text: en.error.unavailable },
    { name: '"sync:" with only blanks', failure: 'sync:   ', text: en.error.unavailable },
    { name: 'a code the table lacks stays unchanged', failure: 'quota_exceeded', text: 'quota_exceeded' },
    { name: "a shell text that names a command stays unchanged", failure: 'command list_mesages not found', text: 'command list_mesages not found' },
    { name: 'a shell text with a colon stays unchanged', failure: 'invalid args `accountId` for command `list_messages`: missing field', text: 'invalid args `accountId` for command `list_messages`: missing field' },
    { name: 'neither text nor error object', failure: { code: 1 }, text: en.error.unavailable },
    { name: 'undefined', failure: undefined, text: en.error.unavailable },
    // These tests run off the Mac, where the browser preview's sentence names the keyring.
    { name: 'the bridge is missing (single quotes)', failure: new TypeError("Cannot read properties of undefined (reading 'invoke')"), text: en.offMac.desktop },
    { name: 'the bridge is missing (double quotes)', failure: 'undefined is not an object (reading "invoke")', text: en.offMac.desktop },
    { name: 'a key of another group is not an error text', failure: 'appName', text: 'appName' },
  ];
  it.each(rows)('$name', ({ failure, text }) => {
    expect(errorText(failure)).toBe(text);
  });
});
