export type WindowKind = 'mail' | 'compose' | 'settings';

interface StartGlobals {
  __QUENRIFT_SETTINGS__?: unknown;
  __QUENRIFT_COMPOSE__?: unknown;
}

/** Which window this page is: settings wins over compose, and anything else is the mail window. */
export function chooseWindowKind(search: string, globals: StartGlobals): WindowKind {
  const requested = new URLSearchParams(search).get('window');
  if (requested === 'settings' || globals.__QUENRIFT_SETTINGS__ !== undefined) return 'settings';
  if (requested === 'compose' || globals.__QUENRIFT_COMPOSE__ !== undefined) return 'compose';
  return 'mail';
}
