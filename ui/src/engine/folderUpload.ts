// "Upload Folder": a local folder chosen with the native chooser becomes upload items. Its
// subfolders are made at the service first (one at a time, under the open folder or the project's
// top level; the chosen folder itself is not made), the project's folder tree is loaded again,
// and every file the core lists below the chosen folder is queued into the folder it belongs to.
//
// Folder names are the user's own and go to the service as they are. A listing entry whose path
// does not lie inside the chosen folder is never queued. Folders of tens of thousands of files
// are usual (camera cards, archive trees), so the items are made in slices with the page drawn
// between them and reach the upload list in one step.

import type { DirEntry } from "../bridge/commands";
import { createServiceClient, isObject, readJsonOrEmpty } from "../service/api";
import { isInsideRoot, lastSegment } from "./downloadPaths";
import type { TransferServices } from "./services";
import { eachInSlices, nextTask, slices } from "./slices";
import { chooseChunkSize, chunkCount, newUploadId, type UploadItem } from "./uploadItem";
import type { UploadManager } from "./uploadManager";

const LOG = "[FolderUpload]";
/** Work between two chances for the page to draw. */
const SLICE_MS = 30;
/** The user-timing entry of the step that hands a folder's items to the upload list. */
export const QUEUE_MEASURE = "vantri:folder-upload-queue";

export interface FolderUploadDeps extends TransferServices {
  /** The open project and folder. */
  target: () => { projectId: string | null; folderId: string | null };
  uploads: () => Pick<UploadManager, "addItems" | "store"> | null;
  /** Loads the project's folder tree again. */
  reloadFolders: (projectId: string) => void;
  /** Resolves once the page had a chance to draw. */
  yieldToPage?: () => Promise<void>;
  /** Told what a folder upload queued: the folder's name and its items' ids. */
  onBatchQueued?: (batch: { title: string; ids: string[] }) => void;
  log?: (...args: unknown[]) => void;
}

export interface FolderUpload {
  /** "Upload Folder": the chooser, then the chosen folder into the open project and folder. */
  uploadFolder(): Promise<void>;
  /** A folder given by its path (dropped on the window) into a project and one of its folders. */
  uploadFolderAt(chosen: string, target: { projectId: string; folderId: string | null }): Promise<void>;
}

/** A listing path with "/" separators. */
export const slashed = (path: string): string => path.replace(/\\/g, "/");

/** The segments of a relative folder path (split at "/" or "\", empty ones dropped). */
export const segmentsOf = (path: string): string[] => path.split(/[/\\]/).filter((s) => s !== "");

/** True when an entry names a file below the chosen folder, without "." or ".." steps. */
export function liesInside(chosen: string, entry: DirEntry): boolean {
  if (typeof entry.path !== "string" || typeof entry.parentPath !== "string") return false;
  if (!isInsideRoot(chosen, slashed(entry.path))) return false;
  return !segmentsOf(entry.parentPath).some((s) => s === "." || s === "..");
}

