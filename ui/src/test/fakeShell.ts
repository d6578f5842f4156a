// A stand-in for the desktop shell's injected bridge, for tests: records calls, answers them from
// a handler table, and lets a test emit events.
import { vi } from "vitest";
import type { ShellBridge, ShellConfig } from "../bridge/bridge";

export type Handler = (args: Record<string, unknown> | undefined) => unknown;

export interface FakeShell {
  bridge: ShellBridge;
  calls: { cmd: string; args: Record<string, unknown> | undefined }[];
  handlers: Record<string, Handler>;
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
}

export const testConfig: ShellConfig = {
  apiOrigin: "https://api.example.test",
  webName: "Example",
  appId: "com.vantri.desktop",
  productName: "Vantri",
  version: "1.0.3",
};

export function installFakeShell(handlers: Record<string, Handler> = {}, config: Partial<ShellConfig> = {}): FakeShell {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const fake: FakeShell = {
    calls: [],
    handlers,
    bridge: {
      config: { ...testConfig, ...config },
      invoke: vi.fn(async (cmd: string, args?: object) => {
        fake.calls.push({ cmd, args: args as Record<string, unknown> | undefined });
        const handler = fake.handlers[cmd];
        if (!handler) throw `Unknown command: ${cmd}`;
        return handler(args as Record<string, unknown> | undefined);
      }),
      invokeJson: (cmd: string, argsText: string) => fake.bridge.invoke(cmd, JSON.parse(argsText) as object),
      listen: (event, handler) => {
        const set = listeners.get(event) ?? new Set();
        listeners.set(event, set);
        set.add(handler);
        return () => set.delete(handler);
      },
    },
    emit(event, payload) {
      for (const handler of listeners.get(event) ?? []) handler(payload);
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
  };
  window.__VANTRI__ = fake.bridge;
  return fake;
}

export function removeFakeShell(): void {
  delete window.__VANTRI__;
}

/** A keyring held in memory behind the three session-token commands. */
export function keyringHandlers(initial: string | null = null): {
  handlers: Record<string, Handler>;
  stored: () => string | null;
} {
  let value = initial;
  return {
    stored: () => value,
    handlers: {
      load_session_token: () => value,
      store_session_token: (args) => {
        value = String(args?.token);
        return null;
      },
      clear_session_token: () => {
        value = null;
        return null;
      },
    },
  };
}
