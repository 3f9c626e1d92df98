// Fitting the mail window to an opened message: wide enough for the rail, both columns and a readable
// reader, never wider than the work area, and kept inside it. The desktop measures in physical pixels;
// the rule works in logical ones.
import { windowMetrics, type Monitor, type Position, type Size } from '../bridge/desktop';

const RAIL = 72;
const READER = 720;
const MIN_HEIGHT = 640;
/** Growing by this little is not worth a jump of the window. */
const GROW_SLACK = 8;
/** Rounding leaves positions a pixel off; that is not worth a move. */
const MOVE_SLACK = 1;

export interface WindowState {
  maximized: boolean;
  fullscreen: boolean;
  scaleFactor: number;
  /** Physical pixels, as the desktop reports them. */
  innerSize: Size;
  outerSize: Size | null;
  outerPosition: Position | null;
  monitor: Monitor | null;
}

export interface FitPlan {
  /** Logical pixels. */
  size?: Size;
  position?: Position;
}

export function planWindowFit(folderWidth: number, listWidth: number, state: WindowState): FitPlan {
  if (state.maximized || state.fullscreen) return {};
  const scale = state.scaleFactor > 0 && Number.isFinite(state.scaleFactor) ? state.scaleFactor : 1;
  const logical = (value: number) => value / scale;
  const area = state.monitor?.workArea ?? null;

  let width = RAIL + folderWidth + listWidth + READER;
  if (area) width = Math.min(width, logical(area.size.width));
  const inner = { width: logical(state.innerSize.width), height: logical(state.innerSize.height) };
  const plan: FitPlan = {};
  if (width > inner.width + GROW_SLACK) {
    plan.size = { width: Math.round(width), height: Math.round(Math.max(inner.height, MIN_HEIGHT)) };
  }

  if (!area || !state.outerPosition) return plan;
  // The frame around the content stays as it is when the content grows.
  const outer = state.outerSize ?? state.innerSize;
  const outerWidth = logical(outer.width) + (plan.size ? plan.size.width - inner.width : 0);
  const outerHeight = logical(outer.height) + (plan.size ? plan.size.height - inner.height : 0);
  const clamp = (at: number, start: number, extent: number, span: number) => Math.max(start, Math.min(at, start + extent - span));
  const x = logical(state.outerPosition.x);
  const y = logical(state.outerPosition.y);
  const left = logical(area.position.x);
  const top = logical(area.position.y);
  const fitX = clamp(x, left, logical(area.size.width), outerWidth);
  const fitY = clamp(y, top, logical(area.size.height), outerHeight);
  if (Math.abs(fitX - x) > MOVE_SLACK || Math.abs(fitY - y) > MOVE_SLACK) {
    plan.position = { x: Math.round(fitX), y: Math.round(fitY) };
  }
  return plan;
}

async function readWindowState(): Promise<WindowState | null> {
  const [maximized, fullscreen, scaleFactor, innerSize, outerSize, outerPosition, monitor] = await Promise.all([
    windowMetrics.isMaximized(),
    windowMetrics.isFullscreen(),
    windowMetrics.scaleFactor(),
    windowMetrics.innerSize(),
    windowMetrics.outerSize(),
    windowMetrics.outerPosition(),
    windowMetrics.currentMonitor(),
  ]);
  if (!innerSize) return null;
  return {
    maximized: maximized === true,
    fullscreen: fullscreen === true,
    scaleFactor: scaleFactor ?? 1,
    innerSize,
    outerSize,
    outerPosition,
    monitor,
  };
}

/** Fits the calling window to the columns; every failure is ignored. */
export async function fitWindow(folderWidth: number, listWidth: number): Promise<void> {
  try {
    const state = await readWindowState();
    if (!state) return;
    const plan = planWindowFit(folderWidth, listWidth, state);
    if (plan.size) await windowMetrics.setSize(plan.size);
    if (plan.position) await windowMetrics.setPosition(plan.position);
  } catch {
    // the window stays as it is
  }
}

/**
 * One fit at a time: widths that change while a fit runs (a dragged splitter) are fitted once more
 * afterwards, with the latest widths only.
 */
export function windowFitter(): (folderWidth: number, listWidth: number) => void {
  let running = false;
  let next: [number, number] | null = null;
  const drain = async () => {
    running = true;
    while (next) {
      const [folder, list] = next;
      next = null;
      await fitWindow(folder, list);
    }
    running = false;
  };
  return (folderWidth, listWidth) => {
    next = [folderWidth, listWidth];
    if (!running) void drain();
  };
}
