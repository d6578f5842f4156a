// What every transfer piece asks of the page, as one set: the core's commands, the service's
// address and the signed-in session, `fetch`, the clock and chance. The pieces take them as
// collaborators, so that tests hand in fakes; the page's real set is made by `pageServices`.
import type { invoke as bridgeInvoke } from "../bridge/bridge";
import type { Clock } from "./clock";

/** The core's commands, typed per command. */
export type Invoke = typeof bridgeInvoke;

export interface TransferServices {
  invoke: Invoke;
  isNativeShell: () => boolean;
  fetch: typeof fetch;
  apiUrl: () => string;
  sessionToken: () => string;
  clock: Clock;
  random: () => number;
}
