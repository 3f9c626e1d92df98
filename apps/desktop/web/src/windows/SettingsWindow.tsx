// The settings window's frame; its pages (accounts, signature, appearance, updates) join here.
import { useTranslation } from 'react-i18next';
import { useAppearance } from '../appearance/useAppearance';

export function SettingsWindow() {
  const { t } = useTranslation();
  useAppearance();
  return (
    <main className="settings-window">
      <h1>{t('settings.title')}</h1>
    </main>
  );
}
