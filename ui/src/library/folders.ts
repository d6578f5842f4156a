// The open project's folder tree: loading, activating and selecting folders, creating and
// deleting them.

import { service } from "../service/api";
import { mapInSteps } from "../service/listingParse";
import { toFolder, type Folder } from "../service/records";
import {
  clickFolder as applyClick,
  dragEnd,
  dragEnter,
  dragStart,
  visibleOrder,
  type ClickModifiers,
} from "./folderSelection";
import { getLibrary, setLibrary } from "./libraryStore";
import { loadListing } from "./listings";
import { clearVideoSelection, loadVideos } from "./videos";
import { showToast } from "../common/toasts";

let foldersRequest = 0;

export async function loadFolders(projectId: string): Promise<void> {
  const requestId = ++foldersRequest;
  // A listing for a project that is no longer open, or one a later load replaces, is dropped
  // (and stops being read at the next slice).
  const current = () => requestId === foldersRequest && getLibrary().currentProject?.id === projectId;
  setLibrary({ foldersLoading: true });
  let tree: Folder[] | null = [];
  try {
    tree = await loadListing(
      `/api/projects/${encodeURIComponent(projectId)}/folders`,
      undefined,
      function* (answer) {
        return Array.isArray(answer.data) ? yield* mapInSteps(answer.data, toFolder, 16) : [];
      },
      current,
    );
  } catch {
    console.error("Failed to fetch folders");
  }
  if (tree === null || !current()) return;
  setLibrary({ folders: tree, foldersLoading: false });
}

function loadVideosOf(folderId: string | null): void {
  const project = getLibrary().currentProject;
  if (!project) return;
  clearVideoSelection();
  void loadVideos(project.id, folderId);
}

/** "All Files" (null) or Enter/Space on a folder row. */
export function activateFolder(folderId: string | null): void {
  const { selection } = getLibrary();
  setLibrary({ activeFolderId: folderId, selection: { ...selection, selectedIds: new Set(), anchorId: null } });
  loadVideosOf(folderId);
}

export function pressFolder(id: string, mods: ClickModifiers): void {
  const { selection, folders, expandedIds } = getLibrary();
  const outcome = applyClick(selection, id, mods, visibleOrder(folders, expandedIds));
  setLibrary({ selection: outcome.selection });
  if (outcome.activate !== null) {
    setLibrary({ activeFolderId: outcome.activate });
    loadVideosOf(outcome.activate);
  }
}

export function toggleExpanded(id: string): void {
  const next = new Set(getLibrary().expandedIds);
  if (next.has(id)) next.delete(id);
  else next.add(id);
  setLibrary({ expandedIds: next });
}

export function beginFolderDrag(id: string): void {
  setLibrary({ selection: dragStart(getLibrary().selection, id) });
}

export function dragOverFolder(id: string): void {
  const { selection, folders, expandedIds } = getLibrary();
  const next = dragEnter(selection, id, visibleOrder(folders, expandedIds));
  if (next !== selection) setLibrary({ selection: next });
}

export function endFolderDrag(): void {
  const { selection } = getLibrary();
  const next = dragEnd(selection);
  if (next !== selection) setLibrary({ selection: next });
}

export function clearFolderSelection(): void {
  const { selection } = getLibrary();
  if (selection.selectedIds.size === 0 && selection.anchorId === null) return;
  setLibrary({ selection: { ...selection, selectedIds: new Set(), anchorId: null } });
}

export async function createFolder(name: string): Promise<boolean> {
  const trimmed = name.trim();
  const { currentProject, activeFolderId } = getLibrary();
  if (!trimmed || !currentProject) return false;
  const message = await service.write(
    `/api/projects/${encodeURIComponent(currentProject.id)}/folders`,
    "POST",
    { name: trimmed, parentId: activeFolderId },
    { status: (s) => `Failed to create folder (${s})`, network: "Network error creating folder" },
  );
  if (message !== null) {
    showToast({ type: "error", message });
    return false;
  }
  void loadFolders(currentProject.id);
  return true;
}

/** Deletes one after another; failures are collected by name and reported together. */
export async function deleteFolders(folders: readonly Folder[]): Promise<void> {
  const failed: string[] = [];
  for (const folder of folders) {
    try {
      const response = await service.request(`/api/folders/${encodeURIComponent(folder.id)}`, { method: "DELETE" });
      if (!response.ok) failed.push(folder.name);
    } catch {
      failed.push(folder.name);
    }
  }
  setLibrary({ selection: { ...getLibrary().selection, selectedIds: new Set(), anchorId: null } });
  const project = getLibrary().currentProject;
  if (project) {
    void loadFolders(project.id);
    void loadVideos(project.id, getLibrary().activeFolderId);
  }
  if (failed.length > 0) showToast({ type: "error", message: `Failed to delete: ${failed.join(", ")}` });
}
