import { useAppearance } from '../appearance/useAppearance';
import { MailWindow } from './MailWindow';

export function MailRoot() {
  const [appearance] = useAppearance();
  return <MailWindow appearance={appearance} />;
}
