// Batch downloads: a whole project, one folder with its subfolders, or several selected folders
// turned into download items in one user action, below the download root in a directory per
// project that mirrors the project's folder tree. Every batch is the same three steps: list the
// videos (a project from its download manifest when the service has one, else folder by folder;
// a folder from its listings), place them (the one placement of every download), add the items.
// A batch only queues: the download scheduler starts the items, three at a time, and a video the
// service offers no link for fails in its run with the reason. It keeps the footer's status line,
// `isPreparing` (which keeps a second batch from starting) and the downloadable count of the
// selected folders.
//
// Names from the service (the manifest's directory name and file names, folder names) pass
// through the placement like every single download, and a destination is used only when it lies
// inside the download root.
//
// Made by `createBatchDownloads` from its collaborators; it owns its small store and knows nothing
// of React. Dispose it on sign-out.

import { createStore, type StoreApi } from "zustand/vanilla";
import { createServiceClient, isObject, readJson, type JsonObject } from "../service/api";
import { toNumber, toVideo, type Folder, type Project, type Video } from "../service/records";
import type { TimerHandle } from "./clock";
import type { DownloadItem } from "./downloadItem";
import { isStillProcessing, type DownloadManager } from "./downloadManager";
import { safeSegment } from "./downloadPaths";
import type { Placement } from "./placement";
import { answerError } from "./downloadService";
import type { TransferServices } from "./services";
import { nextTask, slices } from "./slices";

const LOG = "[DownloadService]";

export const STATUS_CLEAR_MS = 3000;
export const ERROR_CLEAR_MS = 5000;
/** Work on a batch between two chances for the page to draw. */
const SLICE_MS = 40;

export interface BatchState {
  /** True while a batch download is being prepared; a second one does not start meanwhile. */
  isPreparing: boolean;
  /** The footer's batch status line; "" for none. */
  status: string;
  /** The downloadable videos of the selected folders. */
  downloadableCount: number;
}

/** One entry of a project's download manifest, as the service sent it. */
export type ManifestEntry = Record<string, unknown>;

export interface Manifest {
  rootName?: string;
  /** Absent when the answer has no `items` array (an empty array is a manifest of nothing). */
  items?: ManifestEntry[];
}

/** What one batch download (a project, a folder, the selected folders) queued, to follow it to its end. */
export interface QueuedBatch {
  /** The project's or folder's name. */
  title: string;
  /** The project's folder inside the chosen root (the batch's files lie below it). */
  projectDir: string;
  /** The videos the batch added to the list. */
  videoIds: string[];
  /** Files found complete on the disk and left as they are. */
  complete: string[];
}

export interface BatchDownloadDeps extends Omit<TransferServices, "random"> {
  downloads: () => Pick<DownloadManager, "store" | "chooseDownloadRoot" | "addItems" | "placer"> | null;
  /** Opens the transfers panel on its "Downloads" tab. */
  openDownloadsPanel: () => void;
  clearFolderSelection: () => void;
  /** Resolves once the page had a chance to draw (long batches are walked in slices). */
  yieldToPage?: () => Promise<void>;
  /** Told, once a batch has queued everything it will, what it queued (nothing when it queued nothing). */
  onBatchQueued?: (batch: QueuedBatch) => void;
  log?: (...args: unknown[]) => void;
}

export interface BatchDownloads {
  readonly store: StoreApi<BatchState>;
  downloadProject(project: Project, tree: readonly Folder[]): Promise<void>;
  /** One folder with its subfolders; `root` and `entries` are given by `downloadSelectedFolders`. */
  downloadFolder(
    project: Project,
    tree: readonly Folder[],
    folder: Folder,
    root?: string,
    entries?: readonly ManifestEntry[],
  ): Promise<void>;
  downloadSelectedFolders(project: Project, tree: readonly Folder[], selected: readonly Folder[]): Promise<void>;
  /** Recounts the downloadable videos of the selected folders (0 without selection, project or token). */
  refreshDownloadableCount(
    project: Project | null,
    tree: readonly Folder[],
    selectedIds: ReadonlySet<string>,
  ): Promise<void>;
  dispose(): void;
}

/** A video the service can hand out now. */
export function isDownloadable(status: string | undefined): boolean {
  return !isStillProcessing(status);
}

