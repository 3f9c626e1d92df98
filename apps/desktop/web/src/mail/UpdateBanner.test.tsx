// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { EVENTS } from '../bridge/events';
import type { UpdaterFacility } from '../settings/updater';
import { STORAGE_KEYS } from '../shared/storage';
import { installFakeBridge, removeBridge, type FakeBridge } from '../test/fakeBridge';
import { testRoot, translated } from '../test/testRoot';
import { nextLocalMidnight, NOTE_MS, UpdateBanner } from './UpdateBanner';

let bridge: FakeBridge;

beforeEach(() => {
  localStorage.clear();
  bridge = installFakeBridge();
});
afterEach(() => {
  removeBridge();
  vi.useRealTimers();
});
const view = testRoot();

function facility(change: Partial<UpdaterFacility> = {}): UpdaterFacility {
  return {
    distribution: vi.fn(async () => 'direct' as const),
    version: async () => '1.0.0',
    check: vi.fn(async () => ({ version: '1.1.0' })),
    downloadAndInstall: vi.fn(async () => undefined),
    relaunch: vi.fn(async () => undefined),
    ...change,
  };
}

async function render(updater: UpdaterFacility) {
  await act(async () => {
    view.root.render(translated(<UpdateBanner updater={updater} />));
  });
}

const shown = () => view.container.querySelector('.update-banner')?.querySelector('.update-banner-text')?.textContent ?? null;
const button = (name: string) => [...view.container.querySelectorAll('button')].find((entry) => entry.textContent === name);
const menuCheck = () => act(async () => bridge.deliver(EVENTS.checkUpdate, null));

describe('UpdateBanner, silent check at start', () => {
  it('offers a newer release with its version, Later and Restart, and no note while checking', async () => {
    let answer!: (value: { version: string }) => void;
    const updater = facility({ check: vi.fn(() => new Promise<{ version: string }>((resolve) => (answer = resolve))) });
    await render(updater);
    expect(shown()).toBeNull();
    await act(async () => answer({ version: '2.4.0' }));
    expect(shown()).toBe('Quenrift 2.4.0 is ready.');
    expect(button('Later')).toBeDefined();
    expect(button('Restart to update')?.disabled).toBe(false);
  });

  it.each([
    { name: 'nothing newer', change: { check: async () => null } },
    { name: 'the updater fails', change: { check: () => Promise.reject('Updates are not configured for this build.') } },
    { name: 'a store copy', change: { distribution: async () => 'store' as const } },
  ])('$name: nothing is shown', async ({ change }) => {
    await render(facility(change));
    expect(view.container.querySelector('.update-banner')).toBeNull();
  });

  it('a store copy never asks the updater', async () => {
    const updater = facility({ distribution: async () => 'store' as const });
    await render(updater);
    expect(updater.check).not.toHaveBeenCalled();
  });

  it('an unreadable distribution is not a store copy: the updater is asked', async () => {
    await render(facility({ distribution: () => Promise.reject('unavailable') }));
    expect(shown()).toBe('Quenrift 1.1.0 is ready.');
  });
});

describe('UpdateBanner, the menu check', () => {
  it.each([
    { name: 'nothing newer', change: { check: async () => null }, text: 'Quenrift is up to date.' },
    { name: 'a failing updater', change: { check: () => Promise.reject('no feed') }, text: 'Could not check for updates.' },
    { name: 'a store copy', change: { distribution: async () => 'store' as const }, text: 'This copy is updated by the package manager that installed it.' },
  ])('$name: "checking" until the answer, then its note, gone after four seconds', async ({ change, text }) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const updater = facility(change);
    const distribution = updater.distribution;
    updater.distribution = () => gate.then(distribution);
    await render(updater);
    await menuCheck();
    expect(shown()).toBe('Checking for updates\u2026');
    await act(async () => vi.advanceTimersByTime(NOTE_MS * 3));
    expect(shown(), '"checking" stays until replaced').toBe('Checking for updates\u2026');
    await act(async () => release());
    expect(shown()).toBe(text);
    await act(async () => vi.advanceTimersByTime(NOTE_MS - 1));
    expect(shown()).toBe(text);
    await act(async () => vi.advanceTimersByTime(1));
    expect(shown()).toBeNull();
  });

  it('a newer release found by the menu replaces the note with the offer', async () => {
    const updater = facility({ check: vi.fn().mockResolvedValueOnce(null).mockResolvedValue({ version: '3.0.0' }) });
    await render(updater);
    await menuCheck();
    expect(shown()).toBe('Quenrift 3.0.0 is ready.');
  });

  it('a menu check that finds nothing newer withdraws an earlier offer', async () => {
    const updater = facility({ check: vi.fn().mockResolvedValueOnce({ version: '3.0.0' }).mockResolvedValue(null) });
    await render(updater);
    expect(shown()).toBe('Quenrift 3.0.0 is ready.');
    await menuCheck();
    expect(shown()).toBe('Quenrift is up to date.');
    expect(button('Restart to update')).toBeUndefined();
  });
});

