// The browser sign-in dialog for Google and Microsoft accounts.
import { useTranslation } from 'react-i18next';
import { ProviderMark } from './ProviderMark';

interface Props {
  provider: 'google' | 'microsoft';
  waiting: boolean;
  error: string;
  onContinue: () => void;
  onCancel: () => void;
}

export function SignInDialog({ provider, waiting, error, onContinue, onCancel }: Props) {
  const { t } = useTranslation();
  return (
    <div className="dialog-veil">
      <div className="dialog" role="dialog" aria-modal="true" aria-labelledby="sign-in-title">
        <ProviderMark kind={provider} large />
        <h2 id="sign-in-title">{t('settings.authorizeTitle')}</h2>
        <p className="muted">{provider === 'google' ? t('settings.authorizeGoogle') : t('settings.authorizeMicrosoft')}</p>
        {error && (
          <p className="alert" role="alert">
            {error}
          </p>
        )}
        <div className="settings-actions">
          <button type="button" className="button" onClick={onCancel}>
            {t('settings.cancel')}
          </button>
          <button type="button" className="button primary" onClick={onContinue} disabled={waiting}>
            {waiting ? t('settings.waiting') : t('settings.continue')}
          </button>
        </div>
      </div>
    </div>
  );
}
