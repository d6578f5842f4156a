// The upload list and everything that moves it: queueing chosen files, the scheduler that runs
// three uploads at a time, one `UploadService` per run, the user's operations on an item, and the
// wake-ups on retry times and when the network returns.
//
// Made by `createUploadManager` from its collaborators; it owns its store (items by `id` plus
// their order) and knows nothing of React. Dispose it on sign-out.

import type { StoreApi } from "zustand/vanilla";
import type { ToastType } from "../common/toasts";
import { RESTORED_TEXT } from "./downloadManager";
import type { TransferServices } from "./services";
import type { RetryWaker } from "./retryWaker";
import { dueItems, type ListJournal, type TransferListState } from "./transferList";
import { createTransferQueue } from "./transferQueue";
import { chooseChunkSize, chunkCount, mergeUpload, newUploadId, type UploadItem, type UploadPatch } from "./uploadItem";
import { UploadService } from "./uploadService";

const LOG = "[UploadService]";
const NONE: ReadonlySet<string> = new Set();

/** What the upload list keeps its index by: the project of each upload that is not completed. */
export const openUploadProject = (item: UploadItem): string | undefined =>
  item.status === "completed" ? undefined : item.projectId;

export type UploadListState = TransferListState<UploadItem>;

export interface UploadManagerDeps extends TransferServices {
  toast: (toast: { type: ToastType; message: string; duration?: number }) => void;
  showError: (message: string) => void;
  /** Where chosen files go: the open project and folder. */
  target: () => { projectId: string | null; folderId: string | null };
  isB2Url: (url: string) => boolean;
  /** Calls the listener whenever the network comes back; returns the function that stops it. */
  onOnline: (listener: () => void) => () => void;
  /** The retry timer shared with the download list; the manager makes its own without one. */
  waker?: RetryWaker;
  /** Keeps the list at a run's checkpoints (see `UploadServiceDeps.checkpoint`). */
  checkpoint?: () => Promise<void>;
  /**
   * Calls the listener whenever something that decides whether uploads may start changes (the
   * session); returns the function that stops it.
   */
  onContextChange?: (listener: () => void) => () => void;
  log?: (...args: unknown[]) => void;
}

/** What the page may do with the uploads: the user's operations and the list's store. */
export interface UploadManager {
  readonly store: StoreApi<UploadListState>;
  /** "Upload Files": the chooser for several files, each queued into the open project and folder. */
  pickFilesForUpload(): Promise<void>;
  /** Queues the files at these paths (those the core can read) into a project and folder. */
  queueFiles(paths: readonly string[], projectId: string, folderId: string | null): Promise<UploadItem[]>;
  /** Appends items whose `id` is not listed yet (folder uploads, restore). */
  addItems(items: readonly UploadItem[]): void;
  /** What changed in the list since the last call, for saves that carry only the change. */
  takeListChanges(): ListJournal;
  /**
   * The keys of a project's uploads that are not completed (those the project shows), in the
   * order they came; the list keeps them by project, so asking costs nothing at any length.
   */
  openUploadsOf(projectId: string): ReadonlySet<string>;
  pauseUploadItem(item: UploadItem): Promise<void>;
  resumeUploadItem(item: UploadItem): void;
  retryUploadItem(item: UploadItem): void;
  removeUploadItem(item: UploadItem): void;
  pauseUploads(ids: Iterable<string>): void;
  resumeUploads(ids: Iterable<string>): void;
  clearUploads(ids: Iterable<string>): void;
  /** "Upload all pending": every pending upload starts now, past the limit and retry times. */
  uploadAllPending(): void;
  /**
   * The window closes: every run stops at once, and the core's transfers with it, leaving the
   * items as they are so that the next start resumes them.
   */
  haltForClose(): Promise<void>;
  dispose(): void;
}

/** The manager's workings, for the engine's own pieces: its runs, its schedule and its item updates. */
export interface UploadManagerWorkings extends UploadManager {
  runUpload(item: UploadItem): Promise<void>;
  schedule(): void;
  updateItem(id: string, patch: UploadPatch): void;
  /** Removes items from the list (no core or service calls). */
  dropItems(ids: Iterable<string>): void;
  readonly services: ReadonlyMap<string, UploadService>;
}

