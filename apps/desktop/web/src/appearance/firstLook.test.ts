// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installMemoryStorage } from '../test/memoryStorage';

// The mail window's document runs this before its body is read, with no bridge yet.
describe('the first look', () => {
  beforeEach(() => {
    vi.resetModules();
    document.documentElement.removeAttribute('data-theme');
    document.documentElement.style.removeProperty('--bg-alpha');
  });

  it('puts the stored theme and opacity on the document', async () => {
    installMemoryStorage().setItem('quenrift.appearance', JSON.stringify({ theme: 'dark', transparency: 25 }));
    await import('./firstLook');
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(document.documentElement.style.getPropertyValue('--bg-alpha')).toBe('0.75');
  });

  it("leaves the desktop's theme to the style sheet when nothing is stored", async () => {
    installMemoryStorage();
    await import('./firstLook');
    expect(document.documentElement.hasAttribute('data-theme')).toBe(false);
    expect(document.documentElement.style.getPropertyValue('--bg-alpha')).toBe('0.4');
  });
});
