// Files and folders dragged onto the window from the file manager. The shell takes the drop (the
// web view does not hand real paths to the page), keeps only local paths and tells the page where
// they landed. Dropped on a folder of the open project's tree they go into that folder, anywhere
// else on the open project into the folder shown; files are queued as "Upload Files" queues them,
// folders as "Upload Folder" does. While something is dragged over, `useDropTarget` says where it
// would go so that the window can show it.
import { create } from "zustand";
import { invoke } from "../bridge/bridge";
import { listenDesktop, type DropRefusalReason } from "../bridge/desktop";
import { showToast } from "../common/toasts";
import { indexFolders } from "../library/folderSelection";
import { getLibrary } from "../library/libraryStore";
import { batchTransfers } from "./batches";
import { currentUploadManager } from "./uploadStore";

export interface DropTarget {
  projectId: string;
  folderId: string | null;
  /** The folder's or project's name, as the window says it. */
  name: string;
  /** The element the drop would land on (a folder's row, or the project's view). */
  element: Element;
}

export const useDropTarget = create<{ target: DropTarget | null; refused: boolean }>(() => ({
  target: null,
  refused: false,
}));

const REFUSALS: Record<DropRefusalReason, string> = {
  link: "A web link cannot be uploaded. Drop files or folders from this computer.",
  remote: "Files of another computer cannot be uploaded from here. Copy them to this computer first.",
  text: "Text cannot be uploaded. Drop files or folders from this computer.",
  unsupported: "Only files and folders from this computer can be uploaded.",
};

/** Where a drop at (x, y) would go: a folder row of the tree, else the open project's folder; null outside a project. */
export function dropTargetAt(x: number, y: number, doc: Document = document): DropTarget | null {
  const { currentProject, view, folders, activeFolderId } = getLibrary();
  if (view !== "project-detail" || !currentProject) return null;
  const hit = doc.elementFromPoint(x, y);
  const row = hit?.closest<HTMLElement>("[data-folder-id]");
  const main = hit?.closest("main");
  if (!main) return null;
  const index = indexFolders(folders);
  if (row?.dataset.folderId) {
    const folder = index.get(row.dataset.folderId);
    if (folder) return { projectId: currentProject.id, folderId: folder.id, name: folder.name, element: row };
  }
  const shown = activeFolderId === null ? undefined : index.get(activeFolderId);
  return {
    projectId: currentProject.id,
    folderId: shown?.id ?? null,
    name: shown?.name ?? currentProject.name,
    element: main,
  };
}

/** Queues dropped paths into a target: files in one step, each folder as a folder upload. */
export async function uploadDropped(paths: readonly string[], target: Pick<DropTarget, "projectId" | "folderId">) {
  const manager = currentUploadManager();
  if (!manager) return;
  const files: string[] = [];
  const folders: string[] = [];
  for (const path of paths) {
    try {
      const info = await invoke("get_file_info", { path });
      (info.isDirectory ? folders : files).push(path);
    } catch (error) {
      showToast({ type: "error", message: `Cannot upload ${path}: ${String(error)}` });
    }
  }
  const { projectId, folderId } = target;
  if (files.length > 0) await manager.queueFiles(files, projectId, folderId);
  for (const folder of folders) batchTransfers.uploadFolderAt(folder, { projectId, folderId });
}

/** Follows the shell's drag and drop events while the main screen is up. */
export function followDrops(): () => void {
  const clear = () => useDropTarget.setState({ target: null, refused: false });
  const stops = [
    listenDesktop("drag-over", ({ x, y, files }) => {
      const target = files ? dropTargetAt(x, y) : null;
      const now = useDropTarget.getState();
      if (now.target?.element !== target?.element || now.target?.name !== target?.name || now.refused !== !files)
        useDropTarget.setState({ target, refused: !files });
    }),
    listenDesktop("drag-leave", clear),
    listenDesktop("files-dropped", ({ x, y, paths, skipped }) => {
      clear();
      const target = dropTargetAt(x, y);
      if (!target) {
        showToast({ type: "warning", message: "Open a project to upload into it, then drop the files there." });
        return;
      }
      if (skipped > 0)
        showToast({
          type: "warning",
          message: `${skipped} dropped ${skipped === 1 ? "item was" : "items were"} left out: only files and folders from this computer can be uploaded.`,
        });
      if (paths.length > 0) void uploadDropped(paths, target);
    }),
    listenDesktop("drop-refused", ({ reason }) => {
      clear();
      showToast({ type: "warning", message: REFUSALS[reason] ?? REFUSALS.unsupported });
    }),
  ];
  return () => {
    for (const stop of stops) stop();
    clear();
  };
}
