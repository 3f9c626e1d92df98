// The desktop's facilities as the page uses them: notifications, the launcher badge, the system opener
// for links, the window itself, the program's version, updater and relaunch. Each goes through the
// bridge's facility call. Notifications, the badge and links never trouble the user when they fail, so
// those calls swallow failures; the others reject with the shell's text.
import { facility } from './ipc';

export interface Size {
  width: number;
  height: number;
}

export interface Position {
  x: number;
  y: number;
}

/** Physical pixels. The desktop answers no monitor at all when it cannot tell the work area. */
export interface Monitor {
  name?: string;
  position?: Position;
  size?: Size;
  workArea: { position: Position; size: Size };
  scaleFactor: number;
}

export interface FoundRelease {
  version: string;
  notes?: string;
  date?: string;
}

export async function notify(title: string, body: string): Promise<void> {
  await facility('notification.send', { title, body }).catch(() => undefined);
}

/** A count of null clears the badge. */
export async function setBadgeCount(count: number | null): Promise<void> {
  await facility('window.setBadgeCount', { count }).catch(() => undefined);
}

/** Hands a link to the desktop's default browser or mail program (http, https, mailto and tel only). */
export async function openUrl(url: string): Promise<void> {
  await facility('opener.openUrl', { url }).catch(() => undefined);
}

/** Says this page's first view is drawn: the shell keeps a new window off screen until then. */
export async function firstViewDrawn(): Promise<void> {
  await facility('window.drawn').catch(() => undefined);
}

export function closeWindow(): Promise<void> {
  return facility('window.close');
}

export function appVersion(): Promise<string> {
  return facility('app.getVersion');
}

export function relaunch(): Promise<void> {
  return facility('process.relaunch');
}

/** A newer release, or null when this copy is current. */
export function checkForUpdate(): Promise<FoundRelease | null> {
  return facility('updater.check');
}

/** Downloads the release found by the last check, verifies its signature natively and installs it. */
export function downloadAndInstallUpdate(): Promise<void> {
  return facility('updater.downloadAndInstall');
}

// Window geometry. Queries answer physical pixels, or null where the desktop cannot tell, and the page
// keeps its own defaults then.
export const windowMetrics = {
  innerSize: () => facility<Size | null>('window.innerSize'),
  outerSize: () => facility<Size | null>('window.outerSize'),
  outerPosition: () => facility<Position | null>('window.outerPosition'),
  scaleFactor: () => facility<number | null>('window.scaleFactor'),
  isMaximized: () => facility<boolean | null>('window.isMaximized'),
  isFullscreen: () => facility<boolean | null>('window.isFullscreen'),
  currentMonitor: () => facility<Monitor | null>('window.currentMonitor'),
  /** Logical pixels. */
  setSize: (size: Size) => facility<void>('window.setSize', size),
  /** Logical pixels; may do nothing where the desktop places windows itself. */
  setPosition: (position: Position) => facility<void>('window.setPosition', position),
};