/** The manifest in an answer body: `data.rootName` and `data.items` (only object entries). */
export function manifestOf(body: unknown): Manifest {
  const data = isObject(body) ? body.data : undefined;
  if (!isObject(data)) return {};
  const manifest: Manifest = {};
  if (typeof data.rootName === "string" && data.rootName !== "") manifest.rootName = data.rootName;
  if (Array.isArray(data.items)) manifest.items = data.items.filter(isObject);
  return manifest;
}

const entryId = (entry: ManifestEntry): string => {
  const id = entry.videoId;
  return typeof id === "string" ? id : typeof id === "number" ? String(id) : "";
};

const entryText = (value: unknown): string | undefined =>
  typeof value === "string" && value !== "" ? value : undefined;

/** A manifest entry read as the video it describes (only what a batch reads of it). */
function entryVideo(entry: ManifestEntry): Video {
  const video: Video = { id: entryId(entry), status: "ready", folderId: entryText(entry.folderId) ?? null };
  const filename = entryText(entry.filename);
  const name = entryText(entry.name);
  const size = toNumber(entry.size);
  if (filename !== undefined) video.filename = filename;
  if (name !== undefined) video.name = name;
  if (size !== undefined) video.size = size;
  return video;
}

// The list's own working state: a manifest entry is taken over whole into its item, but these
// keys steer the scheduler and the progress display, so they always start fresh.
const WORKING_KEYS = new Set([
  "speed",
  "eta",
  "lastUpdated",
  "error",
  "autoResume",
  "retryAt",
  "autoRestartCount",
  "expectedSizeBytes",
]);

/** Decimal text of a size given as a number or numeric text; "0" when there is none. */
function sizeText(value: unknown): string {
  const n = toNumber(value);
  return n !== undefined && n >= 0 ? String(Math.trunc(n)) : "0";
}

