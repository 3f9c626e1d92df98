// The mail window's frame as markup, written into the document the mail window loads when the page is built:
// the window's first picture is its frame (rail, folder and list columns, the list's heading) before the
// script has run. It is the window's own first render, before its accounts are in, so the script's first
// render puts the same elements in its place.
import { renderToString } from 'react-dom/server';
import { I18nextProvider } from 'react-i18next';
import { DEFAULT_APPEARANCE } from '../appearance/setting';
import { i18n, initTranslations } from '../i18n';
import { MailWindow } from './MailWindow';

export function mailFrameMarkup(): string {
  initTranslations('en');
  return renderToString(
    <I18nextProvider i18n={i18n}>
      <MailWindow appearance={DEFAULT_APPEARANCE} />
    </I18nextProvider>,
  );
}
