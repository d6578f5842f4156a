// Batch downloads: a whole project, one folder with its subfolders, or several selected folders
// turned into download items in one user action, below the download root in a directory per
// project that mirrors the project's folder tree. A batch uses the project's download manifest
// when the service has one and otherwise lists the videos folder by folder. It keeps the footer's
// status line, `isPreparing` (which keeps a second batch from starting) and the downloadable
// count of the selected folders.
//
// Names from the service (the manifest's directory name and file names, folder names) pass
// through `safeSegment` like every single download, and a destination is used only when it lies
// inside the download root. A batch only queues: the download scheduler starts the items, except
// in a project download without manifest, which starts each discovered video itself.
//
// Made by `createBatchDownloads` from its collaborators; it owns its small store and knows nothing
// of React. Dispose it on sign-out.

import { createStore, type StoreApi } from "zustand/vanilla";
import { isObject } from "../service/api";
import { toNumber, toVideo, videoDisplayName, type Folder, type Project, type Video } from "../service/records";
import { sleep, type TimerHandle } from "./clock";
import type { DownloadItem } from "./downloadItem";
import { isStillProcessing, type DownloadManager } from "./downloadManager";
import { folderNamesOf, isInsideRoot, joinPath, numberedName, safeSegment } from "./downloadPaths";
import { answerError } from "./downloadService";
import type { TransferServices } from "./pageServices";

const LOG = "[DownloadService]";

export const STATUS_CLEAR_MS = 3000;
export const ERROR_CLEAR_MS = 5000;
/** Pause before each immediate start of a discovered video. */
export const DISCOVERY_START_GAP_MS = 100;
/** Pause before asking for the link of a video the manifest has none for. */
export const LINK_FETCH_GAP_MS = 50;
/** Conflict tests asked of the core at once (their outcomes are still taken in batch order). */
const PROBES_IN_FLIGHT = 64;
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

export interface BatchDownloadDeps extends Omit<TransferServices, "random"> {
  downloads: () => Pick<DownloadManager, "store" | "chooseDownloadRoot" | "fetchSourceUrl" | "runDownload" | "addItems" | "updateItem"> | null;
  conflictStrategy: () => string;
  /** Opens the transfers panel on its "Downloads" tab. */
  openDownloadsPanel: () => void;
  clearFolderSelection: () => void;
  /** Resolves once the page had a chance to draw (long batches are walked in slices). */
  yieldToPage?: () => Promise<void>;
  log?: (...args: unknown[]) => void;
}

export interface BatchDownloads {
  readonly store: StoreApi<BatchState>;
  downloadProject(project: Project, tree: readonly Folder[]): Promise<void>;
  /** One folder with its subfolders; `root` and `entries` are given by `downloadSelectedFolders`. */
  downloadFolder(project: Project, tree: readonly Folder[], folder: Folder, root?: string, entries?: readonly ManifestEntry[]): Promise<void>;
  downloadSelectedFolders(project: Project, tree: readonly Folder[], selected: readonly Folder[]): Promise<void>;
  /** Recounts the downloadable videos of the selected folders (0 without selection, project or token). */
  refreshDownloadableCount(project: Project | null, tree: readonly Folder[], selectedIds: ReadonlySet<string>): Promise<void>;
  dispose(): void;
}