export function createBatchDownloads(deps: BatchDownloadDeps): BatchDownloads {
  const log = deps.log ?? ((...args: unknown[]) => console.log(...args));
  const client = createServiceClient(deps);
  const { clock } = deps;
  const store = createStore<BatchState>(() => ({ isPreparing: false, status: "", downloadableCount: 0 }));
  let clearTimer: TimerHandle | null = null;
  /** A user action (from its click to its end): a second one does not start meanwhile. */
  let busy = false;
  /** What the batch under way has queued so far (one batch at a time: `busy`). */
  let collecting: QueuedBatch | null = null;

  /** Runs one batch and tells what it queued once it has queued everything. */
  async function asBatch(title: string, run: () => Promise<void>): Promise<void> {
    const batch: QueuedBatch = { title, projectDir: "", videoIds: [], complete: [] };
    collecting = batch;
    try {
      await run();
    } finally {
      collecting = null;
      if (!disposed && (batch.videoIds.length > 0 || batch.complete.length > 0)) deps.onBatchQueued?.(batch);
    }
  }
  let countGeneration = 0;
  let disposed = false;
  const yieldToPage = deps.yieldToPage ?? nextTask;
  const slicer = () => slices(clock, SLICE_MS, yieldToPage);

  /**
   * Places the videos of a batch in batch order (the disk asked ahead, many at once), in slices so
   * that the page can draw, and adds their items to the list; the claims on their paths end once
   * the items hold them. Null when the list is gone or the batch was disposed meanwhile.
   */
  async function placeAndAdd<V>(
    root: string,
    dirName: string,
    tree: readonly Folder[],
    batch: readonly V[],
    videoOf: (entry: V) => Video,
    toItem: (entry: V, placement: Placement) => DownloadItem,
  ): Promise<{ items: DownloadItem[]; skipped: number } | null> {
    const manager = deps.downloads();
    if (!manager) return null;
    const placer = manager.placer(root, dirName, tree);
    const items: DownloadItem[] = [];
    const complete: string[] = [];
    try {
      await placer.prepare(batch.map(videoOf));
      const pace = slicer();
      for (const entry of batch) {
        if (disposed) return null;
        if (pace.due()) await pace.rest();
        const video = videoOf(entry);
        const placed = placer.place(video);
        const outcome = placed instanceof Promise ? await placed : placed;
        if (outcome.kind === "outside") log(LOG, "no safe place for", video.id);
        else if (outcome.kind === "complete") complete.push(outcome.localPath);
        else items.push(toItem(entry, outcome));
      }
      if (disposed) return null;
      manager.addItems(items);
      if (collecting) {
        collecting.projectDir ||= placer.projectDir;
        for (const item of items) collecting.videoIds.push(item.videoId);
        collecting.complete.push(...complete);
      }
      return { items, skipped: complete.length };
    } finally {
      placer.releaseAll();
    }
  }

  // ---- the status line ----------------------------------------------------------------------

  /** Shows `text`; with `clearAfterMs` it goes after that time unless another text replaced it. */
  function setStatus(text: string, clearAfterMs?: number): void {
    if (disposed) return;
    if (clearTimer !== null) clock.clearTimeout(clearTimer);
    clearTimer = null;
    store.setState({ status: text });
    if (clearAfterMs !== undefined) {
      clearTimer = clock.setTimeout(() => {
        clearTimer = null;
        store.setState({ status: "" });
      }, clearAfterMs);
    }
  }

  function setPreparing(isPreparing: boolean): void {
    if (!disposed) store.setState({ isPreparing });
  }

  // ---- the service --------------------------------------------------------------------------

  async function getBody(path: string): Promise<{ ok: boolean; status: number; body: JsonObject }> {
    const response = await client.request(path);
    return { ok: response.ok, status: response.status, body: await readJson(response) };
  }

  function manifestPath(project: Project): string {
    return `/api/projects/${encodeURIComponent(project.id)}/download-manifest`;
  }

  async function listVideos(path: string): Promise<Video[]> {
    const { ok, status, body } = await getBody(path);
    if (!ok || body.success === false) throw new Error(answerError(body, `Failed to list videos (${status})`));
    return Array.isArray(body.data) ? body.data.map(toVideo) : [];
  }

  /** Keeps each id once (its first place), leaves out listed videos and those not downloadable. */
  function newDownloadable(videos: Iterable<Video>): Video[] {
    const items = deps.downloads()?.store.getState().items ?? {};
    const seen = new Set<string>();
    const out: Video[] = [];
    for (const video of videos) {
      if (!video.id || seen.has(video.id)) continue;
      seen.add(video.id);
      if (items[video.id] || !isDownloadable(video.status)) continue;
      out.push(video);
    }
    return out;
  }

  /** A folder's own videos followed by those of its subfolders (listed in parallel), depth first. */
  async function folderVideos(folder: Folder, visited: Set<string>): Promise<Video[]> {
    if (visited.has(folder.id)) return [];
    visited.add(folder.id);
    const [own, ...below] = await Promise.all([
      listVideos(`/api/folders/${encodeURIComponent(folder.id)}/videos`),
      ...(folder.children ?? []).map((child) => folderVideos(child, visited)),
    ]);
    return own!.concat(...below);
  }

  /** How far a placed video is already, by the bytes of it on the disk. */
  function resumedPercent(placement: Placement, size: number | undefined): number {
    return placement.resumeFrom > 0 && size ? Math.round((placement.resumeFrom / size) * 100) : 0;
  }

  function newItem(video: Video, placement: Placement, rootName: string): DownloadItem {
    return {
      videoId: video.id,
      filename: placement.filename,
      relativePath: placement.relativePath,
      sizeBytes: String(video.size ?? 0),
      rootName,
      localPath: placement.localPath,
      overwrite: placement.overwrite,
      status: "pending",
      progress: resumedPercent(placement, video.size),
      downloadedBytes: placement.resumeFrom,
    };
  }

  function manifestItem(entry: ManifestEntry, placement: Placement, rootName: string): DownloadItem {
    const item: Record<string, unknown> = {};
    for (const key of Object.keys(entry)) if (!WORKING_KEYS.has(key) && key !== "__proto__") item[key] = entry[key];
    item.videoId = entryId(entry);
    item.sizeBytes = sizeText(entry.sizeBytes);
    item.filename = placement.filename;
    item.relativePath = placement.relativePath;
    item.rootName = rootName;
    item.localPath = placement.localPath;
    item.overwrite = placement.overwrite;
    item.status = "pending";
    item.progress = resumedPercent(placement, toNumber(entry.size));
    item.downloadedBytes = placement.resumeFrom;
    return item as unknown as DownloadItem;
  }

  const skippedText = (k: number) => (k > 0 ? ` · ${k} already complete (skipped)` : "");

  // ---- the project download -----------------------------------------------------------------

  async function queueManifest(
    project: Project,
    tree: readonly Folder[],
    root: string,
    manifest: Manifest & { items: ManifestEntry[] },
  ): Promise<void> {
    const dirName = manifest.rootName ?? project.name;
    const listed = deps.downloads()?.store.getState().items ?? {};
    const seen = new Set<string>();
    const entries: { entry: ManifestEntry; video: Video }[] = [];
    for (const entry of manifest.items) {
      const id = entryId(entry);
      if (!id || seen.has(id) || listed[id]) continue;
      seen.add(id);
      entries.push({ entry, video: entryVideo(entry) });
    }
    const rootName = safeSegment(dirName);
    const added = await placeAndAdd(
      root,
      dirName,
      tree,
      entries,
      (e) => e.video,
      ({ entry }, placement) => manifestItem(entry, placement, rootName),
    );
    if (!added) return;
    deps.openDownloadsPanel();
    setStatus(`Queuing ${added.items.length} files${skippedText(added.skipped)}`, STATUS_CLEAR_MS);
  }

  /** Lists and queues the project's videos, folder by folder; the scheduler starts them. */
  async function discoverProject(project: Project, tree: readonly Folder[], root: string): Promise<void> {
    setStatus("Discovering project files...");
    const query = (folderId?: string) => {
      const q = new URLSearchParams({ projectId: project.id });
      if (folderId) q.set("folderId", folderId);
      return `/api/videos?${q.toString()}`;
    };
    const top = await listVideos(query());
    const folderIds: string[] = [];
    const walk = (nodes: readonly Folder[]) => {
      for (const node of nodes) {
        folderIds.push(node.id);
        walk(node.children ?? []);
      }
    };
    walk(tree);
    const inFolders = await Promise.all(folderIds.map((id) => listVideos(query(id))));
    const videos = newDownloadable(top.concat(...inFolders));
    if (videos.length === 0) {
      setStatus("");
      return;
    }
    const rootName = safeSegment(project.name);
    const added = await placeAndAdd(
      root,
      project.name,
      tree,
      videos,
      (video) => video,
      (video, placement) => newItem(video, placement, rootName),
    );
    if (!added) return;
    deps.openDownloadsPanel();
    setPreparing(false);
    setStatus(`Queuing ${added.items.length} files${skippedText(added.skipped)}`, STATUS_CLEAR_MS);
  }

  async function downloadProject(project: Project, tree: readonly Folder[]): Promise<void> {
    const manager = deps.downloads();
    if (busy || store.getState().isPreparing || !manager) return;
    busy = true;
    try {
      const root = await manager.chooseDownloadRoot();
      if (!root) return;
      setPreparing(true);
      setStatus(`Preparing download for ${project.name}...`);
      await asBatch(project.name, async () => {
        try {
          const { ok, body } = await getBody(manifestPath(project));
          if (!ok || body.success === false) throw new Error(answerError(body, "Failed to get download manifest"));
          const manifest = manifestOf(body);
          if (manifest.items) await queueManifest(project, tree, root, { ...manifest, items: manifest.items });
          else await discoverProject(project, tree, root);
        } catch (error) {
          const message = error instanceof Error ? error.message : String(error);
          log(LOG, "project download failed", message);
          setStatus(`Error: ${message}`, ERROR_CLEAR_MS);
        } finally {
          setPreparing(false);
        }
      });
    } finally {
      busy = false;
    }
  }

  // ---- folder downloads ---------------------------------------------------------------------

  /** The tree's own node for a folder (fresher than a node a view held on to). */
  function nodeOf(tree: readonly Folder[], id: string): Folder | null {
    const walk = (nodes: readonly Folder[]): Folder | null => {
      for (const node of nodes) {
        if (node.id === id) return node;
        const found = walk(node.children ?? []);
        if (found) return found;
      }
      return null;
    };
    return walk(tree);
  }

  async function folderBatch(project: Project, tree: readonly Folder[], folder: Folder, root: string): Promise<void> {
    const folderName = folder.name;
    setPreparing(true);
    setStatus(`Scanning folder ${folderName}...`);
    try {
      setStatus(`Scanning for videos in ${folderName}...`);
      const videos = newDownloadable(await folderVideos(folder, new Set()));
      if (videos.length === 0) {
        setStatus("No new videos found to download.", STATUS_CLEAR_MS);
        return;
      }
      setStatus(`Preparing downloads for ${videos.length} videos from ${folderName}...`);
      const rootName = safeSegment(project.name);
      const added = await placeAndAdd(
        root,
        project.name,
        tree,
        videos,
        (video) => video,
        (video, placement) => newItem(video, placement, rootName),
      );
      if (!added) return;
      if (added.items.length === 0) {
        setStatus("No videos could be prepared for download.", STATUS_CLEAR_MS);
        return;
      }
      deps.openDownloadsPanel();
      const resuming = added.items.filter((item) => (item.downloadedBytes ?? 0) > 0).length;
      const resumingText = resuming > 0 ? ` · ${resuming} resuming from partial` : "";
      setStatus(`Queuing ${added.items.length} videos${skippedText(added.skipped)}${resumingText}`, STATUS_CLEAR_MS);
    } catch (error) {
      log(LOG, "Failed to download folder", error);
      setStatus("");
    } finally {
      setPreparing(false);
    }
  }

  async function downloadFolder(
    project: Project,
    tree: readonly Folder[],
    folder: Folder,
    root?: string,
  ): Promise<void> {
    const manager = deps.downloads();
    if (busy || store.getState().isPreparing || !manager) return;
    busy = true;
    try {
      const chosen = root ?? (await manager.chooseDownloadRoot());
      if (!chosen) return;
      const node = nodeOf(tree, folder.id) ?? folder;
      await asBatch(node.name, () => folderBatch(project, tree, node, chosen));
    } finally {
      busy = false;
    }
  }

  async function downloadSelectedFolders(
    project: Project,
    tree: readonly Folder[],
    selected: readonly Folder[],
  ): Promise<void> {
    const manager = deps.downloads();
    if (selected.length === 0 || busy || store.getState().isPreparing || !manager) return;
    busy = true;
    try {
      const root = await manager.chooseDownloadRoot();
      if (!root) return;
      setPreparing(true);
      let found = 0;
      const title = selected.length === 1 ? selected[0]!.name : `${selected.length} folders of ${project.name}`;
      await asBatch(title, async () => {
        // One folder after the other; a video an earlier folder queued is listed already and left out.
        for (const picked of selected) {
          const folder = nodeOf(tree, picked.id);
          if (!folder || disposed) continue;
          found++;
          await folderBatch(project, tree, folder, root);
        }
      });
      if (disposed) return;
      deps.clearFolderSelection();
      if (found === 0) {
        setStatus("");
        setPreparing(false);
      }
    } finally {
      busy = false;
    }
  }

  // ---- the downloadable count ---------------------------------------------------------------

  async function refreshDownloadableCount(
    project: Project | null,
    tree: readonly Folder[],
    selectedIds: ReadonlySet<string>,
  ): Promise<void> {
    const generation = ++countGeneration;
    let count = 0;
    if (selectedIds.size > 0 && project && deps.sessionToken()) {
      try {
        // Each folder is counted once, also when it lies below another selected one.
        const counted = new Set<string>();
        const countIn = async (folder: Folder): Promise<number> => {
          if (counted.has(folder.id)) return 0;
          counted.add(folder.id);
          const [own, ...below] = await Promise.all([
            listVideos(`/api/folders/${encodeURIComponent(folder.id)}/videos`).then(
              (videos) => videos.filter((v) => isDownloadable(v.status)).length,
            ),
            ...(folder.children ?? []).map(countIn),
          ]);
          return below.reduce((a, b) => a + b, own!);
        };
        for (const id of selectedIds) {
          const folder = nodeOf(tree, id);
          if (folder) count += await countIn(folder);
        }
      } catch (error) {
        log("Failed to calculate downloadable count:", error);
        count = 0;
      }
    }
    // A later recount (the selection changed meanwhile) has the last word.
    if (generation === countGeneration && !disposed) store.setState({ downloadableCount: count });
  }

  function dispose(): void {
    disposed = true;
    if (clearTimer !== null) clock.clearTimeout(clearTimer);
    clearTimer = null;
  }

  return { store, downloadProject, downloadFolder, downloadSelectedFolders, refreshDownloadableCount, dispose };
}
