// The page's translations: four tables with the same keys, one language chosen at page start,
// English for any key the chosen table lacks.
import i18next from 'i18next';
import { initReactI18next } from 'react-i18next';
import { en } from './en';
import { es } from './es';
import { fr } from './fr';
import { nl } from './nl';

export const LANGUAGES = ['en', 'es', 'fr', 'nl'] as const;
export type Language = (typeof LANGUAGES)[number];

export const TABLES = { en, es, fr, nl } as const;

export function pickLanguage(tag: string | undefined | null): Language {
  const normalized = (tag ?? '').replace('_', '-').toLowerCase();
  const exact = LANGUAGES.find((language) => language === normalized);
  if (exact) return exact;
  const primary = normalized.split('-')[0];
  return LANGUAGES.find((language) => language === primary) ?? 'en';
}

export const i18n = i18next.createInstance();

/**
 * Starts the translations. Interpolated values are not escaped: every translated text is rendered
 * by React as a text node, never as markup. Shell texts contain ":", so namespaces are off.
 */
export function initTranslations(language: Language): typeof i18n {
  if (i18n.isInitialized) {
    void i18n.changeLanguage(language);
    return i18n;
  }
  void i18n.use(initReactI18next).init({
    resources: Object.fromEntries(LANGUAGES.map((code) => [code, { translation: TABLES[code] }])),
    lng: language,
    fallbackLng: 'en',
    interpolation: { escapeValue: false },
    nsSeparator: false,
    returnNull: false,
    initAsync: false,
  });
  return i18n;
}

/** True when the page runs on a Mac (as the platform the browser engine reports says). */
export function isMacPlatform(): boolean {
  return typeof navigator !== 'undefined' && (navigator.platform ?? '').includes('Mac');
}

// Texts that name the Mac, its keychain or its app store, and the form each takes on other systems ("this
// computer", "the keyring", the package manager that installed the copy).
const OFF_MAC: Readonly<Record<string, string>> = {
  'error.not_found': 'offMac.notFound',
  'settings.confirm': 'offMac.confirmRemove',
  'update.store': 'offMac.store',
  'error.password_not_saved': 'offMac.passwordNotSaved',
  'error.desktop': 'offMac.desktop',
};

/** The key of the text as it reads on this platform. */
export function platformKey(key: string): string {
  return isMacPlatform() ? key : (OFF_MAC[key] ?? key);
}

export function hasText(key: string): boolean {
  return i18n.exists(key);
}

export function text(key: string, values?: Record<string, unknown>): string {
  return i18n.t(platformKey(key), values ?? {}) as string;
}