/** A video the service can hand out now. */
export function isDownloadable(status: string | undefined): boolean {
  const s = (status ?? "").toLowerCase();
  return s === "ready" || s === "completed" || s === "done" || !isStillProcessing(s);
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

const entryText = (value: unknown): string | undefined => (typeof value === "string" && value !== "" ? value : undefined);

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
const WORKING_KEYS = new Set(["speed", "eta", "lastUpdated", "error", "autoResume", "retryAt", "autoRestartCount", "expectedSizeBytes"]);

/** Decimal text of a size given as a number or numeric text; "0" when there is none. */
function sizeText(value: unknown): string {
  const n = toNumber(value);
  return n !== undefined && n >= 0 ? String(Math.trunc(n)) : "0";
}

/** Where one video of a batch goes, decided by the conflict test. */
interface Placement {
  filename: string;
  relativePath: string;
  localPath: string;
  overwrite: boolean;
  downloadedBytes: number;
  progress: number;
}

type Outcome = { skipped: true } | ({ skipped: false } & Placement);

/** `Placer.placeNow`'s answer when the disk must be asked first. */
const ASK = Symbol("ask");

/**
 * The destinations of one batch and the conflict test over them. Sizes of existing files are
 * asked of the core before the batch is walked (many at once; when the project directory does
 * not exist, nothing below it does and nothing is asked); the outcomes are then taken in batch
 * order. A destination claimed by another video (an item of the list or an earlier video of the
 * batch) is never shared: that video gets the next numbered name, as two videos of the same name
 * in one folder would otherwise write into one file.
 */
class Placer {
  private readonly sizes = new Map<string, number>();
  private readonly claimed = new Set<string>();
  /** Per folder id: its safe segments and its directory, or null when that lies outside the root. */
  private readonly dirs = new Map<string, { folders: string[]; dir: string } | null>();
  private nothingThere = false;
  readonly projectDir: string;

  constructor(
    private readonly root: string,
    dirName: string,
    private readonly tree: readonly Folder[],
    private readonly strategy: string,
    private readonly testing: boolean,
    private readonly invoke: TransferServices["invoke"],
    listed: Iterable<string>,
  ) {
    for (const path of listed) if (path) this.claimed.add(path);
    this.projectDir = joinPath(root, safeSegment(dirName));
  }

  private dirOf(folderId: string | null): { folders: string[]; dir: string } | null {
    const key = folderId ?? "";
    let found = this.dirs.get(key);
    if (found === undefined) {
      const folders = folderNamesOf(this.tree, folderId).map(safeSegment);
      const dir = joinPath(this.projectDir, ...folders);
      // Every segment is safe, so every name placed in this directory stays inside the root too.
      found = isInsideRoot(this.root, joinPath(dir, "_")) ? { folders, dir } : null;
      this.dirs.set(key, found);
    }
    return found;
  }

  /** The destination of a video before the conflict test; null when it has no safe place. */
  where(video: Video): { folders: string[]; dir: string; name: string; path: string } | null {
    const at = this.dirOf(video.folderId);
    if (!at) return null;
    const name = safeSegment(videoDisplayName(video));
    return { ...at, name, path: joinPath(at.dir, name) };
  }

  private async size(path: string): Promise<number> {
    if (this.nothingThere) return 0;
    const known = this.sizes.get(path);
    if (known !== undefined) return known;
    try {
      return (await this.invoke("get_file_info", { path })).size;
    } catch {
      return 0;
    }
  }

  /** Asks the core for the sizes at the destinations of these videos ahead of the walk. */
  async prepare(videos: readonly Video[]): Promise<void> {
    if (!this.testing || videos.length === 0) return;
    try {
      await this.invoke("get_file_info", { path: this.projectDir });
    } catch {
      this.nothingThere = true;
      return;
    }
    const paths: string[] = [];
    for (const video of videos) {
      const at = this.where(video);
      if (at) paths.push(at.path);
    }
    let next = 0;
    const worker = async () => {
      while (next < paths.length) {
        const path = paths[next++]!;
        if (this.sizes.has(path)) continue;
        let size = 0;
        try {
          size = (await this.invoke("get_file_info", { path })).size;
        } catch {
          // nothing there
        }
        this.sizes.set(path, size);
      }
    };
    await Promise.all(Array.from({ length: Math.min(PROBES_IN_FLIGHT, paths.length) }, worker));
  }

  /**
   * The conflict test of one video when it needs nothing more from the disk than what `prepare`
   * found (the usual case); `ASK` when it does, and `place` then answers.
   */
  placeNow(video: Video, test: boolean): Outcome | null | typeof ASK {
    const at = this.where(video);
    if (!at) return null;
    if (this.claimed.has(at.path)) return ASK;
    let existing = 0;
    if (test && this.testing && !this.nothingThere) {
      const known = this.sizes.get(at.path);
      if (known === undefined) return ASK;
      existing = known;
    }
    if (existing > 0 && this.strategy !== "resume" && this.strategy !== "overwrite") return ASK;
    if (existing > 0 && this.strategy === "resume" && existing >= (video.size ?? 0)) {
      this.claimed.add(at.path);
      return { skipped: true };
    }
    this.claimed.add(at.path);
    const resumed = existing > 0 && this.strategy === "resume";
    return {
      skipped: false,
      filename: at.name,
      relativePath: at.folders.length ? `${at.folders.join("/")}/${at.name}` : at.name,
      localPath: at.path,
      overwrite: existing > 0 && this.strategy === "overwrite",
      downloadedBytes: resumed ? existing : 0,
      progress: resumed ? Math.round((existing / (video.size ?? 0)) * 100) : 0,
    };
  }

  /** The conflict test of one video; `test` false places it without looking at the disk. */
  async place(video: Video, test: boolean): Promise<Outcome | null> {
    const now = this.placeNow(video, test);
    if (now !== ASK) return now;
    const at = this.where(video);
    if (!at) return null;
    const { folders, dir, name: first } = at;
    let name = first;
    let path = at.path;
    for (let n = 1; this.claimed.has(path); n++) {
      name = numberedName(first, n);
      path = joinPath(dir, name);
    }
    let overwrite = false;
    let downloadedBytes = 0;
    let progress = 0;
    const existing = test && this.testing ? await this.size(path) : 0;
    if (existing > 0) {
      const videoSize = video.size ?? 0;
      if (this.strategy === "resume") {
        if (existing >= videoSize) {
          this.claimed.add(path);
          return { skipped: true };
        }
        downloadedBytes = existing;
        progress = Math.round((existing / videoSize) * 100);
      } else if (this.strategy === "overwrite") {
        overwrite = true;
      } else if (this.strategy === "rename") {
        const base = name;
        for (let n = 1; ; n++) {
          const candidate = numberedName(base, n);
          const candidatePath = joinPath(dir, candidate);
          if (this.claimed.has(candidatePath)) continue;
          try {
            await this.invoke("get_file_info", { path: candidatePath });
          } catch {
            name = candidate;
            path = candidatePath;
            break;
          }
        }
      }
    }
    this.claimed.add(path);
    const relativePath = folders.length ? `${folders.join("/")}/${name}` : name;
    return { skipped: false, filename: name, relativePath, localPath: path, overwrite, downloadedBytes, progress };
  }
}

export function createBatchDownloads(deps: BatchDownloadDeps): BatchDownloads {
  const log = deps.log ?? ((...args: unknown[]) => console.log(...args));
  const { clock } = deps;
  const store = createStore<BatchState>(() => ({ isPreparing: false, status: "", downloadableCount: 0 }));
  let clearTimer: TimerHandle | null = null;
  /** A user action (from its click to its end): a second one does not start meanwhile. */
  let busy = false;
  let countGeneration = 0;
  let disposed = false;
  const yieldToPage = deps.yieldToPage ?? (() => new Promise<void>((resolve) => setTimeout(resolve, 0)));

  /** Answers whether the current slice of work has run long enough for the page to draw now. */
  function slicer(): { due(): boolean; rest(): Promise<void> } {
    let start = clock.now();
    return {
      due: () => clock.now() - start >= SLICE_MS,
      async rest() {
        await yieldToPage();
        start = clock.now();
      },
    };
  }

  /** The conflict test of one video: at once when the disk has been asked already. */
  function placeOne(placer: Placer, video: Video, test: boolean): Promise<Outcome | null> | Outcome | null {
    const now = placer.placeNow(video, test);
    return now === ASK ? placer.place(video, test) : now;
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

  async function getBody(path: string): Promise<{ ok: boolean; status: number; body: unknown }> {
    const response = await deps.fetch(`${deps.apiUrl()}${path}`, { headers: { Authorization: `Bearer ${deps.sessionToken()}` } });
    const body: unknown = await response.json();
    return { ok: response.ok, status: response.status, body };
  }

  function manifestPath(project: Project): string {
    return `/api/projects/${encodeURIComponent(project.id)}/download-manifest`;
  }

  /** The entries of the project's manifest for a folder download; none when it cannot be had. */
  async function folderManifestEntries(project: Project): Promise<ManifestEntry[]> {
    try {
      const { body } = await getBody(manifestPath(project));
      return manifestOf(body).items ?? [];
    } catch (error) {
      log(LOG, "Could not fetch manifest, falling back to discovery", error);
      return [];
    }
  }

  async function listVideos(path: string): Promise<Video[]> {
    const { ok, status, body } = await getBody(path);
    if (!ok || (isObject(body) && body.success === false)) throw new Error(answerError(body, `Failed to list videos (${status})`));
    const data = isObject(body) ? body.data : undefined;
    return Array.isArray(data) ? data.map(toVideo) : [];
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

  function newPlacer(root: string, dirName: string, tree: readonly Folder[]): Placer {
    const items = deps.downloads()?.store.getState().items ?? {};
    const listed = Object.values(items).map((item) => item.localPath);
    return new Placer(root, dirName, tree, deps.conflictStrategy(), deps.isNativeShell(), deps.invoke, listed);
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
      progress: placement.progress,
      downloadedBytes: placement.downloadedBytes,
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
    item.progress = placement.progress;
    item.downloadedBytes = placement.downloadedBytes;
    return item as unknown as DownloadItem;
  }

  const skippedText = (k: number) => (k > 0 ? ` · ${k} already complete (skipped)` : "");

  // ---- the project download -----------------------------------------------------------------

  async function queueManifest(project: Project, tree: readonly Folder[], root: string, manifest: Manifest & { items: ManifestEntry[] }): Promise<void> {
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
    const placer = newPlacer(root, dirName, tree);
    const tested = (video: Video) => (video.size ?? 0) > 0;
    await placer.prepare(entries.filter((e) => tested(e.video)).map((e) => e.video));
    const rootName = safeSegment(dirName);
    const items: DownloadItem[] = [];
    let skipped = 0;
    const pace = slicer();
    for (const { entry, video } of entries) {
      if (pace.due()) await pace.rest();
      const placed = placeOne(placer, video, tested(video));
      const outcome = placed instanceof Promise ? await placed : placed;
      if (outcome === null) {
        log(LOG, "no safe place for", video.id);
      } else if (outcome.skipped) {
        skipped++;
      } else {
        items.push(manifestItem(entry, outcome, rootName));
      }
    }
    if (disposed) return;
    deps.downloads()?.addItems(items);
    deps.openDownloadsPanel();
    setStatus(`Queuing ${items.length} files${skippedText(skipped)}`, STATUS_CLEAR_MS);
  }

  /** Lists and queues the project's videos; resolves with the run that starts them (or null). */
  async function discoverProject(project: Project, tree: readonly Folder[], root: string): Promise<(() => Promise<void>) | null> {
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
      return null;
    }
    const placer = newPlacer(root, project.name, tree);
    const tested = (video: Video) => (video.size ?? 0) > 0;
    await placer.prepare(videos.filter(tested));
    const rootName = safeSegment(project.name);
    const items: DownloadItem[] = [];
    let skipped = 0;
    const pace = slicer();
    for (const video of videos) {
      if (pace.due()) await pace.rest();
      const placed = placeOne(placer, video, tested(video));
      const outcome = placed instanceof Promise ? await placed : placed;
      if (outcome === null) log(LOG, "no safe place for", video.id);
      else if (outcome.skipped) skipped++;
      else items.push(newItem(video, outcome, rootName));
    }
    const manager = deps.downloads();
    if (disposed || !manager) return null;
    manager.addItems(items);
    deps.openDownloadsPanel();
    setPreparing(false);
    setStatus(`Queuing ${items.length} files${skippedText(skipped)}`, STATUS_CLEAR_MS);
    // Each discovered video starts at once, one after another, without waiting for the scheduler.
    return async () => {
      for (const queued of items) {
        await sleep(clock, DISCOVERY_START_GAP_MS);
        if (disposed) return;
        let url: string | null;
        try {
          url = await manager.fetchSourceUrl(queued.videoId);
        } catch (error) {
          manager.updateItem(queued.videoId, { status: "failed", error: error instanceof Error ? error.message : String(error) });
          continue;
        }
        // The user may have paused or removed it meanwhile; that choice stands.
        const current = manager.store.getState().items[queued.videoId];
        if (!current || current.status !== "pending") continue;
        if (url) void manager.runDownload(current, root);
        else manager.updateItem(queued.videoId, { status: "failed", error: "Metadata fetch failed (No URL)" });
      }
    };
  }

  async function downloadProject(project: Project, tree: readonly Folder[]): Promise<void> {
    const manager = deps.downloads();
    if (busy || store.getState().isPreparing || !manager) return;
    busy = true;
    let startDiscovered: (() => Promise<void>) | null = null;
    try {
      const root = await manager.chooseDownloadRoot();
      if (!root) return;
      setPreparing(true);
      setStatus(`Preparing download for ${project.name}...`);
      try {
        const { ok, body } = await getBody(manifestPath(project));
        if (!ok || (isObject(body) && body.success === false)) throw new Error(answerError(body, "Failed to get download manifest"));
        const manifest = manifestOf(body);
        if (manifest.items) await queueManifest(project, tree, root, { ...manifest, items: manifest.items });
        else startDiscovered = await discoverProject(project, tree, root);
      } catch (error) {
        const message = error instanceof Error ? error.message : String(error);
        log(LOG, "project download failed", message);
        setStatus(`Error: ${message}`, ERROR_CLEAR_MS);
      } finally {
        setPreparing(false);
      }
    } finally {
      busy = false;
    }
    // The starts run on while the user may start another batch.
    await startDiscovered?.();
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

  async function folderBatch(
    project: Project,
    tree: readonly Folder[],
    folder: Folder,
    root: string,
    given: readonly ManifestEntry[] | undefined,
  ): Promise<void> {
    const folderName = folder.name;
    setPreparing(true);
    setStatus(`Scanning folder ${folderName}...`);
    try {
      let entries = given;
      if (entries === undefined) {
        setStatus("Checking project manifest...");
        entries = await folderManifestEntries(project);
      }
      const links = new Map<string, string>();
      for (const entry of entries) {
        const url = entry.downloadUrl;
        const id = entryId(entry);
        if (id && typeof url === "string" && url !== "" && !links.has(id)) links.set(id, url);
      }
      setStatus(`Scanning for videos in ${folderName}...`);
      const videos = newDownloadable(await folderVideos(folder, new Set()));
      if (videos.length === 0) {
        setStatus("No new videos found to download.", STATUS_CLEAR_MS);
        return;
      }
      setStatus(`Preparing downloads for ${videos.length} videos from ${folderName}...`);
      const placer = newPlacer(root, project.name, tree);
      await placer.prepare(videos);
      const rootName = safeSegment(project.name);
      const manager = deps.downloads();
      const items: DownloadItem[] = [];
      let skipped = 0;
      let resuming = 0;
      for (const video of videos) {
        if (disposed || !manager) return;
        const outcome = await placeOne(placer, video, true);
        if (outcome === null) {
          log(LOG, "no safe place for", video.id);
          continue;
        }
        if (outcome.skipped) {
          skipped++;
          continue;
        }
        if (!links.has(video.id)) {
          const fileName = videoDisplayName(video);
          setStatus(`Fetching URL for ${fileName}...`);
          await sleep(clock, LINK_FETCH_GAP_MS);
          let url: string | null = null;
          try {
            url = await manager.fetchSourceUrl(video.id);
          } catch (error) {
            log(LOG, "link request failed; left out", video.id, error);
            continue;
          }
          if (!url) {
            log(LOG, "no link; left out", video.id);
            continue;
          }
        }
        items.push(newItem(video, outcome, rootName));
        if (outcome.downloadedBytes > 0 && !outcome.overwrite) resuming++;
      }
      if (disposed || !manager) return;
      if (items.length === 0) {
        setStatus("No videos could be prepared for download.", STATUS_CLEAR_MS);
        return;
      }
      manager.addItems(items);
      deps.openDownloadsPanel();
      const resumingText = resuming > 0 ? ` · ${resuming} resuming from partial` : "";
      setStatus(`Queuing ${items.length} videos${skippedText(skipped)}${resumingText}`, STATUS_CLEAR_MS);
    } catch (error) {
      log(LOG, "Failed to download folder", error);
      setStatus("");
    } finally {
      setPreparing(false);
    }
  }

  async function downloadFolder(project: Project, tree: readonly Folder[], folder: Folder, root?: string, entries?: readonly ManifestEntry[]): Promise<void> {
    const manager = deps.downloads();
    if (busy || store.getState().isPreparing || !manager) return;
    busy = true;
    try {
      const chosen = root ?? (await manager.chooseDownloadRoot());
      if (!chosen) return;
      await folderBatch(project, tree, nodeOf(tree, folder.id) ?? folder, chosen, entries);
    } finally {
      busy = false;
    }
  }

  async function downloadSelectedFolders(project: Project, tree: readonly Folder[], selected: readonly Folder[]): Promise<void> {
    const manager = deps.downloads();
    if (selected.length === 0 || busy || store.getState().isPreparing || !manager) return;
    busy = true;
    try {
      const root = await manager.chooseDownloadRoot();
      if (!root) return;
      setPreparing(true);
      setStatus("Checking project manifest...");
      const entries = await folderManifestEntries(project);
      let found = 0;
      // One folder after the other; a video an earlier folder queued is listed already and left out.
      for (const picked of selected) {
        const folder = nodeOf(tree, picked.id);
        if (!folder || disposed) continue;
        found++;
        await folderBatch(project, tree, folder, root, entries);
      }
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

  async function refreshDownloadableCount(project: Project | null, tree: readonly Folder[], selectedIds: ReadonlySet<string>): Promise<void> {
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
            listVideos(`/api/folders/${encodeURIComponent(folder.id)}/videos`).then((videos) => videos.filter((v) => isDownloadable(v.status)).length),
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
