// A window that is not on screen yet has no size: its page is drawn before it maps, and its width and height
// read 0 until then. The page lays its first view out for the screen's available size instead (the window is
// never larger), so the first picture shown has the layout of a full window, not the narrowest one.
export function laidOutSize(windowSize: number, screenSize: number): number {
  return windowSize > 0 ? windowSize : screenSize;
}
