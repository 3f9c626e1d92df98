// The page's only persistent settings. Local storage is readable by anything running in the page,
// so only the keys below may be written: preferences, widths, a snooze time and sender addresses,
// never a secret. Every read is guarded and falls back to the default.
import { DEFAULT_APPEARANCE, normalizeAppearance, type AppearanceSetting } from '../appearance/setting';
import { AVATAR_COLORS, normalizeHexColor } from './colors';

export const STORAGE_KEYS = {
  appearance: 'quenrift.appearance',
  remoteImages: 'quenrift.remote-images',
  updateLater: 'quenrift.updateLater',
  folderWidth: 'quenrift.folder-width',
  listWidth: 'quenrift.list-width',
  customColors: 'quenrift.custom-colors',
} as const;

export type StorageKey = (typeof STORAGE_KEYS)[keyof typeof STORAGE_KEYS];

const ALLOWED = new Set<string>(Object.values(STORAGE_KEYS));

export const FOLDER_WIDTH = { min: 150, max: 250, fallback: 208 } as const;
export const LIST_WIDTH = { min: 260, max: 1200, fallback: 340 } as const;

function storage(): Storage | undefined {
  try {
    return globalThis.localStorage ?? undefined;
  } catch {
    return undefined;
  }
}

export function readRaw(key: StorageKey): string | null {
  if (!ALLOWED.has(key)) return null;
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Writes one of the page's keys; any other key is refused. Failures are ignored. */
export function writeRaw(key: StorageKey, value: string): boolean {
  if (!ALLOWED.has(key)) return false;
  try {
    const store = storage();
    if (!store) return false;
    store.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function writeJson(key: StorageKey, value: unknown): boolean {
  return writeRaw(key, JSON.stringify(value));
}

function readJson(key: StorageKey): unknown {
  const raw = readRaw(key);
  if (raw === null) return undefined;
  try {
    return JSON.parse(raw);
  } catch {
    return undefined;
  }
}

export function readAppearance(): AppearanceSetting {
  const value = readJson(STORAGE_KEYS.appearance);
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return { ...DEFAULT_APPEARANCE };
  return normalizeAppearance(value);
}

export function readRemoteImages(): string[] {
  const value = readJson(STORAGE_KEYS.remoteImages);
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  for (const entry of value) if (typeof entry === 'string') seen.add(entry.toLowerCase());
  return [...seen];
}

/** Whether the update banner is snoozed at `now` (milliseconds since the epoch). */
export function isUpdateSnoozed(now: number): boolean {
  const raw = readRaw(STORAGE_KEYS.updateLater);
  if (raw === null) return false;
  const until = Number(raw);
  return Number.isFinite(until) && now < until;
}

function readWidth(key: StorageKey, bounds: { min: number; max: number; fallback: number }): number {
  const raw = readRaw(key);
  if (raw === null) return bounds.fallback;
  const width = Number(raw);
  if (!Number.isFinite(width)) return bounds.fallback;
  return Math.min(bounds.max, Math.max(bounds.min, Math.round(width)));
}

export const readFolderWidth = () => readWidth(STORAGE_KEYS.folderWidth, FOLDER_WIDTH);
export const readListWidth = () => readWidth(STORAGE_KEYS.listWidth, LIST_WIDTH);

export function readCustomColors(): string[] {
  const value = readJson(STORAGE_KEYS.customColors);
  if (!Array.isArray(value)) return [];
  const colors: string[] = [];
  for (const entry of value) {
    const color = typeof entry === 'string' ? normalizeHexColor(entry) : null;
    if (color && !AVATAR_COLORS.includes(color) && !colors.includes(color)) colors.push(color);
  }
  return colors;
}
