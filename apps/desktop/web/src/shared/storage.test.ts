import { beforeEach, describe, expect, it } from 'vitest';
import { installMemoryStorage, type MemoryStorage } from '../test/memoryStorage';
import {
  isUpdateSnoozed,
  readAppearance,
  readCustomColors,
  readFolderWidth,
  readListWidth,
  readRemoteImages,
  STORAGE_KEYS,
  writeRaw,
  type StorageKey,
} from './storage';

let storage: MemoryStorage;
beforeEach(() => {
  storage = installMemoryStorage();
});

describe('width readers', () => {
  const rows: { name: string; key: StorageKey; stored: string | null; width: number }[] = [
    { name: 'folder: no value', key: STORAGE_KEYS.folderWidth, stored: null, width: 208 },
    { name: 'folder: too wide', key: STORAGE_KEYS.folderWidth, stored: '400', width: 250 },
    { name: 'folder: too narrow', key: STORAGE_KEYS.folderWidth, stored: '20', width: 150 },
    { name: 'folder: not a number', key: STORAGE_KEYS.folderWidth, stored: 'abc', width: 208 },
    { name: 'folder: infinite', key: STORAGE_KEYS.folderWidth, stored: 'Infinity', width: 208 },
    { name: 'folder: rounded', key: STORAGE_KEYS.folderWidth, stored: '180.6', width: 181 },
    { name: 'list: no value', key: STORAGE_KEYS.listWidth, stored: null, width: 340 },
    { name: 'list: too narrow', key: STORAGE_KEYS.listWidth, stored: '100', width: 260 },
    { name: 'list: too wide', key: STORAGE_KEYS.listWidth, stored: '5000', width: 1200 },
    { name: 'list: inside the bounds', key: STORAGE_KEYS.listWidth, stored: '512', width: 512 },
  ];
  it.each(rows)('$name', ({ key, stored, width }) => {
    if (stored !== null) storage.setItem(key, stored);
    const read = key === STORAGE_KEYS.folderWidth ? readFolderWidth() : readListWidth();
    expect(read).toBe(width);
  });

  it('falls back when storage itself throws', () => {
    Object.defineProperty(globalThis, 'localStorage', {
      configurable: true,
      get() {
        throw new Error('SecurityError');
      },
    });
    expect(readFolderWidth()).toBe(208);
    expect(readAppearance()).toEqual({ theme: 'system', transparency: 60, showAvatars: true });
    expect(writeRaw(STORAGE_KEYS.listWidth, '300')).toBe(false);
  });
});

describe('appearance reader', () => {
  const rows: { name: string; stored: string | null; theme: string; transparency: number; showAvatars: boolean }[] = [
    { name: 'nothing stored', stored: null, theme: 'system', transparency: 60, showAvatars: true },
    { name: 'not JSON', stored: '{theme', theme: 'system', transparency: 60, showAvatars: true },
    { name: 'JSON but not an object', stored: '"dark"', theme: 'system', transparency: 60, showAvatars: true },
    { name: 'a list', stored: '["dark"]', theme: 'system', transparency: 60, showAvatars: true },
    {
      name: 'unknown theme, transparency 140, avatars as text',
      stored: '{"theme":"neon","transparency":140,"showAvatars":"no"}',
      theme: 'system',
      transparency: 100,
      showAvatars: true,
    },
    { name: 'a stored dark theme', stored: '{"theme":"dark","transparency":25,"showAvatars":false}', theme: 'dark', transparency: 25, showAvatars: false },
    { name: 'transparency as numeric text, rounded', stored: '{"theme":"mixed","transparency":"33.5"}', theme: 'mixed', transparency: 34, showAvatars: true },
    { name: 'negative transparency', stored: '{"theme":"light","transparency":-5}', theme: 'light', transparency: 0, showAvatars: true },
    { name: 'transparency not a number', stored: '{"transparency":"lots"}', theme: 'system', transparency: 60, showAvatars: true },
  ];
  it.each(rows)('$name', ({ stored, theme, transparency, showAvatars }) => {
    if (stored !== null) storage.setItem(STORAGE_KEYS.appearance, stored);
    expect(readAppearance()).toEqual({ theme, transparency, showAvatars });
  });
});

describe('remote-image senders', () => {
  const rows: { name: string; stored: string; list: string[] }[] = [
    { name: 'an object', stored: '{"a@example.com":true}', list: [] },
    { name: 'not JSON', stored: 'a@example.com', list: [] },
    { name: 'one address twice in different case', stored: '["Ann@Example.com","ann@example.com"]', list: ['ann@example.com'] },
    { name: 'entries that are not text', stored: '["b@example.com", 3, null, {"x":1}]', list: ['b@example.com'] },
  ];
  it.each(rows)('$name', ({ stored, list }) => {
    storage.setItem(STORAGE_KEYS.remoteImages, stored);
    expect(readRemoteImages()).toEqual(list);
  });
});

describe('custom colours', () => {
  it('keeps only valid colours outside the palette, each once, in one form', () => {
    storage.setItem(
      STORAGE_KEYS.customColors,
      JSON.stringify(['#ABC', 'aabbcc', '#2563EB', 'red', '#12345', 7, ' #FF0000 ', '#ff0000']),
    );
    expect(readCustomColors()).toEqual(['#aabbcc', '#ff0000']);
  });

  it('reads a value that is not a list as empty', () => {
    storage.setItem(STORAGE_KEYS.customColors, '"#aabbcc"');
    expect(readCustomColors()).toEqual([]);
  });
});

describe('update snooze', () => {
  const now = Date.UTC(2026, 0, 10);
  const rows: { name: string; stored: string | null; snoozed: boolean }[] = [
    { name: 'nothing stored', stored: null, snoozed: false },
    { name: 'a later moment', stored: String(now + 1000), snoozed: true },
    { name: 'the moment itself', stored: String(now), snoozed: false },
    { name: 'an earlier moment', stored: String(now - 1), snoozed: false },
    { name: 'not a number', stored: 'tomorrow', snoozed: false },
    { name: 'infinity', stored: 'Infinity', snoozed: false },
  ];
  it.each(rows)('$name', ({ stored, snoozed }) => {
    if (stored !== null) storage.setItem(STORAGE_KEYS.updateLater, stored);
    expect(isUpdateSnoozed(now)).toBe(snoozed);
  });
});

describe('writing', () => {
  it('refuses keys outside the page settings, so nothing else (a password) can be stored', () => {
    expect(writeRaw('quenrift.password' as StorageKey, 'secret')).toBe(false);
    expect(storage.length).toBe(0);
    expect(writeRaw(STORAGE_KEYS.folderWidth, '200')).toBe(true);
    expect(storage.getItem('quenrift.folder-width')).toBe('200');
  });
});
