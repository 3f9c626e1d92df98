// @vitest-environment jsdom
import { act } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { testRoot, translated } from '../test/testRoot';
import { UpdatesPanel } from './UpdatesPanel';
import type { UpdaterFacility } from './updater';

const view = testRoot();

function facility(change: Partial<UpdaterFacility>): UpdaterFacility {
  return {
    distribution: async () => 'direct',
    version: async () => '1.0.0',
    check: async () => ({ version: '1.1.0' }),
    downloadAndInstall: vi.fn(async () => undefined),
    relaunch: vi.fn(async () => undefined),
    ...change,
  };
}

async function render(updater: UpdaterFacility) {
  await act(async () => {
    view.root.render(translated(<UpdatesPanel updater={updater} />));
  });
}

const status = () => view.container.querySelector('.update-status')?.textContent;
const button = (name: string) => [...view.container.querySelectorAll('button')].find((entry) => entry.textContent === name);

describe('UpdatesPanel', () => {
  it('offers a found update, installs it and relaunches', async () => {
    const updater = facility({});
    await render(updater);
    expect(view.container.querySelector('.update-installed')?.textContent).toBe('Installed version 1.0.0');
    expect(status()).toBe('Version 1.1.0 is available.');
    await act(async () => button('Restart to update')!.click());
    expect(updater.downloadAndInstall).toHaveBeenCalledWith({ version: '1.1.0' });
    expect(updater.relaunch).toHaveBeenCalled();
  });

  it('a failed install ends in "failed" and never relaunches', async () => {
    const updater = facility({ downloadAndInstall: vi.fn(() => Promise.reject('signature')) });
    await render(updater);
    await act(async () => button('Restart to update')!.click());
    expect(status()).toBe('The update could not be installed.');
    expect(updater.relaunch).not.toHaveBeenCalled();
    expect(button('Restart to update')).toBeUndefined();
  });

  it.each([
    { name: 'a store copy', change: { distribution: async () => 'store' as const }, text: 'This copy is updated by the package manager that installed it.' },
    { name: 'an unconfigured feed', change: { check: () => Promise.reject('no feed'), version: () => Promise.reject('x') }, text: 'Could not check for updates.' },
    { name: 'nothing newer', change: { check: async () => null }, text: 'Quenrift is up to date.' },
  ])('$name shows its line and no restart button', async ({ change, text }) => {
    await render(facility(change));
    expect(status()).toBe(text);
    expect(button('Restart to update')).toBeUndefined();
    expect(button('Check for updates')?.disabled).toBe(false);
  });
});
