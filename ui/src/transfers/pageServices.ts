// What every transfer piece asks of the page, as one set: the core's commands, the service's
// address and the signed-in session, `fetch`, the clock and chance. The pieces take them as
// collaborators (`TransferServices`), so that tests hand in fakes; `pageServices` is the page's
// real set, and `openFolder` where the library stands.
import { invoke, isNativeShell } from "../bridge/bridge";
import { getLibrary } from "../library/libraryStore";
import { apiUrl } from "../service/config";
import { sessionToken } from "../service/sessionStore";
import { systemClock, type Clock } from "./clock";
import type { Invoke } from "./downloadService";

export interface TransferServices {
  invoke: Invoke;
  isNativeShell: () => boolean;
  fetch: typeof fetch;
  apiUrl: () => string;
  sessionToken: () => string;
  clock: Clock;
  random: () => number;
}

export function pageServices(): TransferServices {
  return {
    invoke,
    isNativeShell,
    fetch: (input, init) => fetch(input, init),
    apiUrl,
    sessionToken,
    clock: systemClock,
    random: Math.random,
  };
}

/** The open project and folder. */
export function openFolder(): { projectId: string | null; folderId: string | null } {
  const { currentProject, activeFolderId } = getLibrary();
  return { projectId: currentProject?.id ?? null, folderId: activeFolderId };
}
