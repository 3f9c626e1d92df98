// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, removeBridge, type FakeBridge } from '../test/fakeBridge';
import { applyAppearance, titlebarFill } from './appearance';
import { normalizeAppearance } from './setting';

let bridge: FakeBridge;
let dark = false;
beforeEach(() => {
  bridge = installFakeBridge();
  dark = false;
  window.matchMedia = ((query: string) => ({ matches: dark && query.includes('dark') })) as never;
});
afterEach(removeBridge);

describe('titlebarFill', () => {
  const rows = [
    { name: 'mixed', theme: 'mixed', systemDark: false, rgb: [58, 58, 60] },
    { name: 'dark', theme: 'dark', systemDark: false, rgb: [28, 28, 30] },
    { name: 'light even when the system is dark', theme: 'light', systemDark: true, rgb: [244, 244, 246] },
    { name: 'system while light', theme: 'system', systemDark: false, rgb: [244, 244, 246] },
    { name: 'system while dark', theme: 'system', systemDark: true, rgb: [28, 28, 30] },
  ];
  it.each(rows)('$name', ({ theme, systemDark, rgb }) => {
    const fill = titlebarFill(normalizeAppearance({ theme, transparency: 60 }), systemDark);
    expect([fill.red, fill.green, fill.blue]).toEqual(rgb.map((c) => c / 255));
    expect(fill.alpha).toBeCloseTo(0.4);
  });
});

describe('applyAppearance', () => {
  it('sets the theme attribute, the opacity and sends the fill', () => {
    const root = document.documentElement;
    applyAppearance(normalizeAppearance({ theme: 'dark', transparency: 0 }));
    expect(root.getAttribute('data-theme')).toBe('dark');
    expect(root.style.getPropertyValue('--bg-alpha')).toBe('1');
    expect(bridge.calls.at(-1)).toEqual({ command: 'set_titlebar_fill', args: { red: 28 / 255, green: 28 / 255, blue: 30 / 255, alpha: 1 } });

    dark = true;
    applyAppearance(normalizeAppearance({ theme: 'system', transparency: 60 }));
    expect(root.hasAttribute('data-theme')).toBe(false);
    expect(root.style.getPropertyValue('--bg-alpha')).toBe('0.4');
    expect(bridge.calls.at(-1)?.args).toMatchObject({ red: 28 / 255, alpha: 0.4 });
  });

  it('ignores a failing title-bar call', async () => {
    bridge.answers.set_titlebar_fill = () => Promise.reject('no window');
    expect(() => applyAppearance(normalizeAppearance({}))).not.toThrow();
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
});
