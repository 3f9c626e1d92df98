// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, removeBridge, type FakeBridge } from '../test/fakeBridge';
import * as desktop from './desktop';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(removeBridge);

describe('desktop facilities', () => {
  const rows: { name: string; call: () => Promise<unknown>; facility: string; args: unknown }[] = [
    { name: 'notification', call: () => desktop.notify('New mail', 'Ann'), facility: 'notification.send', args: { title: 'New mail', body: 'Ann' } },
    { name: 'badge count', call: () => desktop.setBadgeCount(3), facility: 'window.setBadgeCount', args: { count: 3 } },
    { name: 'badge cleared', call: () => desktop.setBadgeCount(null), facility: 'window.setBadgeCount', args: { count: null } },
    { name: 'link', call: () => desktop.openUrl('https://example.org'), facility: 'opener.openUrl', args: { url: 'https://example.org' } },
    { name: 'close', call: () => desktop.closeWindow(), facility: 'window.close', args: {} },
    { name: 'resize', call: () => desktop.windowMetrics.setSize({ width: 800, height: 600 }), facility: 'window.setSize', args: { width: 800, height: 600 } },
  ];
  it.each(rows)('$name', async ({ call, facility, args }) => {
    await call();
    expect(bridge.facilities).toEqual([{ name: facility, args }]);
    expect(bridge.calls).toEqual([]);
  });

  it('notifications, the badge and links swallow failures; the updater reports them', async () => {
    for (const name of ['notification.send', 'window.setBadgeCount', 'opener.openUrl', 'updater.check']) {
      bridge.answers[name] = () => Promise.reject('Only web, e-mail and telephone links can be opened.');
    }
    await expect(desktop.notify('t', 'b')).resolves.toBeUndefined();
    await expect(desktop.setBadgeCount(1)).resolves.toBeUndefined();
    await expect(desktop.openUrl('javascript:alert(1)')).resolves.toBeUndefined();
    await expect(desktop.checkForUpdate()).rejects.toBe('Only web, e-mail and telephone links can be opened.');
  });

  it('a missing bridge is swallowed by the quiet facilities', async () => {
    removeBridge();
    await expect(desktop.openUrl('https://example.org')).resolves.toBeUndefined();
    await expect(desktop.appVersion()).rejects.toThrow(TypeError);
  });
});
