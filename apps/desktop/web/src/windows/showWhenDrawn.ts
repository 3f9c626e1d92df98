// A new window stays off screen until its page has drawn its first view, so that it never maps empty: the
// page says when, and the shell shows the window anyway after a limit.
import { useLayoutEffect, useRef } from 'react';
import { firstViewDrawn } from '../bridge/desktop';

/** Has this page's window shown the first time `drawn` is true, once that render is in the document. */
export function useShowWhenDrawn(drawn: boolean): void {
  const shown = useRef(false);
  useLayoutEffect(() => {
    if (!drawn || shown.current) return;
    shown.current = true;
    void firstViewDrawn();
    // The first view is laid out now, while the window is being mapped, rather than after it is on screen.
    document.documentElement.getBoundingClientRect();
  }, [drawn]);
}
