// The download list and everything that moves it: queueing a video (status gate, destination,
// conflict strategy), the scheduler that runs three downloads at a time, the follower of the
// core's progress events (speed and time left), the stall watchdog, the check after a download,
// the manual verification, and the wake-ups on retry times and when the network returns.
//
// Made by `createDownloadManager` from its collaborators; it owns its store (items by `videoId`
// plus their order) and knows nothing of React. Dispose it on sign-out.

import type { StoreApi } from "zustand/vanilla";
import type { listen as bridgeListen } from "../bridge/bridge";
import { createServiceClient, readJson, type JsonObject, type ServiceClient } from "../service/api";
import type { Folder, Video } from "../service/records";
import { formatBytes } from "../common/format";
import type { ToastType } from "../common/toasts";
import type { TimerHandle } from "./clock";
import type { TransferServices } from "./services";
import {
  mergeItem,
  stallThresholdMs,
  watchdogPeriodMs,
  type DownloadCheck,
  type DownloadItem,
  type DownloadPatch,
} from "./downloadItem";
import { destinationPath, isPlainAbsolutePath, lastSegment } from "./downloadPaths";
import { coreProbe, listClaims, Placer, type PathClaims } from "./placement";
import {
  answerError,
  downloadOptionsOf,
  DownloadService,
  downloadsPath,
  selectDownloadOption,
  videoSizeOf,
  type RunResult,
} from "./downloadService";
import type { RetryWaker } from "./retryWaker";
import { createTransferQueue } from "./transferQueue";
import { dueItems, type ListJournal, type TransferListState } from "./transferList";

const LOG = "[DownloadService]";

export const STALL_TEXT = "No progress detected — monitoring connection…";
export const VERIFYING_TEXT = "Verifying...";
export const RESTORED_TEXT = "Connection restored — resuming…";
export const PROCESSING_TEXT = "File is still processing. Wait for it to finish before downloading.";

export type DownloadListState = TransferListState<DownloadItem>;

export interface DownloadPreferences {
  downloadPath(): string | null;
  askDownloadPath(): boolean;
  conflictStrategy(): string;
  setDownloadPath(path: string): void;
}

export interface DownloadManagerDeps extends TransferServices {
  listen: typeof bridgeListen;
  preferences: DownloadPreferences;
  toast: (toast: { type: ToastType; message: string; duration?: number }) => void;
  showError: (message: string) => void;
  /** The open project and its folder tree. */
  library: () => { project: { name: string } | null; folders: readonly Folder[] };
  /** Calls the listener whenever the network comes back; returns the function that stops it. */
  onOnline: (listener: () => void) => () => void;
  /** The retry timer shared with the upload list; the manager makes its own without one. */
  waker?: RetryWaker;
  /**
   * Calls the listener whenever something that decides whether downloads may start changes (the
   * session, the download folder); returns the function that stops it.
   */
  onContextChange?: (listener: () => void) => () => void;
  log?: (...args: unknown[]) => void;
}

