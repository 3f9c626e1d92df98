// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import type { Monitor } from '../bridge/desktop';
import { installFakeBridge, removeBridge } from '../test/fakeBridge';
import { fitWindow, planWindowFit, type FitPlan, type WindowState } from './windowFit';

const area = (x: number, y: number, width: number, height: number, scaleFactor = 1): Monitor => ({
  workArea: { position: { x, y }, size: { width, height } },
  scaleFactor,
});

// A 1440 x 900 work area; a 900 x 700 window with a 37 px title bar, well inside it.
const base: WindowState = {
  maximized: false,
  fullscreen: false,
  scaleFactor: 1,
  innerSize: { width: 900, height: 700 },
  outerSize: { width: 900, height: 737 },
  outerPosition: { x: 100, y: 50 },
  monitor: area(0, 0, 1440, 900),
};

describe('planWindowFit', () => {
  const rows: { name: string; widths?: [number, number]; state: Partial<WindowState>; plan: FitPlan }[] = [
    { name: 'a narrow window grows to rail + columns + reader', state: {}, plan: { size: { width: 1340, height: 700 } } },
    { name: 'not more than 8 px short: no growth', state: { innerSize: { width: 1335, height: 700 } }, plan: {} },
    { name: 'exactly 8 px short: no growth', state: { innerSize: { width: 1332, height: 700 } }, plan: {} },
    { name: 'a wider window never shrinks', state: { innerSize: { width: 1400, height: 700 } }, plan: {} },
    { name: 'a short window also reaches 640 px', state: { innerSize: { width: 900, height: 500 }, outerSize: { width: 900, height: 537 } }, plan: { size: { width: 1340, height: 640 } } },
    { name: 'maximised: untouched', state: { maximized: true, outerPosition: { x: 900, y: 50 } }, plan: {} },
    { name: 'full screen: untouched', state: { fullscreen: true }, plan: {} },
    {
      name: 'wide columns are capped by the work area',
      widths: [250, 600],
      state: { outerPosition: { x: 0, y: 0 } },
      plan: { size: { width: 1440, height: 700 } },
    },
    {
      name: 'scale factor 2: physical pixels become logical ones',
      state: {
        scaleFactor: 2,
        innerSize: { width: 1800, height: 1400 },
        outerSize: { width: 1800, height: 1474 },
        outerPosition: { x: 200, y: 100 },
        monitor: area(0, 0, 2880, 1800, 2),
      },
      plan: { size: { width: 1340, height: 700 } },
    },
    {
      name: 'work area unknown: no cap and no move',
      widths: [250, 600],
      state: { monitor: null, outerPosition: { x: 1200, y: 50 } },
      plan: { size: { width: 1642, height: 700 } },
    },
    { name: 'position unknown: no move', state: { outerPosition: null }, plan: { size: { width: 1340, height: 700 } } },
    {
      name: 'grown past the right edge: moved left by the growth',
      state: { outerPosition: { x: 300, y: 50 } },
      plan: { size: { width: 1340, height: 700 }, position: { x: 100, y: 50 } },
    },
    {
      name: 'below the bottom edge: moved up by the outer height',
      state: { innerSize: { width: 1400, height: 700 }, outerSize: { width: 1400, height: 737 }, outerPosition: { x: 20, y: 400 } },
      plan: { position: { x: 20, y: 163 } },
    },
    {
      name: 'left of a work area that starts right of a panel: moved into it',
      state: { innerSize: { width: 1340, height: 700 }, outerSize: { width: 1340, height: 737 }, outerPosition: { x: -40, y: 30 }, monitor: area(60, 32, 1380, 868) },
      plan: { position: { x: 60, y: 32 } },
    },
    {
      name: 'wider than the work area: never left of its left edge',
      state: { innerSize: { width: 1500, height: 700 }, outerSize: { width: 1510, height: 737 }, outerPosition: { x: 300, y: 0 }, monitor: area(100, 0, 1300, 900) },
      plan: { position: { x: 100, y: 0 } },
    },
    {
      name: 'one pixel off: not moved',
      state: { innerSize: { width: 1400, height: 700 }, outerSize: { width: 1400, height: 737 }, outerPosition: { x: 41, y: 164 } },
      plan: {},
    },
    {
      name: 'two pixels off: moved',
      state: { innerSize: { width: 1400, height: 700 }, outerSize: { width: 1400, height: 737 }, outerPosition: { x: 42, y: 50 } },
      plan: { position: { x: 40, y: 50 } },
    },
  ];
  it.each(rows)('$name', ({ widths = [208, 340], state, plan }) => {
    const got = planWindowFit(widths[0], widths[1], { ...base, ...state });
    expect(got).toEqual(plan);
  });
});

describe('fitWindow', () => {
  afterEach(removeBridge);

  const metrics = (bridge: ReturnType<typeof installFakeBridge>, state: WindowState) => {
    bridge.answers['window.isMaximized'] = () => state.maximized;
    bridge.answers['window.isFullscreen'] = () => state.fullscreen;
    bridge.answers['window.scaleFactor'] = () => state.scaleFactor;
    bridge.answers['window.innerSize'] = () => state.innerSize;
    bridge.answers['window.outerSize'] = () => state.outerSize;
    bridge.answers['window.outerPosition'] = () => state.outerPosition;
    bridge.answers['window.currentMonitor'] = () => state.monitor;
  };
  const requests = (bridge: ReturnType<typeof installFakeBridge>) =>
    bridge.facilities.filter((call) => call.name === 'window.setSize' || call.name === 'window.setPosition');

  it('resizes, then moves the window into the work area', async () => {
    const bridge = installFakeBridge();
    metrics(bridge, { ...base, outerPosition: { x: 300, y: 50 } });
    await fitWindow(208, 340);
    expect(requests(bridge)).toEqual([
      { name: 'window.setSize', args: { width: 1340, height: 700 } },
      { name: 'window.setPosition', args: { x: 100, y: 50 } },
    ]);
  });

  it('a desktop that cannot tell the inner size is left alone', async () => {
    const bridge = installFakeBridge();
    metrics(bridge, base);
    bridge.answers['window.innerSize'] = () => null;
    await fitWindow(208, 340);
    expect(requests(bridge)).toEqual([]);
  });

  it('failures are swallowed: a failing query, a refused resize, no bridge at all', async () => {
    const bridge = installFakeBridge();
    metrics(bridge, { ...base, outerPosition: { x: 300, y: 50 } });
    bridge.answers['window.currentMonitor'] = () => Promise.reject('The monitor is gone.');
    await expect(fitWindow(208, 340)).resolves.toBeUndefined();
    expect(requests(bridge)).toEqual([]);

    bridge.answers['window.currentMonitor'] = () => base.monitor;
    bridge.answers['window.setSize'] = () => Promise.reject('No window is labelled `main`.');
    await expect(fitWindow(208, 340)).resolves.toBeUndefined();
    expect(requests(bridge).map((call) => call.name)).toEqual(['window.setSize']);

    removeBridge();
    await expect(fitWindow(208, 340)).resolves.toBeUndefined();
  });
});
