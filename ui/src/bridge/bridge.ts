// The page's side of the command bridge. The desktop shell injects `window.__VANTRI__` into its
// own top-frame page before any script runs; everything here is a typed view of that object.
// Outside the shell (a plain browser) the object is absent and `isNativeShell()` is false.

import type { CommandArgs, CommandName, CommandResult, EventMap, EventName } from "./commands";

export interface ShellConfig {
  apiOrigin: string;
  webName: string;
  appId: string;
  productName: string;
  version: string;
  /** How links of the B2 storage service are recognised (absent in an older shell). */
  b2HostSuffix?: string;
  b2EndpointLabel?: string;
}

export interface ShellBridge {
  invoke(cmd: string, args?: object): Promise<unknown>;
  /** As `invoke`, with the arguments given as JSON text. */
  invokeJson(cmd: string, argsText: string): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  config: ShellConfig;
}

declare global {
  interface Window {
    __VANTRI__?: ShellBridge;
  }
}

function shell(): ShellBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__VANTRI__;
}

/** True when the page runs inside the desktop shell. */
export function isNativeShell(): boolean {
  return shell() !== undefined;
}

/** The deployment settings the shell hands to the page, or none outside the shell. */
export function shellConfig(): ShellConfig | undefined {
  return shell()?.config;
}

/**
 * Calls a command or platform operation. Resolves with its JSON result; rejects with the
 * error text as a plain string (also outside the shell, and when the shell throws).
 */
export async function invoke<C extends CommandName>(
  cmd: C,
  ...args: CommandArgs<C> extends undefined ? [] : [CommandArgs<C>]
): Promise<CommandResult<C>> {
  const bridge = shell();
  if (!bridge) throw "The desktop bridge is not available";
  try {
    const payload = args[0] as object | undefined;
    const result = payload === undefined ? await bridge.invoke(cmd) : await bridge.invoke(cmd, payload);
    return result as CommandResult<C>;
  } catch (error) {
    throw errorText(error);
  }
}

/**
 * As `invoke`, with the arguments already serialised: `argsText` must be the JSON text of the
 * command's arguments (a caller that keeps the text of a long document between calls).
 */
export async function invokeJson<C extends CommandName>(cmd: C, argsText: string): Promise<CommandResult<C>> {
  const bridge = shell();
  if (!bridge) throw "The desktop bridge is not available";
  try {
    return (await bridge.invokeJson(cmd, argsText)) as CommandResult<C>;
  } catch (error) {
    throw errorText(error);
  }
}

/** Subscribes to a shell event; returns the function that ends the subscription. */
export function listen<E extends EventName>(event: E, handler: (payload: EventMap[E]) => void): () => void {
  const bridge = shell();
  if (!bridge) return () => {};
  let active = true;
  const unlisten = bridge.listen(event, (payload) => {
    if (active) handler(payload as EventMap[E]);
  });
  return () => {
    if (!active) return;
    active = false;
    unlisten();
  };
}

/** The text of whatever a rejected call produced; the shell promises a string. */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