/** What the page may do with the downloads: the user's operations, the list's store and its placer. */
export interface DownloadManager {
  readonly store: StoreApi<DownloadListState>;
  /** A card's or row's download button. `root` skips the folder question (one per user action). */
  queueVideoDownload(video: Video, root?: string): Promise<void>;
  /** Several videos in one user action: one folder question, then each video in turn. */
  queueVideoDownloads(videos: readonly Video[]): Promise<void>;
  chooseDownloadRoot(): Promise<string | null>;
  pickDownloadFolder(): Promise<string | null>;
  /** The card's "Verify": the finished file checked against the video. */
  verifyDownload(videoId: string): Promise<void>;
  /** Pauses a running download: its run stops and the core's transfer with it. */
  pauseDownloadItem(videoId: string): void;
  /** Pauses a running download; starts (next in line) a paused, pending or failed one. */
  toggleDownload(videoId: string): Promise<void>;
  /** The card's "Remove": a running download stops; an unfinished file is deleted, a finished one stays. */
  removeDownloadItem(videoId: string): Promise<void>;
  pauseAllDownloads(): Promise<void>;
  resumeAllDownloads(): void;
  verifyAllDownloads(): Promise<void>;
  clearCompletedDownloads(): void;
  /** Stops everything, deletes every unfinished file and empties the list. */
  clearAllDownloads(): Promise<void>;
  pauseDownloads(videoIds: Iterable<string>): Promise<void>;
  resumeDownloads(videoIds: Iterable<string>): void;
  clearDownloads(videoIds: Iterable<string>): Promise<void>;
  /** The card's "Open folder": the file's folder in the system's file manager. */
  openDownloadFolder(videoId: string): void;
  /** Appends items whose `videoId` is not listed yet (batches, restore). */
  addItems(items: readonly DownloadItem[]): void;
  /** What changed in the list since the last call, for saves that carry only the change. */
  takeListChanges(): ListJournal;
  /**
   * A finished download that a check after restore found wanting goes back in the queue with
   * `patch`, unless the user has done something with it meanwhile (it is no longer finished, or
   * has another file).
   */
  reopenFinished(videoId: string, localPath: string | undefined, patch: DownloadPatch): void;
  /**
   * The window closes: every run stops at once, and the core's transfers with it, leaving the
   * items as they are so that the next start resumes them.
   */
  haltForClose(): Promise<void>;
  /**
   * A placer for one user action over this list: its destinations never meet a path that an item
   * of the list or another action in progress holds. Call `releaseAll` once its items are added.
   */
  placer(root: string, dirName: string, folders: readonly Folder[]): Placer;
  dispose(): void;
}

/** The manager's workings, for the engine's tests: its runs, its schedule and its item updates. */
export interface DownloadManagerWorkings extends DownloadManager {
  runDownload(item: DownloadItem, root: string | null): Promise<void>;
  schedule(): void;
  checkDownloadedFile(localPath: string, result: RunResult, videoId: string): Promise<boolean>;
  updateItem(videoId: string, patch: DownloadPatch): void;
  readonly services: ReadonlyMap<string, DownloadService>;
}

/** A status that means the service has not finished making the file. */
export function isStillProcessing(status: string | undefined): boolean {
  if (!status) return false;
  const s = status.toLowerCase();
  return s.includes("process") || s.includes("transcod") || s.includes("upload") || s === "pending";
}

/** The link the service offers now for a video's file; null when it offers none. */
export async function sourceUrlOf(client: ServiceClient, videoId: string): Promise<string | null> {
  const body = await readJson(await client.request(downloadsPath(videoId)));
  return selectDownloadOption(downloadOptionsOf(body) ?? [])?.downloadUrl ?? null;
}

