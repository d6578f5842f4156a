// The order of things when the interface starts: the notification list is followed from the
// first moment to the last, then preferences (nothing is stored before they are read) and the
// speed limits they set, then the stored transfer lists start coming back, then the session from
// the keyring, then — whenever a session begins — the profile, the workspaces and the projects of
// the remembered workspace.

import { isNativeShell } from "./bridge/bridge";
import { fetchProfile, onSignOut, restoreSession } from "./service/session";
import { useSessionStore } from "./service/sessionStore";
import { setLibrary, useLibrary } from "./library/libraryStore";
import { loadPreferences } from "./common/preferences";
import { startKeepingTransfers } from "./transfers/keepTransfers";
import { followSpeedLimits } from "./transfers/speedLimits";
import { followToasts } from "./common/toastList";
import { loadWorkspaces, resetLibrary, syncWorkspace } from "./library/workspaces";

let started = false;

export async function startApp(): Promise<void> {
  if (started) return;
  started = true;

  followToasts();
  const prefs = loadPreferences();
  setLibrary({ currentWorkspaceId: prefs.workspaceId });
  onSignOut(resetLibrary);
  // The limits reach the core before the first transfer can start.
  if (isNativeShell()) followSpeedLimits();
  startKeepingTransfers();

  useSessionStore.subscribe((state, prev) => {
    if (state.sessionToken && state.sessionToken !== prev.sessionToken) {
      void fetchProfile();
      void loadWorkspaces();
      syncWorkspace(null);
    }
  });
  useLibrary.subscribe((state, prev) => {
    if (state.currentWorkspaceId !== prev.currentWorkspaceId) syncWorkspace(prev.currentWorkspaceId);
  });

  if (isNativeShell()) await restoreSession();
  else useSessionStore.setState({ ready: true });
}
