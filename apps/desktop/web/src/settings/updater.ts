// The updates page's view of the program's updater. The native side offers the version, the check,
// the verified download-and-install and the relaunch as one facility; until the page's bridge
// carries it, every call fails and the page reports the updater as unavailable.
import { appDistribution } from '../bridge/commands';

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

const missing = () => Promise.reject<never>('unavailable');

export const nativeUpdater: UpdaterFacility = {
  distribution: appDistribution,
  version: missing,
  check: missing,
  downloadAndInstall: missing,
  relaunch: missing,
};

export type UpdateStatus = 'checking' | 'store' | 'current' | 'ready' | 'unavailable' | 'failed';

export interface CheckOutcome {
  status: UpdateStatus;
  update: FoundUpdate | null;
}

/** One check: a store copy never updates itself; any failure means the updater is unavailable. */
export async function runCheck(updater: UpdaterFacility): Promise<CheckOutcome> {
  try {
    if ((await updater.distribution()) === 'store') return { status: 'store', update: null };
    const update = await updater.check();
    return update ? { status: 'ready', update } : { status: 'current', update: null };
  } catch {
    return { status: 'unavailable', update: null };
  }
}
