import { describe, expect, it } from 'vitest';
import { chooseWindowKind } from './windowKind';

describe('chooseWindowKind', () => {
  const rows = [
    { name: 'nothing: the mail window', search: '', globals: {}, kind: 'mail' },
    { name: 'query settings', search: '?window=settings', globals: {}, kind: 'settings' },
    { name: 'query compose', search: '?window=compose&account=a', globals: {}, kind: 'compose' },
    { name: 'settings start record', search: '', globals: { __QUENRIFT_SETTINGS__: { accountId: null } }, kind: 'settings' },
    { name: 'compose start record', search: '', globals: { __QUENRIFT_COMPOSE__: {} }, kind: 'compose' },
    { name: 'settings query wins over the compose record', search: '?window=settings', globals: { __QUENRIFT_COMPOSE__: {} }, kind: 'settings' },
    { name: 'an unknown window is the mail window', search: '?window=reader', globals: {}, kind: 'mail' },
  ];
  it.each(rows)('$name', ({ search, globals, kind }) => {
    expect(chooseWindowKind(search, globals)).toBe(kind);
  });
});
