// A keyring failure in the message list. A locked keyring (or one whose unlock request was closed) gets an
// Unlock action: it asks the keyring to unlock with the desktop's own request, waits for the person, and
// then retries what failed. A failure of the unlock itself replaces the sentence.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { unlockKeyring } from '../bridge/commands';
import { errorText } from '../shared/errorText';

const UNLOCKABLE = new Set(['keyring_locked', 'keyring_dismissed']);

export const canUnlock = (code: string | null) => code !== null && UNLOCKABLE.has(code);

export function KeyringCallout({ code, onUnlocked }: { code: string; onUnlocked: () => void }) {
  const { t } = useTranslation();
  const [waiting, setWaiting] = useState(false);
  const [failure, setFailure] = useState<{ after: string; code: string } | null>(null);
  // A later failure of what was retried stands on its own.
  const shown = failure !== null && failure.after === code ? failure.code : code;

  const unlock = () => {
    setWaiting(true);
    unlockKeyring().then(
      () => {
        setWaiting(false);
        setFailure(null);
        onUnlocked();
      },
      (reason: unknown) => {
        setWaiting(false);
        setFailure({ after: code, code: reason instanceof Error ? reason.message : String(reason) });
      },
    );
  };

  return (
    <div className="callout" role="alert">
      <p>{errorText(shown)}</p>
      {canUnlock(shown) && (
        <button type="button" className="primary" disabled={waiting} onClick={unlock}>
          {waiting ? t('inbox.unlockingKeyring') : t('inbox.unlockKeyring')}
        </button>
      )}
    </div>
  );
}
