// @vitest-environment jsdom
import { act, useEffect, type ReactElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { SenderAvatar } from './SenderAvatar';

const ICON = 'https://icons.example/ann.png';

let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
  (globalThis as any).IS_REACT_ACT_ENVIRONMENT = true;
});

/** What a person sees: the picture once it is shown, else the initials. */
const shown = () => {
  const image = container.querySelector('img');
  return image && !image.hidden ? `img ${image.getAttribute('src')}` : `initials ${container.textContent}`;
};
const fail = () => act(() => container.querySelector('img')!.dispatchEvent(new Event('error')));
const load = () => act(() => container.querySelector('img')!.dispatchEvent(new Event('load')));

/** Calls `onRan` from its effect: once it has, the effects of the render it came with have run. */
function EffectsRan({ onRan }: { onRan: () => void }) {
  useEffect(onRan);
  return null;
}
/** Renders outside act, as the page does; settles when the render's effects have run. */
const renderedWithEffects = (element: ReactElement) =>
  new Promise<void>((resolve) => root.render(<>{element}<EffectsRan onRan={resolve} /></>));

describe('SenderAvatar', () => {
  it('keeps the initials when the picture fails before the first render settles', async () => {
    // As in the page: rendered outside act, the picture fails as soon as it is in the document, before
    // React has run the effects of the render that put it there.
    (globalThis as any).IS_REACT_ACT_ENVIRONMENT = false;
    const failed = new Promise<void>((resolve) => {
      const observer = new MutationObserver(() => {
        const image = container.querySelector('img');
        if (!image) return;
        observer.disconnect();
        image.dispatchEvent(new Event('error'));
        resolve();
      });
      observer.observe(container, { childList: true, subtree: true });
    });
    const avatar = <SenderAvatar name="Ann Smith" address="ann@example.com" iconUrl={ICON} />;
    await renderedWithEffects(avatar);
    await failed;
    // A later render takes every update that was still waiting (one a first effect made included), and its
    // own effects run after it is on the page.
    await renderedWithEffects(avatar);
    expect(shown()).toBe('initials AS');
  });

  it('tries a new picture address, and not again one that failed', async () => {
    const show = (iconUrl: string | null, address = 'ann@example.com') =>
      act(() => root.render(<SenderAvatar name="Ann Smith" address={address} iconUrl={iconUrl} />));
    await show(ICON);
    await load();
    expect(shown()).toBe(`img ${ICON}`);
    await show('https://icons.example/broken.png');
    await fail();
    expect(shown()).toBe('initials AS');
    await show('https://icons.example/broken.png', 'ann.smith@example.com');
    expect(container.querySelector('img')).toBeNull();
    await show('https://icons.example/other.png');
    await load();
    expect(shown()).toBe('img https://icons.example/other.png');
    await show(null);
    expect(shown()).toBe('initials AS');
  });

  it('shows the initials, not an empty or broken picture, until the picture has loaded', async () => {
    await act(() => root.render(<SenderAvatar name="Ann Smith" address="ann@example.com" iconUrl={ICON} />));
    // The picture is asked for at once, out of sight.
    expect(container.querySelector('img')?.getAttribute('src')).toBe(ICON);
    expect(shown()).toBe('initials AS');
    await load();
    expect(shown()).toBe(`img ${ICON}`);
    expect(container.textContent).toBe('');
  });
});