export function createDownloadManager(deps: DownloadManagerDeps): DownloadManagerWorkings {
  const log = deps.log ?? ((...args: unknown[]) => console.log(...args));
  const { clock, invoke } = deps;
  const client = createServiceClient(deps);
  const services = new Map<string, DownloadService>();
  /** Items whose next progress event starts a new speed sample (a new attempt began). */
  const freshSample = new Set<string>();
  /** Operations in progress that must not see a pending item start under them. */
  let holds = 0;
  const queue = createTransferQueue<DownloadItem, DownloadPatch>({
    keyOf: (item) => item.videoId,
    merge: mergeItem,
    clock,
    waker: deps.waker,
    onOnline: deps.onOnline,
    schedule: () => schedule(),
    held: () => holds > 0,
    networkBack: { retryAt: undefined, error: RESTORED_TEXT },
    indexBy: (item) => (typeof item.localPath === "string" && item.localPath !== "" ? item.localPath : undefined),
  });
  const { list, changed: listChanged } = queue;
  const { store, get, updateItem, addItems, setRunning } = list;
  const claims: PathClaims = listClaims((path) => (list.keysWith(path)?.size ?? 0) > 0);

  function placer(root: string, dirName: string, folders: readonly Folder[]): Placer {
    const probe = deps.isNativeShell() ? coreProbe((path) => invoke("get_file_info", { path })) : null;
    return new Placer({ root, dirName, tree: folders, strategy: deps.preferences.conflictStrategy(), claims, probe });
  }

  // ---- the download root ------------------------------------------------------------------

  async function pickDownloadFolder(): Promise<string | null> {
    if (!deps.isNativeShell()) return null;
    let answer: string[] | string | null;
    try {
      answer = await invoke("dialog.open", { directory: true, multiple: false, title: "Choose download folder" });
    } catch (error) {
      log(LOG, "folder chooser failed", error);
      return null;
    }
    const path = Array.isArray(answer) ? answer[0] : answer;
    if (!path) return null;
    deps.preferences.setDownloadPath(path);
    return path;
  }

  async function chooseDownloadRoot(): Promise<string | null> {
    const stored = deps.preferences.downloadPath();
    if (stored && !deps.preferences.askDownloadPath()) return stored;
    return pickDownloadFolder();
  }

  // ---- queueing -----------------------------------------------------------------------------

  /** True when the service offers a link for the video; raises the queueing toasts. */
  async function canDownload(videoId: string): Promise<boolean> {
    let response: Response;
    try {
      response = await client.request(downloadsPath(videoId));
    } catch (error) {
      log(LOG, "download options request failed", error);
      deps.toast({ type: "error", message: "Failed to get download URL" });
      return false;
    }
    let body: JsonObject;
    try {
      body = await readJson(response);
    } catch {
      log(LOG, "download options answer is not JSON");
      return false;
    }
    if (!response.ok || body.success === false) {
      deps.toast({ type: "error", message: answerError(body, "Failed to get download URL") });
      return false;
    }
    const options = downloadOptionsOf(body);
    if (!options || options.length === 0) {
      log(LOG, "No download options available");
      return false;
    }
    if (!selectDownloadOption(options)) {
      log(LOG, "No downloadable URL available");
      return false;
    }
    return true;
  }

  async function queueOne(video: Video, root: string): Promise<void> {
    const project = deps.library().project;
    if (!project) return;
    if (!(await canDownload(video.id))) return;
    if (get(video.id)) return;

    const at = placer(root, project.name, deps.library().folders);
    try {
      const outcome = await at.place(video);
      if (outcome.kind === "outside") {
        deps.toast({ type: "error", message: `Cannot save into the download folder: ${root}` });
        return;
      }
      if (outcome.kind === "complete") {
        deps.toast({ type: "success", message: `File already complete: ${lastSegment(outcome.localPath)}` });
        return;
      }
      addItems([
        {
          videoId: video.id,
          filename: outcome.filename,
          relativePath: outcome.relativePath,
          sizeBytes: String(video.size ?? 0),
          progress: 0,
          status: "pending",
          rootName: project.name,
          localPath: outcome.localPath,
          overwrite: outcome.overwrite,
        },
      ]);
    } finally {
      at.releaseAll();
    }
  }

  async function queueVideoDownload(video: Video, root?: string): Promise<void> {
    if (isStillProcessing(video.status)) {
      deps.toast({ type: "error", message: PROCESSING_TEXT });
      return;
    }
    const chosen = root ?? (await chooseDownloadRoot());
    if (!chosen || !deps.library().project) return;
    await queueOne(video, chosen);
  }

  async function queueVideoDownloads(videos: readonly Video[]): Promise<void> {
    if (videos.length === 0) return;
    const root = await chooseDownloadRoot();
    if (!root) return;
    for (const video of videos) await queueVideoDownload(video, root);
  }

  // ---- running ------------------------------------------------------------------------------

  function fail(videoId: string, error: string): void {
    updateItem(videoId, { status: "failed", error, speed: 0, eta: 0, autoResume: false, retryAt: undefined });
  }

  /** The file of an item; null (and the item failed) when no safe path can be made. */
  function runPath(item: DownloadItem, root: string | null): string | null {
    if (item.localPath) {
      if (isPlainAbsolutePath(item.localPath)) return item.localPath;
      fail(item.videoId, "Download path is outside the download folder");
      return null;
    }
    if (!root) {
      fail(item.videoId, "Download folder is not set");
      return null;
    }
    const path = destinationPath(root, item.rootName, item.relativePath);
    if (path === null) fail(item.videoId, "Download path is outside the download folder");
    return path;
  }

  async function runDownload(item: DownloadItem, root: string | null): Promise<void> {
    const { videoId } = item;
    if (queue.disposed || !deps.isNativeShell() || store.getState().running.has(videoId)) return;
    setRunning((r) => r.add(videoId));
    const service = new DownloadService(
      deps.apiUrl(),
      deps.sessionToken(),
      (id, patch) => {
        // A run the user paused is no longer the item's: its last words must not undo the pause
        // or a resume that followed it.
        if (services.get(id) !== service) return;
        // An attempt starts here; its first progress event is the first speed sample.
        if (patch.status === "downloading" && patch.lastUpdated !== undefined) freshSample.add(id);
        updateItem(id, patch);
      },
      get,
      { invoke, fetch: deps.fetch, clock, random: deps.random, showError: deps.showError, log },
    );
    services.set(videoId, service);
    try {
      const localPath = runPath(item, root);
      if (localPath === null) return;
      updateItem(videoId, { localPath, status: "downloading", autoResume: true, retryAt: undefined });
      const fileName = item.filename || lastSegment(item.relativePath) || "video";
      log(LOG, "start", fileName);
      const result = await service.startDownload(get(videoId) ?? item, localPath);
      const settled = (status: string | undefined) =>
        status === undefined || status === "paused" || status === "pending" || status === "failed";
      // "Done" only once the file on the disk is known to be the video's size.
      if (
        result &&
        !settled(get(videoId)?.status) &&
        (await checkDownloadedFile(localPath, result, videoId)) &&
        !settled(get(videoId)?.status)
      ) {
        updateItem(videoId, {
          status: "completed",
          progress: 100,
          speed: 0,
          eta: 0,
          autoResume: false,
          retryAt: undefined,
          error: undefined,
          xxh64: result.xxh64,
          md5: result.md5,
          check: undefined,
        });
      }
    } catch (error) {
      log(LOG, "run failed", videoId, error);
      // A run that broke down before it could settle its item must not leave it pending: the
      // scheduler would start it again at once, and again, for ever.
      const now = get(videoId);
      if (now && (now.status === "pending" || now.status === "downloading") && services.get(videoId) === service) {
        fail(videoId, `Could not start the download: ${error instanceof Error ? error.message : String(error)}`);
      }
    } finally {
      if (services.get(videoId) === service) {
        freshSample.delete(videoId);
        services.delete(videoId);
      }
      // The video stays among the running ones until its run has really ended (also after a
      // pause), so that a quick resume cannot start a second transfer into the same file.
      setRunning((r) => r.delete(videoId));
      listChanged();
    }
  }

  // ---- pause and resume ---------------------------------------------------------------------

  const PAUSED: DownloadPatch = { status: "paused", autoResume: false, retryAt: undefined, speed: 0, eta: 0 };
  /** A start by the user: pending again, with a clean slate of restarts. */
  const RESTART: DownloadPatch = {
    status: "pending",
    speed: 0,
    eta: 0,
    lastUpdated: 0,
    error: undefined,
    autoRestartCount: 0,
    retryAt: undefined,
    autoResume: true,
  };

  /** Cancels the item's run, if any, and lets the list forget it; returns the core's pause. */
  function stopRun(videoId: string): Promise<unknown> {
    const service = services.get(videoId);
    service?.cancel();
    services.delete(videoId);
    freshSample.delete(videoId);
    return invoke("pause_download", { videoId });
  }

  function pauseDownloadItem(videoId: string): void {
    const item = get(videoId);
    if (!item || item.status !== "downloading" || item.phase === "verifying") return;
    if (deps.isNativeShell()) stopRun(videoId).catch(() => {});
    updateItem(videoId, PAUSED);
  }

  /**
   * Runs an operation that waits on the core with the scheduler held: a pending item must not
   * start while the operation is pausing the items around it.
   */
  async function holding<T>(operation: () => Promise<T>): Promise<T> {
    holds++;
    try {
      return await operation();
    } finally {
      holds--;
      listChanged();
    }
  }

  async function toggleDownload(videoId: string): Promise<void> {
    const item = get(videoId);
    if (!item || !deps.isNativeShell()) return;
    if (item.status === "downloading") {
      await holding(async () => {
        try {
          await stopRun(videoId);
        } catch (error) {
          log(LOG, "pause failed", videoId, error);
          return;
        }
        updateItem(videoId, PAUSED);
      });
      return;
    }
    // The item runs next: after every item that is not pending, before the other pending ones.
    const { order, items } = store.getState();
    const isPending = (id: string) => id !== videoId && items[id]?.status === "pending";
    const reordered = [...order.filter((id) => id !== videoId && !isPending(id)), videoId, ...order.filter(isPending)];
    list.setOrder(reordered);
    updateItem(videoId, RESTART);
  }

  /** Deletes the unfinished files of these items; the files of finished ones stay. */
  async function deletePartialFiles(gone: readonly DownloadItem[]): Promise<void> {
    const paths = gone.filter((i) => i.localPath && i.status !== "completed").map((i) => i.localPath!);
    await Promise.all(
      paths.map((path) =>
        invoke("delete_download_file", { path }).catch((error) => log(LOG, "cannot delete", path, error)),
      ),
    );
  }

  async function removeDownloadItem(videoId: string): Promise<void> {
    const item = get(videoId);
    if (!item) return;
    const shell = deps.isNativeShell();
    const stopped = item.status === "downloading" && shell ? stopRun(videoId).catch(() => {}) : Promise.resolve();
    list.removeItems([videoId]);
    if (!shell) return;
    // The core's writer must be gone before its file is.
    await stopped;
    await deletePartialFiles([item]);
  }

  async function pauseAllDownloads(): Promise<void> {
    if (!deps.isNativeShell()) return;
    await holding(async () => {
      for (const service of services.values()) service.cancel();
      services.clear();
      freshSample.clear();
      try {
        await invoke("pause_all_downloads");
      } catch (error) {
        log(LOG, "pause all failed", error);
        return;
      }
      for (const item of list.list()) if (item.status !== "completed") updateItem(item.videoId, PAUSED);
    });
  }

  function resumeDownloads(videoIds: Iterable<string>): void {
    for (const videoId of videoIds) {
      const status = get(videoId)?.status;
      if (status === "paused" || status === "failed" || status === "pending") updateItem(videoId, RESTART);
    }
  }

  function resumeAllDownloads(): void {
    if (!deps.isNativeShell()) return;
    const ids = list
      .list()
      .filter((i) => i.status === "paused" || i.status === "failed")
      .map((i) => i.videoId);
    resumeDownloads(ids);
  }

  async function verifyAllDownloads(): Promise<void> {
    for (const item of list.list()) {
      if (item.status === "completed" && item.localPath) await verifyDownload(item);
    }
  }

  function clearCompletedDownloads(): void {
    list.removeItems(
      list
        .list()
        .filter((i) => i.status === "completed")
        .map((i) => i.videoId),
    );
  }

  async function clearAllDownloads(): Promise<void> {
    const all = list.list();
    if (deps.isNativeShell()) {
      await holding(async () => {
        await invoke("pause_all_downloads").catch((error) => log(LOG, "pause all failed", error));
        await deletePartialFiles(all);
      });
    }
    for (const service of services.values()) service.cancel();
    services.clear();
    freshSample.clear();
    list.replaceItems([]);
  }

  async function pauseDownloads(videoIds: Iterable<string>): Promise<void> {
    if (!deps.isNativeShell()) return;
    const chosen = [...videoIds];
    await holding(async () => {
      try {
        await Promise.all(chosen.filter((id) => get(id)?.status === "downloading").map(stopRun));
      } catch (error) {
        log(LOG, "pause failed", error);
        return;
      }
      for (const videoId of chosen) {
        const status = get(videoId)?.status;
        if (status !== undefined && status !== "completed") updateItem(videoId, PAUSED);
      }
    });
  }

  async function clearDownloads(videoIds: Iterable<string>): Promise<void> {
    const chosen = [...videoIds].map(get).filter((i): i is DownloadItem => i !== undefined);
    const shell = deps.isNativeShell();
    await holding(async () => {
      const stops = chosen.map((item) => {
        services.get(item.videoId)?.cancel();
        services.delete(item.videoId);
        freshSample.delete(item.videoId);
        return shell ? invoke("pause_download", { videoId: item.videoId }).catch(() => {}) : undefined;
      });
      list.removeItems(chosen.map((i) => i.videoId));
      if (!shell) return;
      await Promise.all(stops);
      await deletePartialFiles(chosen);
    });
  }

  function openDownloadFolder(videoId: string): void {
    const path = get(videoId)?.localPath;
    if (!path || !deps.isNativeShell()) return;
    invoke("open_path", { path }).catch((error) => log(LOG, "cannot open the folder", path, error));
  }

  function schedule(): void {
    const { items, order, running } = store.getState();
    if (queue.disposed || holds > 0 || order.length === 0 || !deps.isNativeShell() || !deps.sessionToken()) return;
    const root = deps.preferences.downloadPath();
    for (const item of dueItems(order, items, running, clock.now())) void runDownload(item, root);
  }

  /** False (and the item failed) when the finished file is not the video's size. */
  async function checkDownloadedFile(localPath: string, result: RunResult, videoId: string): Promise<boolean> {
    let size: number;
    try {
      size = (await invoke("get_file_info", { path: localPath })).size;
    } catch (error) {
      // The core checked the size as it finished; a query that fails now proves nothing either way.
      log(LOG, "file check failed", videoId, error);
      return true;
    }
    // The video's size from the service is what the file must hold; the size the storage's answer
    // stated only when the service gave none.
    const item = get(videoId);
    const expected = (item && videoSizeOf(undefined, item)) || result.expectedSize;
    if (size === 0) fail(videoId, "Downloaded file is empty");
    else if (expected > 0 && size !== expected)
      fail(videoId, `File incomplete: ${formatBytes(size)} of ${formatBytes(expected)}`);
    else return true;
    return false;
  }

  // ---- verification -------------------------------------------------------------------------

  function fetchSourceUrl(videoId: string): Promise<string | null> {
    return sourceUrlOf(client, videoId);
  }

  /**
   * The file's bytes against the digests its download recorded, read again from the disk; nothing
   * for a file without digests (downloaded by an earlier version), whose size alone was checked.
   */
  async function checkDigests(item: DownloadItem): Promise<DownloadCheck | undefined> {
    if (!item.xxh64) return undefined;
    const now = await invoke("hash_file", { path: item.localPath });
    const same = now.xxh64 === item.xxh64 && (!item.md5 || now.md5 === item.md5);
    if (!same) log(LOG, "changed on disk", item.videoId, item.xxh64, now.xxh64);
    return same ? "verified" : "changed";
  }

  async function verifyDownload(item: DownloadItem): Promise<void> {
    const { videoId } = item;
    if (!deps.isNativeShell() || !item.localPath) return;
    updateItem(videoId, {
      status: "downloading",
      phase: "verifying",
      error: VERIFYING_TEXT,
      speed: 0,
      eta: 0,
      check: undefined,
    });
    try {
      const streamUrl = await fetchSourceUrl(videoId);
      const answer = await invoke("verify_download_file", { localPath: item.localPath, streamUrl });
      if (answer.status === "incomplete" || answer.status === "missing") {
        updateItem(videoId, { status: "pending", speed: 0, eta: 0, lastUpdated: 0, error: undefined });
      } else if (answer.status === "complete") {
        updateItem(videoId, { status: "completed", progress: 100, error: undefined, check: await checkDigests(item) });
      } else {
        updateItem(videoId, { status: "failed", error: answer.message });
      }
    } catch (error) {
      log(LOG, "verification failed", videoId, error);
      updateItem(videoId, { status: "completed", error: undefined });
    }
  }

  // ---- progress, watchdog, wake-ups ---------------------------------------------------------

  function onProgress(event: { videoId: string; progress: number; downloadedBytes: number; totalBytes: number }): void {
    const item = get(event.videoId);
    if (!item) return;
    const now = clock.now();
    const patch: DownloadPatch = { progress: event.progress, error: undefined, phase: undefined };
    // Bytes are flowing, so the core has already replaced the old file: later attempts resume.
    if (item.overwrite) patch.overwrite = false;
    let speed = item.speed ?? 0;
    if (!item.lastUpdated || freshSample.has(item.videoId)) {
      freshSample.delete(item.videoId);
      patch.downloadedBytes = event.downloadedBytes;
      patch.lastUpdated = now;
    } else {
      const seconds = (now - item.lastUpdated) / 1000;
      if (seconds >= 0.5) {
        const rate = Math.max(0, (event.downloadedBytes - (item.downloadedBytes ?? 0)) / seconds);
        speed = speed > 0 ? 0.6 * speed + 0.4 * rate : rate;
        patch.speed = speed;
        patch.downloadedBytes = event.downloadedBytes;
        patch.lastUpdated = now;
      }
    }
    patch.eta = speed > 0 ? Math.max(0, event.totalBytes - event.downloadedBytes) / speed : 0;
    updateItem(event.videoId, patch);
  }

  // Only a transfer that the core is running can stall; a run that is waiting to retry shows its
  // own notice, and a verification is not a transfer. Only the runs are looked at, never the list.
  function watchdog(): void {
    const now = clock.now();
    const { items } = store.getState();
    for (const [videoId, service] of [...services]) {
      const item = items[videoId];
      if (!item || item.status !== "downloading" || !item.lastUpdated || !service.inTransfer) continue;
      if (now - item.lastUpdated >= stallThresholdMs && item.phase !== "stalled") {
        updateItem(videoId, { speed: 0, eta: 0, phase: "stalled", error: STALL_TEXT });
      }
    }
  }

  const unlisten = deps.isNativeShell() ? deps.listen("download-progress", onProgress) : () => {};
  const watchdogTimer: TimerHandle = clock.setInterval(watchdog, watchdogPeriodMs);
  const stopFollowing = deps.onContextChange?.(schedule) ?? (() => {});

  function reopenFinished(videoId: string, localPath: string | undefined, patch: DownloadPatch): void {
    const now = get(videoId);
    if (now?.status === "completed" && now.localPath === localPath) updateItem(videoId, patch);
  }

  async function haltForClose(): Promise<void> {
    for (const service of services.values()) service.cancel();
    await invoke("pause_all_downloads").catch(() => {});
  }

  function dispose(): void {
    if (queue.disposed) return;
    queue.dispose();
    unlisten();
    stopFollowing();
    clock.clearInterval(watchdogTimer);
    for (const [videoId, service] of services) {
      service.cancel();
      invoke("pause_download", { videoId }).catch(() => {});
    }
  }

  return {
    store,
    queueVideoDownload,
    queueVideoDownloads,
    chooseDownloadRoot,
    pickDownloadFolder,
    runDownload,
    schedule,
    checkDownloadedFile,
    verifyDownload: (videoId) => {
      const item = get(videoId);
      return item ? verifyDownload(item) : Promise.resolve();
    },
    pauseDownloadItem,
    toggleDownload,
    removeDownloadItem,
    pauseAllDownloads,
    resumeAllDownloads,
    verifyAllDownloads,
    clearCompletedDownloads,
    clearAllDownloads,
    pauseDownloads,
    resumeDownloads,
    clearDownloads,
    openDownloadFolder,
    updateItem,
    addItems,
    takeListChanges: () => list.takeChanges(),
    reopenFinished,
    haltForClose,
    placer,
    services,
    dispose,
  };
}
