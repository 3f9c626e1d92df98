// The appearance as the page's own document shows it: its theme and the opacity of its panes.
import type { AppearanceSetting } from './setting';

export function pageOpacity(setting: AppearanceSetting): number {
  return (100 - setting.transparency) / 100;
}

export function showAppearance(setting: AppearanceSetting, root: HTMLElement = document.documentElement): void {
  if (setting.theme === 'system') root.removeAttribute('data-theme');
  else root.setAttribute('data-theme', setting.theme);
  // Written with a fixed decimal point, whatever the interface language.
  root.style.setProperty('--bg-alpha', String(pageOpacity(setting)));
}
