// A React root for component tests: a fresh container in the document around every test, unmounted and
// removed after it, with the page's English translations.
import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeAll, beforeEach } from 'vitest';
import { i18n, initTranslations } from '../i18n';

(globalThis as any).IS_REACT_ACT_ENVIRONMENT = true;

export interface TestRoot {
  container: HTMLDivElement;
  root: Root;
}

/**
 * Registers the root's hooks. Call it after the test file's own hooks: the root is made after their
 * set-up and unmounted before their clean-up (a fake bridge is still there while the page unmounts).
 */
export function testRoot(): TestRoot {
  const view = {} as TestRoot;
  beforeAll(() => initTranslations('en'));
  beforeEach(() => {
    view.container = document.createElement('div');
    document.body.append(view.container);
    view.root = createRoot(view.container);
  });
  afterEach(() => {
    act(() => view.root.unmount());
    view.container.remove();
  });
  return view;
}

/** The element as the page shows it, inside the translations' provider. */
export function translated(node: ReactNode) {
  return <I18nextProvider i18n={i18n}>{node}</I18nextProvider>;
}
