import { describe, expect, it } from 'vitest';
import { installAndRelaunch, runCheck, type UpdaterFacility } from './updater';

function facility(change: Partial<UpdaterFacility>): UpdaterFacility {
  const fail = () => Promise.reject('unavailable');
  return {
    distribution: async () => 'direct',
    version: async () => '1.0.0',
    check: async () => null,
    downloadAndInstall: fail,
    relaunch: fail,
    ...change,
  };
}

describe('runCheck', () => {
  it.each([
    { name: 'a store copy never asks the updater', updater: facility({ distribution: async () => 'store', check: async () => ({ version: '9' }) }), want: { status: 'store', update: null } },
    { name: 'nothing newer', updater: facility({}), want: { status: 'current', update: null } },
    { name: 'a newer release', updater: facility({ check: async () => ({ version: '1.2.0' }) }), want: { status: 'ready', update: { version: '1.2.0' } } },
    { name: 'an unconfigured feed', updater: facility({ check: () => Promise.reject('no feed') }), want: { status: 'unavailable', update: null } },
    { name: 'the distribution cannot be read', updater: facility({ distribution: () => Promise.reject('x') }), want: { status: 'unavailable', update: null } },
  ])('$name', async ({ updater, want }) => expect(await runCheck(updater)).toEqual(want));

  it.each([
    { name: 'an unreadable distribution asks the updater', updater: facility({ distribution: () => Promise.reject('x'), check: async () => ({ version: '1.2.0' }) }), want: { status: 'ready', update: { version: '1.2.0' } } },
    { name: 'a store copy still never asks it', updater: facility({ distribution: async () => 'store', check: async () => ({ version: '9' }) }), want: { status: 'store', update: null } },
    { name: 'a failing updater is still unavailable', updater: facility({ distribution: () => Promise.reject('x'), check: () => Promise.reject('no feed') }), want: { status: 'unavailable', update: null } },
  ])('counting an unreadable distribution as direct: $name', async ({ updater, want }) =>
    expect(await runCheck(updater, { unreadableDistribution: 'direct' })).toEqual(want));
});

describe('installAndRelaunch', () => {
  it('installs the release, then relaunches', async () => {
    const steps: string[] = [];
    const updater = facility({
      downloadAndInstall: async (update) => void steps.push(`install ${update.version}`),
      relaunch: async () => void steps.push('relaunch'),
    });
    expect(await installAndRelaunch(updater, { version: '1.2.0' })).toBe(true);
    expect(steps).toEqual(['install 1.2.0', 'relaunch']);
  });

  it('is false when the install fails, and then does not relaunch', async () => {
    let relaunched = false;
    const updater = facility({ downloadAndInstall: () => Promise.reject('bad signature'), relaunch: async () => void (relaunched = true) });
    expect(await installAndRelaunch(updater, { version: '1.2.0' })).toBe(false);
    expect(relaunched).toBe(false);
  });

  it('is false when the relaunch fails', async () => {
    const updater = facility({ downloadAndInstall: async () => undefined, relaunch: () => Promise.reject('no') });
    expect(await installAndRelaunch(updater, { version: '1.2.0' })).toBe(false);
  });
});
