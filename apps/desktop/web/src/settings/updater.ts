// The updates page's view of the program's updater: the version, the check, the verified
// download-and-install and the relaunch are the desktop shell's facilities. Any failure makes the page
// report the updater as unavailable.
import { appDistribution } from '../bridge/commands';
import { appVersion, checkForUpdate, downloadAndInstallUpdate, relaunch } from '../bridge/desktop';

export interface FoundUpdate {
  version: string;
}

export interface UpdaterFacility {
  distribution(): Promise<'store' | 'direct'>;
  version(): Promise<string>;
  /** A newer release, or null when this copy is current. */
  check(): Promise<FoundUpdate | null>;
  /** Downloads the release, verifies its signature natively and installs it. */
  downloadAndInstall(update: FoundUpdate): Promise<void>;
  relaunch(): Promise<void>;
}

export const nativeUpdater: UpdaterFacility = {
  distribution: appDistribution,
  version: appVersion,
  check: async () => {
    const release = await checkForUpdate();
    return release ? { version: release.version } : null;
  },
  // The shell installs the release its last check found.
  downloadAndInstall: () => downloadAndInstallUpdate(),
  relaunch,
};

export type UpdateStatus = 'checking' | 'store' | 'current' | 'ready' | 'unavailable' | 'failed';

export interface CheckOutcome {
  status: UpdateStatus;
  update: FoundUpdate | null;
}

/**
 * One check: a store copy never updates itself; any failure means the updater is unavailable. With
 * `unreadableDistribution: 'direct'` a distribution that cannot be read counts as not a store copy and the
 * updater is asked all the same.
 */
export async function runCheck(
  updater: UpdaterFacility,
  { unreadableDistribution = 'unavailable' }: { unreadableDistribution?: 'direct' | 'unavailable' } = {},
): Promise<CheckOutcome> {
  try {
    const distribution =
      unreadableDistribution === 'direct' ? updater.distribution().catch(() => 'direct' as const) : updater.distribution();
    if ((await distribution) === 'store') return { status: 'store', update: null };
    const update = await updater.check();
    return update ? { status: 'ready', update } : { status: 'current', update: null };
  } catch {
    return { status: 'unavailable', update: null };
  }
}

/** Downloads, verifies and installs the release, then relaunches; false when any of that failed. */
export async function installAndRelaunch(updater: UpdaterFacility, update: FoundUpdate): Promise<boolean> {
  try {
    await updater.downloadAndInstall(update);
    await updater.relaunch();
    return true;
  } catch {
    return false;
  }
}
