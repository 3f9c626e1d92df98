// The window-level appearance state, kept in step with storage, the system scheme and the other
// windows.
import { useCallback, useEffect, useState } from 'react';
import { emit, listen } from '../bridge/ipc';
import { EVENTS } from '../bridge/events';
import { readAppearance, STORAGE_KEYS, writeJson } from '../shared/storage';
import { applyAppearance } from './appearance';
import { normalizeAppearance, type AppearanceSetting } from './setting';

export function useAppearance(): [AppearanceSetting, (next: unknown) => void] {
  const [setting, setSetting] = useState<AppearanceSetting>(readAppearance);

  useEffect(() => applyAppearance(setting), [setting]);

  useEffect(() => {
    const media = window.matchMedia?.('(prefers-color-scheme: dark)');
    const onScheme = () => applyAppearance(readAppearance());
    const onStorage = (event: StorageEvent) => {
      if (event.key === STORAGE_KEYS.appearance) setSetting(readAppearance());
    };
    media?.addEventListener?.('change', onScheme);
    window.addEventListener('storage', onStorage);
    const unlisten = listen<unknown>(EVENTS.appearance, (payload) => setSetting(normalizeAppearance(payload)));
    return () => {
      media?.removeEventListener?.('change', onScheme);
      window.removeEventListener('storage', onStorage);
      unlisten();
    };
  }, []);

  const update = useCallback((next: unknown) => {
    const normalized = normalizeAppearance(next);
    writeJson(STORAGE_KEYS.appearance, normalized);
    setSetting(normalized);
    void emit(EVENTS.appearance, normalized);
  }, []);

  return [setting, update];
}
