import { describe, expect, it } from 'vitest';
import type { ContactView } from '../bridge/types';
import { encodeBase64, pickFitting, MAX_ATTACHMENT_BYTES } from './attachments';
import { parseRecipients, recipientValue, suggestContacts } from './recipients';

describe('parseRecipients', () => {
  const rows = [
    { name: 'two finished addresses', text: 'a@x.test, b@x.test', finishing: true, emails: ['a@x.test', 'b@x.test'], query: '' },
    { name: 'the last part stays typed while unfinished', text: 'a@x.test, b@x.te', finishing: false, emails: ['a@x.test'], query: 'b@x.te' },
    { name: 'an invalid middle part is dropped', text: 'word, a@x.test;', finishing: false, emails: ['a@x.test'], query: '' },
    { name: 'an invalid last part stays typed when finishing', text: 'word', finishing: true, emails: [], query: 'word' },
    { name: 'an invalid last part of a finished text is dropped', text: 'a@x.test, word,', finishing: false, emails: ['a@x.test'], query: '' },
    { name: 'duplicates fold case-blind, first spelling kept', text: 'A@x.test, a@X.test,', finishing: false, emails: ['A@x.test'], query: '' },
  ];
  it.each(rows)('$name', ({ text, finishing, emails, query }) => {
    expect(parseRecipients(text, finishing)).toEqual({ emails, query });
  });

  it('writes the row value with a trailing separator after pills', () => {
    expect(recipientValue(['a@x.test', 'b@x.test'], '')).toBe('a@x.test, b@x.test, ');
    expect(recipientValue(['a@x.test'], 'bo')).toBe('a@x.test, bo');
    expect(recipientValue([], '')).toBe('');
  });
});

describe('suggestContacts', () => {
  const contacts: ContactView[] = [
    { email: 'zed@x.test', displayName: 'Anna Bobson', seenCount: 50 },
    { email: 'bob@x.test', displayName: 'Robert', seenCount: 1 },
    { email: 'bobby@x.test', displayName: '', seenCount: 9 },
  ];
  it('ranks a prefix match above a match in the middle, then by how often seen', () => {
    expect(suggestContacts(contacts, ' BOB', []).map((c) => c.email)).toEqual(['bobby@x.test', 'bob@x.test', 'zed@x.test']);
    expect(suggestContacts(contacts, 'bob', ['BOBBY@x.test']).map((c) => c.email)).toEqual(['bob@x.test', 'zed@x.test']);
    expect(suggestContacts(contacts, '  ', [])).toEqual([]);
  });
});

describe('attachments', () => {
  it('encodes the whole file at once, so large files are not padded mid-stream', () => {
    const bytes = new Uint8Array(100_000).map((_, i) => (i * 7) % 256);
    expect(encodeBase64(bytes)).toBe(Buffer.from(bytes).toString('base64'));
  });

  it('leaves out files over the limit and beyond twenty', () => {
    expect(pickFitting(0, 0, [MAX_ATTACHMENT_BYTES + 1])).toEqual({ accepted: [false], skipped: true });
    const many = pickFitting(0, 0, new Array(21).fill(1024));
    expect(many.accepted.filter(Boolean)).toHaveLength(20);
    expect(many.skipped).toBe(true);
    expect(pickFitting(1, MAX_ATTACHMENT_BYTES - 10, [10, 1])).toEqual({ accepted: [true, false], skipped: true });
  });
});
