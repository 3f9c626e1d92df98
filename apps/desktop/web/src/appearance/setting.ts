// The shared appearance record and the rule that turns any stored or received value into one.

export const THEMES = ['mixed', 'system', 'dark', 'light'] as const;
export type Theme = (typeof THEMES)[number];

export interface AppearanceSetting {
  theme: Theme;
  transparency: number;
  showAvatars: boolean;
}

export const DEFAULT_APPEARANCE: AppearanceSetting = { theme: 'system', transparency: 60, showAvatars: true };

export function normalizeAppearance(value: unknown): AppearanceSetting {
  const record = value !== null && typeof value === 'object' ? (value as Record<string, unknown>) : {};
  const theme = THEMES.includes(record.theme as Theme) ? (record.theme as Theme) : 'system';
  return {
    theme,
    transparency: normalizeTransparency(record.transparency),
    showAvatars: record.showAvatars !== false,
  };
}

function normalizeTransparency(value: unknown): number {
  // A missing field is undefined, which Number() turns into NaN and so the default; null and ""
  // are numbers to Number() (0), and are taken as such.
  let number: number;
  try {
    number = Number(value);
  } catch {
    return DEFAULT_APPEARANCE.transparency;
  }
  if (!Number.isFinite(number)) return DEFAULT_APPEARANCE.transparency;
  return Math.min(100, Math.max(0, Math.round(number)));
}
