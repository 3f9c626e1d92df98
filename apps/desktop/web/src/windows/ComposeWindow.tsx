// The composer's frame; the form, editor and sending join here.
import { useTranslation } from 'react-i18next';
import { useAppearance } from '../appearance/useAppearance';

export function ComposeWindow() {
  const { t } = useTranslation();
  useAppearance();
  return (
    <main className="compose-window">
      <h1>{t('compose.title')}</h1>
    </main>
  );
}