export function createUploadManager(deps: UploadManagerDeps): UploadManagerWorkings {
  const log = deps.log ?? ((...args: unknown[]) => console.log(...args));
  const { clock, invoke } = deps;
  const queue = createTransferQueue<UploadItem, UploadPatch>({
    keyOf: (item) => item.id,
    merge: mergeUpload,
    clock,
    waker: deps.waker,
    onOnline: deps.onOnline,
    schedule: () => schedule(),
    networkBack: { retryAt: undefined, error: RESTORED_TEXT },
    indexBy: openUploadProject,
  });
  const { list, changed: listChanged } = queue;
  const { store, get, updateItem, addItems, setRunning } = list;
  const services = new Map<string, UploadService>();

  function dropItems(ids: Iterable<string>): void {
    list.removeItems(ids);
  }

  // ---- queueing -----------------------------------------------------------------------------

  async function queueFiles(
    paths: readonly string[],
    projectId: string,
    folderId: string | null,
  ): Promise<UploadItem[]> {
    const items: UploadItem[] = [];
    const taken = new Set<string>();
    for (const path of paths) {
      let info: { name: string; size: number };
      try {
        info = await invoke("get_file_info", { path });
      } catch (error) {
        log(LOG, "cannot read a chosen file; skipped", path, error);
        continue;
      }
      let id = newUploadId(clock.now(), deps.random);
      while (get(id) || taken.has(id)) id = newUploadId(clock.now(), deps.random);
      taken.add(id);
      items.push({
        id,
        fileName: info.name,
        filePath: path,
        fileSize: info.size,
        projectId,
        folderId,
        progress: 0,
        chunksCompleted: 0,
        totalChunks: chunkCount(info.size, chooseChunkSize(info.size)),
        status: "pending",
        ...(await fileAsQueued(path)),
      });
    }
    if (!queue.disposed) addItems(items);
    return items;
  }

  /**
   * The modification time and identity of a file being queued: every run checks that the file is
   * still this one, so that a file changed while it waits is not uploaded as if it were the same.
   * When they cannot be read here, the first run records them.
   */
  async function fileAsQueued(path: string): Promise<Pick<UploadItem, "fileMtimeMs" | "fileIdentity">> {
    try {
      const check = await invoke("validate_file_for_upload", { filePath: path });
      return {
        ...(check.currentMtime !== null && check.currentMtime > 0 ? { fileMtimeMs: check.currentMtime } : {}),
        ...(check.fileIdentity ? { fileIdentity: check.fileIdentity } : {}),
      };
    } catch (error) {
      log(LOG, "cannot read a queued file's modification time; its first run will", path, error);
      return {};
    }
  }

  async function pickFilesForUpload(): Promise<void> {
    if (!deps.isNativeShell()) return;
    const { projectId, folderId } = deps.target();
    if (!projectId) return;
    let answer: string[] | string | null;
    try {
      answer = await invoke("dialog.open", { multiple: true, directory: false, title: "Choose files to upload" });
    } catch (error) {
      log(LOG, "file chooser failed", error);
      return;
    }
    const paths = Array.isArray(answer) ? answer : answer ? [answer] : [];
    if (paths.length > 0) await queueFiles(paths, projectId, folderId);
  }

  // ---- running ------------------------------------------------------------------------------

  async function runUpload(item: UploadItem): Promise<void> {
    const { id } = item;
    if (queue.disposed || store.getState().running.has(id)) return;
    setRunning((r) => r.add(id));
    const service = new UploadService(deps.apiUrl(), deps.sessionToken(), updateItem, get, {
      invoke,
      fetch: deps.fetch,
      clock,
      showError: deps.showError,
      isB2Url: deps.isB2Url,
      log,
      ...(deps.checkpoint ? { checkpoint: deps.checkpoint } : {}),
    });
    services.set(id, service);
    try {
      const start = get(id) ?? item;
      updateItem(id, { status: "uploading", autoResume: true, retryAt: undefined });
      await service.uploadFile(start);
    } catch (error) {
      log(LOG, "run failed", id, error);
      // A run that broke down without settling its item must not leave it running with no run
      // behind it, nor pending for the scheduler to start again at once, for ever.
      const status = get(id)?.status;
      if ((status === "uploading" || status === "pending") && services.get(id) === service) {
        const message = error instanceof Error ? error.message : String(error);
        updateItem(id, {
          status: "failed",
          error: `Could not run the upload: ${message}`,
          speed: 0,
          eta: 0,
          autoResume: false,
          retryAt: undefined,
        });
      }
    } finally {
      if (services.get(id) === service) services.delete(id);
      setRunning((r) => r.delete(id));
      listChanged();
    }
  }

  function schedule(): void {
    const { items, order, running } = store.getState();
    if (queue.disposed || order.length === 0 || !deps.sessionToken()) return;
    for (const item of dueItems(order, items, running, clock.now())) void runUpload(item);
  }

  // ---- the user's operations on one item -------------------------------------------------------

  async function pauseUploadItem(item: UploadItem): Promise<void> {
    services.get(item.id)?.pause();
    updateItem(item.id, {
      status: "paused",
      speed: 0,
      eta: 0,
      autoResume: false,
      retryAt: undefined,
      error: undefined,
    });
    await invoke("pause_upload", { transferId: item.id }).catch(() => {});
  }

  function resumeUploadItem(item: UploadItem): void {
    updateItem(item.id, { status: "pending", error: undefined, retryAt: undefined, autoResume: true });
  }

  function retryUploadItem(item: UploadItem): void {
    updateItem(item.id, { status: "pending", error: undefined, retryCount: 0, retryAt: undefined, autoResume: true });
  }

  function removeUploadItem(item: UploadItem): void {
    const current = get(item.id) ?? item;
    const service = services.get(item.id);
    service?.cancel();
    services.delete(item.id);
    setRunning((r) => r.delete(item.id));
    invoke("pause_upload", { transferId: item.id }).catch(() => {});
    if (current.uploadId && current.status !== "completed" && current.status !== "processing") {
      invoke("abort_upload", {
        uploadId: current.uploadId,
        apiUrl: deps.apiUrl(),
        sessionToken: deps.sessionToken(),
      }).catch(() => {});
    }
    dropItems([item.id]);
  }

  // ---- the user's operations on several items ---------------------------------------------------

  function pauseUploads(ids: Iterable<string>): void {
    for (const id of ids) {
      if (get(id)?.status !== "uploading") continue;
      services.get(id)?.pause();
      invoke("pause_upload", { transferId: id }).catch(() => {});
      updateItem(id, { status: "paused", speed: 0, eta: 0, autoResume: false, retryAt: undefined });
    }
  }

  function resumeUploads(ids: Iterable<string>): void {
    for (const id of ids) {
      const status = get(id)?.status;
      if (status === "paused" || status === "failed" || status === "pending") {
        updateItem(id, { status: "pending", error: undefined, autoResume: true, retryAt: undefined, retryCount: 0 });
      }
    }
  }

  function clearUploads(ids: Iterable<string>): void {
    for (const id of [...ids]) {
      const item = get(id);
      if (item) removeUploadItem(item);
    }
  }

  function uploadAllPending(): void {
    for (const item of list.list()) if (item.status === "pending") void runUpload(item);
  }

  async function haltForClose(): Promise<void> {
    for (const service of services.values()) service.pause();
    const { items, order } = store.getState();
    const uploading = order.filter((id) => items[id]?.status === "uploading");
    const quiet = (p: Promise<unknown>) => p.catch(() => {});
    await Promise.all([
      quiet(invoke("pause_all_uploads")),
      ...uploading.map((transferId) => quiet(invoke("pause_upload", { transferId }))),
    ]);
  }

  const stopFollowing = deps.onContextChange?.(schedule) ?? (() => {});

  function dispose(): void {
    if (queue.disposed) return;
    queue.dispose();
    stopFollowing();
    for (const [id, service] of services) {
      service.pause();
      invoke("pause_upload", { transferId: id }).catch(() => {});
    }
  }

  return {
    store,
    pickFilesForUpload,
    queueFiles,
    runUpload,
    schedule,
    updateItem,
    addItems,
    takeListChanges: () => list.takeChanges(),
    openUploadsOf: (projectId) => list.keysWith(projectId) ?? NONE,
    dropItems,
    pauseUploadItem,
    resumeUploadItem,
    retryUploadItem,
    removeUploadItem,
    pauseUploads,
    resumeUploads,
    clearUploads,
    uploadAllPending,
    haltForClose,
    services,
    dispose,
  };
}
