import { describe, expect, it } from 'vitest';
import { formatFullDate, formatListDate } from './dates';

// The test run's time zone is fixed (Europe/Amsterdam, see the Vitest settings): 23:30 UTC on the
// 14th is already the 15th there.
const now = new Date('2026-03-15T10:00:00Z');

describe('formatListDate', () => {
  const rows: { name: string; date: string; language: string; text: string }[] = [
    { name: 'today: the time', date: '2026-03-15T08:05:00Z', language: 'en', text: '9:05 AM' },
    { name: 'today in French', date: '2026-03-15T08:05:00Z', language: 'fr', text: '9:05' },
    { name: 'today by the local day, not the UTC day', date: '2026-03-14T23:30:00Z', language: 'en', text: '12:30 AM' },
    { name: 'yesterday: month and day', date: '2026-03-14T12:00:00Z', language: 'en', text: 'Mar 14' },
    { name: 'yesterday in Dutch', date: '2026-03-14T12:00:00Z', language: 'nl', text: '14 mrt' },
    { name: 'last year adds the year', date: '2025-12-31T12:00:00Z', language: 'en', text: 'Dec 31, 2025' },
    { name: 'a mail date header form', date: 'Sat, 14 Mar 2026 12:00:00 +0000', language: 'en', text: 'Mar 14' },
    { name: 'unreadable', date: 'soon', language: 'en', text: '' },
    { name: 'empty', date: '', language: 'en', text: '' },
  ];
  it.each(rows)('$name', ({ date, language, text }) => {
    expect(formatListDate(date, language, now).replace(/\u202f|\u00a0/g, ' ')).toBe(text);
  });
});

describe('formatFullDate', () => {
  it('gives the medium date and short time', () => {
    expect(formatFullDate('2026-03-14T12:00:00Z', 'en').replace(/\u202f|\u00a0/g, ' ')).toBe('Mar 14, 2026, 1:00 PM');
  });
  it('returns an unreadable date unchanged', () => {
    expect(formatFullDate('not a date', 'en')).toBe('not a date');
  });
});