export function createFolderUpload(deps: FolderUploadDeps): FolderUpload {
  const log = deps.log ?? ((...args: unknown[]) => console.log(...args));
  const client = createServiceClient(deps);
  const yieldToPage = deps.yieldToPage ?? nextTask;

  /**
   * Runs `each` over the list in slices of about `SLICE_MS`, the page drawing between them.
   * The clock is read every 256 entries only.
   */
  function sliced<T>(list: readonly T[], each: (entry: T) => void): Promise<void> {
    return eachInSlices(list, slices(deps.clock, SLICE_MS, yieldToPage), each);
  }

  /** Makes one service folder; its id, or null when the service did not make it. */
  async function makeFolder(projectId: string, name: string, parentId: string | null): Promise<string | null> {
    try {
      const response = await client.request(`/api/projects/${encodeURIComponent(projectId)}/folders`, {
        method: "POST",
        body: { name, parentId },
      });
      const body = await readJsonOrEmpty(response);
      const data = body.data;
      const id = isObject(data) && data.id !== undefined ? data.id : body.id;
      const text = typeof id === "string" ? id : typeof id === "number" ? String(id) : "";
      if (!response.ok || text === "") {
        log(LOG, `could not make folder ${name} (${response.status})`);
        return null;
      }
      return text;
    } catch (error) {
      log(LOG, `could not make folder ${name}`, error);
      return null;
    }
  }

  /**
   * Makes the service folders for the subfolder paths, one at a time, in order. The map gives
   * for each path the folder its files go to: the folder made for it, or, when making it failed,
   * the nearest folder above it that exists (the open folder, or null for the project's top).
   * A path whose folder failed is not tried again; its subfolders go under that nearest folder.
   */
  async function makeFolders(
    projectId: string,
    openFolderId: string | null,
    paths: readonly string[],
  ): Promise<Map<string, string | null>> {
    const map = new Map<string, string | null>([["", openFolderId]]);
    for (const path of paths) {
      let parent = openFolderId;
      let prefix = "";
      for (const segment of segmentsOf(path)) {
        prefix = prefix ? `${prefix}/${segment}` : segment;
        const known = map.get(prefix);
        if (known !== undefined) {
          parent = known;
          continue;
        }
        const id = await makeFolder(projectId, segment, parent);
        if (id !== null) {
          log(LOG, `made folder ${prefix}`);
          parent = id;
        }
        map.set(prefix, parent);
      }
    }
    return map;
  }

  async function uploadFolder(): Promise<void> {
    if (!deps.isNativeShell()) return;
    const { projectId, folderId } = deps.target();
    if (!projectId) return;
    let answer: string[] | string | null;
    try {
      answer = await deps.invoke("dialog.open", {
        directory: true,
        multiple: false,
        title: "Choose a folder to upload",
      });
    } catch (error) {
      log(LOG, "folder chooser failed", error);
      return;
    }
    const chosen = Array.isArray(answer) ? answer[0] : answer;
    if (!chosen) return;
    await uploadFolderAt(chosen, { projectId, folderId });
  }

  async function uploadFolderAt(chosen: string, target: { projectId: string; folderId: string | null }) {
    if (!deps.isNativeShell()) return;
    const { projectId, folderId: openFolderId } = target;
    log(LOG, "chosen", chosen);

    let listing: DirEntry[];
    try {
      listing = await deps.invoke("read_dir_recursive", { path: chosen });
    } catch (error) {
      log("Failed to read directory:", error);
      return;
    }
    if (!Array.isArray(listing) || listing.length === 0) {
      log(LOG, "nothing to upload in", chosen);
      return;
    }
    const entries: DirEntry[] = [];
    const paths: string[] = [];
    const seenPaths = new Set<string>();
    await yieldToPage();
    await sliced(listing, (entry) => {
      if (!liesInside(chosen, entry)) {
        log(LOG, "outside the chosen folder; not queued", entry?.path);
        return;
      }
      entries.push(entry);
      const parent = slashed(entry.parentPath);
      if (parent !== "" && !seenPaths.has(parent)) {
        seenPaths.add(parent);
        paths.push(parent);
      }
    });
    log(LOG, `${entries.length} files`);
    if (entries.length === 0) return;

    log(LOG, `making ${paths.length} folders`);
    const folderOf = await makeFolders(projectId, openFolderId, paths);
    deps.reloadFolders(projectId);

    const items: UploadItem[] = [];
    const taken = new Set<string>();
    const listed = deps.uploads()?.store.getState().items ?? {};
    // Most files share their folder with the one before them.
    let lastParent: string | null = null;
    let lastFolder: string | null = openFolderId;
    await yieldToPage();
    await sliced(entries, (entry) => {
      let id = newUploadId(deps.clock.now(), deps.random);
      while (taken.has(id) || listed[id]) id = newUploadId(deps.clock.now(), deps.random);
      taken.add(id);
      const size = Number(entry.size) || 0;
      if (entry.parentPath !== lastParent) {
        lastParent = entry.parentPath;
        const folder = folderOf.get(segmentsOf(entry.parentPath).join("/"));
        lastFolder = folder !== undefined ? folder : openFolderId;
      }
      items.push({
        id,
        fileName: entry.name,
        filePath: entry.path,
        fileSize: size,
        projectId,
        folderId: lastFolder,
        progress: 0,
        chunksCompleted: 0,
        totalChunks: chunkCount(size, chooseChunkSize(size)),
        status: "pending",
      });
    });
    // The list takes them in one step; let the page draw before that step.
    await yieldToPage();
    const manager = deps.uploads();
    if (!manager) return;
    // A user-timing entry of that step (the list and whatever follows its changes at once).
    const start = performance.now();
    manager.addItems(items);
    performance.clearMeasures(QUEUE_MEASURE);
    performance.measure(QUEUE_MEASURE, { start, end: performance.now() });
    log(LOG, `queued ${items.length} files`);
    deps.onBatchQueued?.({ title: lastSegment(slashed(chosen)) || chosen, ids: items.map((item) => item.id) });
  }

  return { uploadFolder, uploadFolderAt };
}
