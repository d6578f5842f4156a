// Projects of the current workspace: listing, opening, and the three writes.

import { isObject, service, type JsonObject } from "../service/api";
import { allAtOnce, mapInSteps, type Steps } from "../service/listingParse";
import { toProject, type Project } from "../service/records";
import { sessionToken } from "../service/sessionStore";
import { emptySelection } from "./folderSelection";
import { loadFolders } from "./folders";
import { getLibrary, setLibrary } from "./libraryStore";
import { loadListing } from "./listings";
import { orderInSteps } from "./projectOrder";
import { clearVideoSelection, loadVideos, resetVideos } from "./videos";
import { showToast } from "../common/toasts";

/** The project list inside an answer: `data.projects` when present, else `data` itself. */
function* projectsInSteps(answer: JsonObject): Steps<Project[] | null> {
  const data = answer.data;
  const list = isObject(data) && "projects" in data ? data.projects : data;
  return Array.isArray(list) ? yield* mapInSteps(list, toProject) : null;
}

export function projectsFromAnswer(answer: JsonObject): Project[] | null {
  return allAtOnce(projectsInSteps(answer));
}

let projectsRequest = 0;

export async function loadProjects(workspaceId: string): Promise<void> {
  const requestId = ++projectsRequest;
  const token = sessionToken();
  // A later load, or a sign-out, makes this listing stale: it stops at the next slice.
  const current = () => requestId === projectsRequest && sessionToken() === token;
  setLibrary({ projectsLoading: true, projects: [] });
  try {
    const list = await loadListing(
      "/api/projects",
      { workspaceId },
      function* (answer) {
        const projects = yield* projectsInSteps(answer);
        // The order the view shows first is made here too, in slices, rather than at its first draw.
        if (projects) yield* orderInSteps(projects, getLibrary().sortOrder);
        return projects;
      },
      current,
    );
    if (list && current()) setLibrary({ projects: list });
  } catch {
    console.error("Failed to fetch projects");
  } finally {
    if (requestId === projectsRequest) setLibrary({ projectsLoading: false });
  }
}

export function openProject(project: Project): void {
  setLibrary({
    currentProject: project,
    view: "project-detail",
    activeFolderId: null,
    expandedIds: new Set(),
    selection: emptySelection,
    folders: [],
  });
  resetVideos();
  clearVideoSelection();
  void loadFolders(project.id);
  void loadVideos(project.id, null);
}

export function showProjects(): void {
  setLibrary({ view: "projects", currentProject: null });
}

function fail(message: string | null): boolean {
  if (message === null) return true;
  showToast({ type: "error", message });
  return false;
}

/** Resolves true when the project was created (the dialog then closes and empties). */
export async function createProject(name: string): Promise<boolean> {
  const trimmed = name.trim();
  const workspaceId = getLibrary().currentWorkspaceId;
  if (!trimmed || !workspaceId) return false;
  const ok = fail(
    await service.write(
      "/api/projects",
      "POST",
      { name: trimmed, workspaceId },
      {
        status: (s) => `Failed to create project (${s})`,
        network: "Network error creating project",
      },
    ),
  );
  if (ok) void loadProjects(getLibrary().currentWorkspaceId);
  return ok;
}

export async function renameProject(project: Project, name: string): Promise<boolean> {
  const trimmed = name.trim();
  if (!trimmed) return false;
  const ok = fail(
    await service.write(
      `/api/projects/${encodeURIComponent(project.id)}`,
      "PATCH",
      { name: trimmed },
      {
        status: (s) => `Failed to rename project (${s})`,
        network: "Network error renaming project",
      },
    ),
  );
  if (!ok) return false;
  void loadProjects(project.workspaceId);
  const current = getLibrary().currentProject;
  if (current?.id === project.id) setLibrary({ currentProject: { ...current, name: trimmed } });
  return true;
}

export async function deleteProject(project: Project): Promise<boolean> {
  const ok = fail(
    await service.write(`/api/projects/${encodeURIComponent(project.id)}`, "DELETE", undefined, {
      status: (s) => `Failed to delete project (${s})`,
      network: "Network error deleting project",
    }),
  );
  if (!ok) return false;
  void loadProjects(project.workspaceId);
  if (getLibrary().currentProject?.id === project.id) showProjects();
  return true;
}
