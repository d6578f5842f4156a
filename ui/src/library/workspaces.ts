// Workspaces: the listing, choosing the current one, and keeping it across runs.

import { HttpError, service } from "../service/api";
import { toWorkspace } from "../service/records";
import { signOut } from "../service/session";
import { sessionToken } from "../service/sessionStore";
import { getLibrary, initialLibraryState, setLibrary } from "./libraryStore";
import { KEYS } from "../common/preferences";
import { loadProjects } from "./projects";

export async function loadWorkspaces(): Promise<void> {
  const token = sessionToken();
  try {
    const answer = await service.getJson("/api/workspaces");
    if (sessionToken() !== token) return;
    const list = Array.isArray(answer.data) ? answer.data.map(toWorkspace) : [];
    const stored = getLibrary().currentWorkspaceId;
    const current = list.some((w) => w.id === stored) ? stored : (list[0]?.id ?? "");
    setLibrary({ workspaces: list, workspacesLoaded: true, currentWorkspaceId: current || stored });
  } catch (error) {
    if (sessionToken() !== token) return;
    if (error instanceof HttpError && error.status === 401) {
      signOut();
      return;
    }
    console.error("Failed to fetch workspaces");
  }
}

/** The account menu's choice: back to the projects view of that workspace. */
export function chooseWorkspace(id: string): void {
  setLibrary({
    currentWorkspaceId: id,
    view: "projects",
    currentProject: null,
    projectSearch: "",
  });
}

/**
 * Keeps the current workspace stored and its projects loaded: whenever the id is set while a
 * session exists (also at start, before the listing has answered).
 */
export function syncWorkspace(previousId: string | null): void {
  const id = getLibrary().currentWorkspaceId;
  if (!id || !sessionToken() || id === previousId) return;
  window.localStorage.setItem(KEYS.workspaceId, id);
  void loadProjects(id);
}

export function resetLibrary(): void {
  window.localStorage.removeItem(KEYS.workspaceId);
  const { viewMode, sortOrder, filterBarOpen, projectFilter, sidebarWidth } = getLibrary();
  // View controls survive a sign-out within the run; the data and the navigation do not.
  setLibrary({ ...initialLibraryState, viewMode, sortOrder, filterBarOpen, projectFilter, sidebarWidth });
}
