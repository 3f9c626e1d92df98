import { describe, expect, it } from 'vitest';
import { LANGUAGES } from './index';
import { nativeTexts, nativeTextsDocument } from './native';

describe('the shell’s own texts', () => {
  const english = nativeTexts('en');

  it.each(LANGUAGES)('%s has a text for every key the shell asks for', (language) => {
    const texts = nativeTexts(language);
    expect(Object.keys(texts).sort()).toEqual(Object.keys(english).sort());
    for (const [key, value] of Object.entries(texts)) expect(value.trim(), `${language} ${key}`).not.toBe('');
  });

  it('takes the window titles from the page’s own words', () => {
    expect(nativeTexts('fr')['title.settings']).toBe('Réglages');
    expect(english['title.compose']).toBe('New Message');
    expect(english['menubar.settings']).toBe('Settings…');
  });

  it.each(LANGUAGES.filter((language) => language !== 'en'))('%s menus are not the English ones', (language) => {
    const texts = nativeTexts(language);
    for (const key of ['menubar.file', 'menubar.edit', 'menubar.settings', 'menubar.check-update', 'menubar.quit', 'title.settings']) {
      expect(texts[key], `${language} ${key}`).not.toBe(english[key]);
    }
  });

  it('the document holds every language', () => {
    expect(Object.keys(JSON.parse(nativeTextsDocument())).sort()).toEqual([...LANGUAGES].sort());
  });
});