describe('UpdateBanner, Later', () => {
  it('hides the offer until the next local midnight; a new window does not check, the menu still does', async () => {
    const updater = facility();
    await render(updater);
    await act(async () => button('Later')!.click());
    expect(view.container.querySelector('.update-banner')).toBeNull();
    const stored = Number(localStorage.getItem(STORAGE_KEYS.updateLater));
    expect(stored).toBe(nextLocalMidnight(new Date()));
    expect(stored).toBeGreaterThan(Date.now());

    act(() => view.root.unmount());
    view.root = createRoot(view.container);
    const reloaded = facility();
    await render(reloaded);
    expect(reloaded.distribution).not.toHaveBeenCalled();
    expect(reloaded.check).not.toHaveBeenCalled();
    await menuCheck();
    expect(reloaded.check).toHaveBeenCalledTimes(1);
    expect(shown()).toBe('Quenrift 1.1.0 is ready.');
  });

  it.each([
    { name: 'a snooze that ended', stored: () => String(Date.now() - 1), checks: 1 },
    { name: 'an unreadable snooze', stored: () => 'tomorrow', checks: 1 },
    { name: 'a snooze still running', stored: () => String(Date.now() + 60_000), checks: 0 },
  ])('$name', async ({ stored, checks }) => {
    localStorage.setItem(STORAGE_KEYS.updateLater, stored());
    const updater = facility();
    await render(updater);
    expect(updater.check).toHaveBeenCalledTimes(checks);
  });
});

describe('UpdateBanner, Restart', () => {
  it('shows "Updating…" disabled while it installs, then relaunches', async () => {
    let installed!: () => void;
    const updater = facility({ downloadAndInstall: vi.fn(() => new Promise<void>((resolve) => (installed = resolve))) });
    await render(updater);
    await act(async () => button('Restart to update')!.click());
    expect(button('Updating\u2026')?.disabled).toBe(true);
    expect(updater.downloadAndInstall).toHaveBeenCalledWith({ version: '1.1.0' });
    expect(updater.relaunch).not.toHaveBeenCalled();
    await act(async () => installed());
    expect(updater.relaunch).toHaveBeenCalledTimes(1);
  });

  it.each([
    { name: 'the install fails', change: { downloadAndInstall: vi.fn(() => Promise.reject('signature')) }, relaunches: 0 },
    { name: 'the relaunch fails', change: { relaunch: vi.fn(() => Promise.reject('no')) }, relaunches: 1 },
  ])('$name: the offer is forgotten and "failed" shown', async ({ change, relaunches }) => {
    const updater = facility(change);
    await render(updater);
    await act(async () => button('Restart to update')!.click());
    expect(shown()).toBe('The update could not be installed.');
    expect(button('Restart to update')).toBeUndefined();
    expect(updater.relaunch).toHaveBeenCalledTimes(relaunches);
  });
});

describe('nextLocalMidnight', () => {
  it.each([
    { now: new Date(2026, 11, 14, 15, 30), want: new Date(2026, 11, 15) },
    { now: new Date(2026, 11, 31, 23, 59, 59, 999), want: new Date(2027, 0, 1) },
    { now: new Date(2026, 11, 15, 0, 0, 0, 0), want: new Date(2026, 11, 16) },
    { now: new Date(2028, 1, 28, 8), want: new Date(2028, 1, 29) },
  ])('$now', ({ now, want }) => {
    expect(nextLocalMidnight(now)).toBe(want.getTime());
  });
});
