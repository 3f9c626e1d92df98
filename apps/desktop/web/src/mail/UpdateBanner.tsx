// The mail window's update banner. A silent check runs when the window starts, unless the user put the
// update off until tomorrow; the menu's "Check for Updates…" runs a check that always reports. A found
// release stays offered until the user installs it or puts it off.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { EVENTS } from '../bridge/events';
import { listen } from '../bridge/ipc';
import { platformKey } from '../i18n';
import { installAndRelaunch, nativeUpdater, runCheck, type FoundUpdate, type UpdaterFacility } from '../settings/updater';
import { isUpdateSnoozed, STORAGE_KEYS, writeRaw } from '../shared/storage';

export type UpdateNote = 'checking' | 'store' | 'current' | 'unavailable' | 'failed';

/** How long a note other than "checking" stays. */
export const NOTE_MS = 4000;

/** The start of the next local day, in milliseconds since the epoch. */
export function nextLocalMidnight(now: Date): number {
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1).getTime();
}

export function UpdateBanner({ updater = nativeUpdater }: { updater?: UpdaterFacility }) {
  const { t } = useTranslation();
  const [update, setUpdate] = useState<FoundUpdate | null>(null);
  const [note, setNote] = useState<UpdateNote | null>(null);
  const [installing, setInstalling] = useState(false);
  const started = useRef(false);

  // Every note but "checking" goes by itself; a newer note replaces it, timer and all.
  useEffect(() => {
    if (note === null || note === 'checking') return;
    const timer = setTimeout(() => setNote(null), NOTE_MS);
    return () => clearTimeout(timer);
  }, [note]);

  const check = useCallback(
    async (manual: boolean) => {
      if (manual) setNote('checking');
      else if (isUpdateSnoozed(Date.now())) return;
      // A copy the system installed is updated by the system; an unreadable distribution is not that.
      const outcome = await runCheck(updater, { unreadableDistribution: 'direct' });
      switch (outcome.status) {
        case 'ready':
          setUpdate(outcome.update);
          setNote(null);
          break;
        case 'store':
          setUpdate(null);
          if (manual) setNote('store');
          break;
        case 'current':
          if (manual) {
            setUpdate(null);
            setNote('current');
          }
          break;
        default:
          if (manual) setNote('unavailable');
      }
    },
    [updater],
  );

  useEffect(() => {
    if (!started.current) {
      started.current = true;
      void check(false);
    }
    return listen(EVENTS.checkUpdate, () => void check(true));
  }, [check]);

  const later = () => {
    writeRaw(STORAGE_KEYS.updateLater, String(nextLocalMidnight(new Date())));
    setUpdate(null);
  };

  const restart = async () => {
    if (!update) return;
    setInstalling(true);
    if (!(await installAndRelaunch(updater, update))) {
      setInstalling(false);
      setUpdate(null);
      setNote('failed');
    }
  };

  return (
    <div className="update-banner-slot" role="status">
      {update ? (
        <div className="update-banner">
          <span className="update-banner-text">{t('update.ready', { version: update.version })}</span>
          <button type="button" className="update-later" onClick={later}>
            {t('update.later')}
          </button>
          <button type="button" className="update-restart primary" onClick={() => void restart()} disabled={installing}>
            {installing ? t('update.installing') : t('update.restart')}
          </button>
        </div>
      ) : (
        note && (
          <div className="update-banner note">
            <span className="update-banner-text">{t(platformKey(`update.${note}`))}</span>
          </div>
        )
      )}
    </div>
  );
}
