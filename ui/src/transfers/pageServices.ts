// The page's real set of transfer services (`TransferServices`), and `openFolder`: where the
// library stands.
import { invoke, isNativeShell } from "../bridge/bridge";
import { getLibrary } from "../library/libraryStore";
import { apiUrl } from "../service/config";
import { sessionToken } from "../service/sessionStore";
import { systemClock } from "../engine/clock";
import type { TransferServices } from "../engine/services";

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
