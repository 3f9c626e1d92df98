import { describe, expect, it } from 'vitest';
import { runCheck, type UpdaterFacility } from './updater';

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
});
