// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { EVENTS } from '../bridge/events';
import { STORAGE_KEYS } from '../shared/storage';
import { installFakeBridge, removeBridge, type FakeBridge } from '../test/fakeBridge';
import type { AppearanceSetting } from './setting';
import { useAppearance } from './useAppearance';

(globalThis as any).IS_REACT_ACT_ENVIRONMENT = true;

let bridge: FakeBridge;
let root: Root;
let current: AppearanceSetting;
let setAppearance: (next: unknown) => void;

function Probe() {
  [current, setAppearance] = useAppearance();
  return null;
}

beforeEach(() => {
  localStorage.clear();
  bridge = installFakeBridge();
  window.matchMedia = (() => ({ matches: false, addEventListener() {}, removeEventListener() {} })) as never;
  root = createRoot(document.createElement('div'));
});
afterEach(() => {
  act(() => root.unmount());
  removeBridge();
});

describe('useAppearance', () => {
  it('starts from storage and applies it', () => {
    localStorage.setItem(STORAGE_KEYS.appearance, '{"theme":"dark","transparency":20}');
    act(() => root.render(<Probe />));
    expect(current).toEqual({ theme: 'dark', transparency: 20, showAvatars: true });
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(bridge.calls.some((call) => call.command === 'set_titlebar_fill')).toBe(true);
  });

  it('the setter normalises, stores and tells every window', () => {
    act(() => root.render(<Probe />));
    act(() => setAppearance({ theme: 'light', transparency: 250, showAvatars: false }));
    const expected = { theme: 'light', transparency: 100, showAvatars: false };
    expect(current).toEqual(expected);
    expect(JSON.parse(localStorage.getItem(STORAGE_KEYS.appearance)!)).toEqual(expected);
    expect(bridge.emitted).toEqual([{ event: EVENTS.appearance, payload: expected }]);
    expect(bridge.calls.at(-1)).toMatchObject({ command: 'set_titlebar_fill', args: { alpha: 0 } });
  });

  it('follows the event from another window and the storage event', () => {
    act(() => root.render(<Probe />));
    act(() => bridge.deliver(EVENTS.appearance, { theme: 'mixed', transparency: '10' }));
    expect(current).toEqual({ theme: 'mixed', transparency: 10, showAvatars: true });

    localStorage.setItem(STORAGE_KEYS.appearance, '{"theme":"dark","transparency":50,"showAvatars":false}');
    act(() => window.dispatchEvent(new StorageEvent('storage', { key: STORAGE_KEYS.appearance })));
    expect(current).toEqual({ theme: 'dark', transparency: 50, showAvatars: false });
  });
});
