// The updates page: the installed version, a check on open and on request, and the install.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { platformKey } from '../i18n';
import { installAndRelaunch, nativeUpdater, runCheck, type FoundUpdate, type UpdaterFacility, type UpdateStatus } from './updater';

export function UpdatesPanel({ updater = nativeUpdater }: { updater?: UpdaterFacility }) {
  const { t } = useTranslation();
  const [version, setVersion] = useState<string | null>(null);
  const [status, setStatus] = useState<UpdateStatus>('checking');
  const [installing, setInstalling] = useState(false);
  const pending = useRef<FoundUpdate | null>(null);
  const [found, setFound] = useState<FoundUpdate | null>(null);

  const check = useCallback(async () => {
    setStatus('checking');
    const outcome = await runCheck(updater);
    pending.current = outcome.update;
    setFound(outcome.update);
    setStatus(outcome.status);
  }, [updater]);

  useEffect(() => {
    updater.version().then(setVersion, () => undefined);
    void check();
  }, [updater, check]);

  const install = async () => {
    const update = pending.current;
    if (!update) return;
    setInstalling(true);
    if (!(await installAndRelaunch(updater, update))) {
      setInstalling(false);
      setStatus('failed');
    }
  };

  const line = status === 'ready' && found ? t('update.available', { version: found.version }) : t(platformKey(`update.${status}`));
  return (
    <section className="settings-page settings-panel" aria-labelledby="updates-title">
      <h1 id="updates-title">{t('update.title')}</h1>
      <p className="muted">{t('update.intro')}</p>
      <div className="settings-card">
        <p className="update-installed">{t('update.installed', { version: version ?? '—' })}</p>
        <p className="update-status" role="status">
          {line}
        </p>
        <div className="settings-actions">
          <button type="button" className="button" onClick={() => void check()} disabled={status === 'checking' || installing}>
            {t('update.check')}
          </button>
          {status === 'ready' && (
            <button type="button" className="button primary" onClick={() => void install()} disabled={installing}>
              {installing ? t('update.installing') : t('update.restart')}
            </button>
          )}
        </div>
      </div>
    </section>
  );
}
