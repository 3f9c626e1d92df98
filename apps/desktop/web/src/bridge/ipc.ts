// The one place that touches the shell's script bridge. Window modules call the typed commands of
// commands.ts and the event helpers below; none of them sees the transport.

export interface QuenriftIpc {
  invoke(command: string, args?: object): Promise<unknown>;
  facility(name: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): (() => void) | Promise<() => void>;
  emit(event: string, payload?: unknown): Promise<void>;
}

declare global {
  interface Window {
    __QUENRIFT_IPC__?: QuenriftIpc;
    __QUENRIFT_WINDOW__?: string;
    __QUENRIFT_SETTINGS__?: unknown;
    __QUENRIFT_SETUP__?: unknown;
    __QUENRIFT_COMPOSE__?: unknown;
  }
}

// Engines word a missing property differently; the page words it the same everywhere, so that
// errorText can recognise a page running without the desktop shell.
export const NO_BRIDGE_TEXT = "Cannot read properties of undefined (reading 'invoke')";

function bridge(): QuenriftIpc {
  const ipc = typeof window === 'undefined' ? undefined : window.__QUENRIFT_IPC__;
  if (!ipc) throw new TypeError(NO_BRIDGE_TEXT);
  return ipc;
}

export function hasBridge(): boolean {
  return typeof window !== 'undefined' && window.__QUENRIFT_IPC__ !== undefined;
}

/** Calls a native command; rejects with the command's error string (or the no-bridge TypeError). */
export async function invoke<T>(command: string, args: object = {}): Promise<T> {
  return (await bridge().invoke(command, args)) as T;
}

/** Asks the desktop for one of its facilities by name; rejects like `invoke`. */
export async function facility<T>(name: string, args: object = {}): Promise<T> {
  return (await bridge().facility(name, args)) as T;
}

/**
 * Subscribes to an event and returns the function that ends the subscription. Failures are
 * ignored. When the subscription is confirmed only after the caller already ended it (a component
 * that unmounted quickly), it is dropped at once.
 */
export function listen<T>(event: string, handler: (payload: T) => void): () => void {
  let ended = false;
  let unlisten: (() => void) | undefined;
  const drop = (fn: () => void) => {
    try {
      fn();
    } catch {
      // ending a subscription never surfaces an error
    }
  };
  try {
    const answer = bridge().listen(event, (payload) => {
      if (!ended) handler(payload as T);
    });
    Promise.resolve(answer).then(
      (fn) => {
        if (typeof fn !== 'function') return;
        if (ended) drop(fn);
        else unlisten = fn;
      },
      () => undefined,
    );
  } catch {
    // listening without a bridge does nothing
  }
  return () => {
    ended = true;
    if (unlisten) drop(unlisten);
    unlisten = undefined;
  };
}

/** Sends an event to every window (the sender included). Resolves false when the send failed. */
export async function emit(event: string, payload?: unknown): Promise<boolean> {
  try {
    await bridge().emit(event, payload);
    return true;
  } catch {
    return false;
  }
}

export function windowLabel(): string | undefined {
  return typeof window === 'undefined' ? undefined : window.__QUENRIFT_WINDOW__;
}
