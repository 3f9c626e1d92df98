// A scripted stand-in for the shell's bridge: records every call, answers from a table.
import type { QuenriftIpc } from '../bridge/ipc';

export interface FakeBridge extends QuenriftIpc {
  calls: { command: string; args: unknown }[];
  /** Desktop facility calls, answered from `answers` by the facility's name. */
  facilities: { name: string; args: unknown }[];
  emitted: { event: string; payload: unknown }[];
  answers: Record<string, (args: any) => unknown>;
  deliver(event: string, payload: unknown): void;
}

export function installFakeBridge(): FakeBridge {
  const handlers = new Map<string, Set<(payload: unknown) => void>>();
  const bridge: FakeBridge = {
    calls: [],
    facilities: [],
    emitted: [],
    answers: {},
    async invoke(command, args) {
      bridge.calls.push({ command, args });
      const answer = bridge.answers[command];
      if (!answer) return null;
      return answer(args);
    },
    async facility(name, args) {
      bridge.facilities.push({ name, args });
      const answer = bridge.answers[name];
      if (!answer) return null;
      return answer(args);
    },
    listen(event, handler) {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event)!.add(handler);
      return () => handlers.get(event)!.delete(handler);
    },
    async emit(event, payload) {
      bridge.emitted.push({ event, payload });
      bridge.deliver(event, payload);
    },
    deliver(event, payload) {
      for (const handler of handlers.get(event) ?? []) handler(payload);
    },
  };
  (globalThis as any).window ??= globalThis;
  window.__QUENRIFT_IPC__ = bridge;
  return bridge;
}

export function removeBridge(): void {
  if (typeof window !== 'undefined') delete window.__QUENRIFT_IPC__;
}
