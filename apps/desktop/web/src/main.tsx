// The page's entry: translations, appearance, then the window this page is.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { applyAppearance } from './appearance/appearance';
import { i18n, initTranslations, isMacPlatform, pickLanguage } from './i18n';
import { readAppearance } from './shared/storage';
import { ComposeWindow } from './windows/ComposeWindow';
import { askFirstView } from './windows/MailWindow';
import { MailRoot } from './windows/MailRoot';
import { SettingsWindow } from './windows/SettingsWindow';
import { chooseWindowKind } from './windows/windowKind';
import './styles/index.css';

const kind = chooseWindowKind(window.location.search, window);
// The mail window's accounts and stored rows are read while the page gets ready to draw.
if (kind === 'mail') askFirstView();

// The stylesheet picks the font stack of the platform by this attribute.
if (isMacPlatform()) document.documentElement.setAttribute('data-platform', 'mac');
initTranslations(pickLanguage(navigator.language));
applyAppearance(readAppearance());

const root = document.getElementById('root')!;
// The stylesheet styles each window by this attribute; it is on <html> as well so that rules for
// the whole document can use it.
root.setAttribute('data-window', kind);
document.documentElement.setAttribute('data-window', kind);

const windows = { mail: MailRoot, compose: ComposeWindow, settings: SettingsWindow };
const Window = windows[kind];

createRoot(root).render(
  <StrictMode>
    <I18nextProvider i18n={i18n}>
      <Window />
    </I18nextProvider>
  </StrictMode>,
);
