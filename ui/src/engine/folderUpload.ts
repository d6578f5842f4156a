// "Upload Folder": a local folder chosen with the native chooser becomes upload items. The core
// lists the files below the chosen folder in pages; for each page, its new subfolders are made at
// the service (one at a time, under the open folder or the project's top level; the chosen folder
// itself is not made) and its files are queued into the folders they belong to, so that the
// first uploads start while the rest of a large folder is still being listed. The project's
// folder tree is loaded again once folders were made, and at the end.
//
// Folder names are the user's own and go to the service as they are. A listing entry whose path
// does not lie inside the chosen folder is never queued. Folders of tens of thousands of files
// are usual (camera cards, archive trees): no page is large, and its items are made in slices
// with the page drawn between them.

import type { DirEntry, DirPage } from "../bridge/commands";
import { createServiceClient, isObject, readJsonOrEmpty } from "../service/api";
import { isInsideRoot, lastSegment } from "./downloadPaths";
import type { TransferServices } from "./services";
import { eachInSlices, nextTask, slices } from "./slices";
import { chooseChunkSize, chunkCount, newUploadId, type UploadItem } from "./uploadItem";
import type { UploadManager } from "./uploadManager";

const LOG = "[FolderUpload]";
/** Work between two chances for the page to draw (the uploads' own work shares the frames). */
const SLICE_MS = 8;
/** The user-timing entry of the step that hands a folder's items to the upload list. */
export const QUEUE_MEASURE = "vantri:folder-upload-queue";
/** The user-timing mark set when a folder upload has queued its last file (`detail`: how many). */
export const QUEUED_MARK = "vantri:folder-upload-queued";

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
  /** Tells the user what went wrong, in words. */
  report?: (message: string) => void;
  log?: (...args: unknown[]) => void;
}

/** What the user is told when the listing of a chosen folder stops. */
export function listingFailedMessage(folder: string, queued: number, error: unknown): string {
  const reason = (typeof error === "string" ? error : error instanceof Error ? error.message : String(error)).replace(
    /[.\s]+$/,
    "",
  );
  return queued > 0
    ? `Listing ${folder} stopped after ${queued} files were queued (${reason}). Upload the folder again to queue the rest.`
    : `${folder} could not be listed (${reason}).`;
}

const isPage = (value: unknown): value is DirPage =>
  isObject(value) &&
  typeof value.listingId === "string" &&
  Array.isArray(value.entries) &&
  (value.nextOffset === null || typeof value.nextOffset === "number");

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
    map: Map<string, string | null>,
  ): Promise<void> {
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
    const title = lastSegment(slashed(chosen)) || chosen;
    log(LOG, "chosen", chosen);

    // Folder path below the chosen folder → the service folder its files go to.
    const folderOf = new Map<string, string | null>([["", openFolderId]]);
    const ids: string[] = [];
    const taken = new Set<string>();
    let listingId: string | null = null;
    let offset: number | null = 0;
    // Folders made since the tree was last loaded again.
    let foldersMade = false;
    let reloaded = false;
    while (offset !== null) {
      let page: unknown;
      try {
        page = await deps.invoke(
          "read_dir_page",
          listingId === null ? { path: chosen } : { path: chosen, listingId, offset },
        );
        if (!isPage(page)) throw new Error("the listing's answer could not be read");
      } catch (error) {
        log("Failed to read directory:", error);
        deps.report?.(listingFailedMessage(title, ids.length, error));
        break;
      }
      listingId = page.listingId;
      offset = page.nextOffset;

      const entries: DirEntry[] = [];
      const paths: string[] = [];
      const seen = new Set<string>();
      await yieldToPage();
      await sliced(page.entries, (entry) => {
        if (!liesInside(chosen, entry)) {
          log(LOG, "outside the chosen folder; not queued", entry?.path);
          return;
        }
        entries.push(entry);
        const parent = segmentsOf(slashed(entry.parentPath)).join("/");
        if (parent !== "" && !folderOf.has(parent) && !seen.has(parent)) {
          seen.add(parent);
          paths.push(parent);
        }
      });
      if (entries.length === 0) continue;

      if (paths.length > 0) {
        log(LOG, `making ${paths.length} folders`);
        await makeFolders(projectId, openFolderId, paths, folderOf);
        foldersMade = true;
      }
      if (foldersMade && !reloaded) {
        deps.reloadFolders(projectId);
        reloaded = true;
        foldersMade = false;
      }
      const items = await makeItems(entries, projectId, openFolderId, folderOf, taken);
      // The list takes each page's items in one step; let the page draw before that step.
      await yieldToPage();
      const manager = deps.uploads();
      if (!manager) return;
      // A user-timing entry of that step (the list and whatever follows its changes at once).
      const start = performance.now();
      manager.addItems(items);
      performance.clearMeasures(QUEUE_MEASURE);
      performance.measure(QUEUE_MEASURE, { start, end: performance.now() });
      for (const item of items) ids.push(item.id);
    }
    if (ids.length === 0) {
      log(LOG, "nothing to upload in", chosen);
      return;
    }
    if (foldersMade) deps.reloadFolders(projectId);
    performance.mark(QUEUED_MARK, { detail: ids.length });
    log(LOG, `queued ${ids.length} files`);
    deps.onBatchQueued?.({ title, ids });
  }

  /** The upload items of one page's entries, each with an id of its own. */
  async function makeItems(
    entries: readonly DirEntry[],
    projectId: string,
    openFolderId: string | null,
    folderOf: ReadonlyMap<string, string | null>,
    taken: Set<string>,
  ): Promise<UploadItem[]> {
    const items: UploadItem[] = [];
    const listed = deps.uploads()?.store.getState().items ?? {};
    // Most files share their folder with the one before them.
    let lastParent: string | null = null;
    let lastFolder: string | null = openFolderId;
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
    return items;
  }

  return { uploadFolder, uploadFolderAt };
}
