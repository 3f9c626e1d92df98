import { onTestFinished } from 'vitest';

type Sizes = Partial<Record<'innerWidth' | 'innerHeight' | 'availWidth' | 'availHeight', number>>;

/** Gives the window (innerWidth, innerHeight) and its screen (availWidth, availHeight) these sizes until the test ends. */
export function setSizes(sizes: Sizes): void {
  for (const [name, value] of Object.entries(sizes)) {
    const target: object = name.startsWith('avail') ? window.screen : window;
    const saved = Object.getOwnPropertyDescriptor(target, name);
    Object.defineProperty(target, name, { value, configurable: true, writable: true });
    onTestFinished(() => {
      if (saved) Object.defineProperty(target, name, saved);
      else delete (target as Record<string, unknown>)[name];
    });
  }
}
