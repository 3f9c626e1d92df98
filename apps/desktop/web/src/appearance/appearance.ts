// Applying the shared appearance to this page and to the native title bar.
import { setTitlebarFill } from '../bridge/commands';
import { pageOpacity, showAppearance } from './look';
import type { AppearanceSetting } from './setting';

export { pageOpacity };

const TITLEBAR_FILLS = {
  mixed: [58, 58, 60],
  dark: [28, 28, 30],
  light: [244, 244, 246],
} as const;

export function prefersDark(): boolean {
  try {
    return typeof window !== 'undefined' && window.matchMedia('(prefers-color-scheme: dark)').matches;
  } catch {
    return false;
  }
}

/** The title-bar fill: red, green and blue as fractions of 255, alpha the page opacity. */
export function titlebarFill(setting: AppearanceSetting, systemDark: boolean) {
  const scheme = setting.theme === 'system' ? (systemDark ? 'dark' : 'light') : setting.theme;
  const [red, green, blue] = TITLEBAR_FILLS[scheme];
  return { red: red / 255, green: green / 255, blue: blue / 255, alpha: pageOpacity(setting) };
}

export function applyAppearance(setting: AppearanceSetting, root: HTMLElement = document.documentElement): void {
  showAppearance(setting, root);
  const fill = titlebarFill(setting, prefersDark());
  setTitlebarFill(fill.red, fill.green, fill.blue, fill.alpha).catch(() => undefined);
}
