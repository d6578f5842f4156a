// Both transfer lists kept across restarts: the snapshot stored in the core's state file, the
// rhythm of saving it, the restore at start, and the close request held while transfers run.
//
// Everything here is given its collaborators, so the rules run with fake time in tests; the
// application's wiring is in keepTransfers.ts.

import type { Json } from "../bridge/commands";
import { isObject } from "../service/api";
import { formatBytes } from "../library/format";
import type { Clock, TimerHandle } from "./clock";
import type { DownloadItem } from "./downloadItem";
import type { Invoke } from "./downloadService";
import type { UploadItem } from "./uploadItem";

export const SNAPSHOT_VERSION = 2;
export const SAVE_PAGE_MEASURE = "vantri:transfers-save-page";
export const SAVE_MEASURE = "vantri:transfers-save";
export const SNAPSHOT_MEASURE = "vantri:transfers-snapshot";
export const SNAPSHOT_SLICE_MS = 8;
export const SAVE_DELAY_MS = 3000;
/**
 * A save of a very long list takes seconds (the core writes the whole document and its backup):
 * the next one then waits this many times as long as the last took, up to `MAX_SAVE_DELAY_MS`,
 * so that saving never takes more than a small share of the disk and the page.
 */
export const SAVE_COST_FACTOR = 5;
export const MAX_SAVE_DELAY_MS = 30_000;
/** Stored finished downloads checked at once during a restore. */
export const RESTORE_CHECKS_AT_ONCE = 8;

export const CLOSE_TITLE = "Close Vantri?";
export const CLOSE_TEXT =
  "Uploads and downloads are still active. Closing will pause network work and they will continue automatically the next time you open Vantri.";
export const CLOSE_OK = "Close and resume later";
export const CLOSE_CANCEL = "Keep running";

export interface TransferSnapshot {
  version: number;
  savedAt: number;
  items: DownloadItem[];
  uploads: UploadItem[];
}

interface Persisted {
  status: string;
  speed?: number;
  eta?: number;
  lastUpdated?: number;
  autoResume?: boolean;
  retryAt?: number;
}

/**
 * An item as stored: a running or pending item becomes "pending" with `autoResume` and no retry
 * time; every item loses its momentary speed, time left and sample time.
 */
export function normalizeForSave<T extends Persisted>(item: T, runningStatus: string): T {
  // Object.assign rather than a spread: several times faster over a list of 100,000 items.
  const stored: T = Object.assign({}, item);
  stored.speed = 0;
  stored.eta = 0;
  stored.lastUpdated = 0;
  if (item.status === runningStatus || item.status === "pending") {
    stored.status = "pending";
    stored.autoResume = true;
    delete stored.retryAt;
  }
  return stored;
}

/** As `normalizeForSave`; a paused item that was meant to resume continues too. */
export function normalizeForRestore<T extends Persisted>(item: T, runningStatus: string): T {
  const restored = normalizeForSave(item, runningStatus);
  if (restored.status === "paused" && restored.autoResume === true) {
    restored.status = "pending";
    delete restored.retryAt;
  }
  return restored;
}

export function makeSnapshot(downloads: readonly DownloadItem[], uploads: readonly UploadItem[], now: number): TransferSnapshot {
  return {
    version: SNAPSHOT_VERSION,
    savedAt: now,
    items: downloads.map((item) => normalizeForSave(item, "downloading")),
    uploads: uploads.map((item) => normalizeForSave(item, "uploading")),
  };
}

/** Lets the page draw before going on. */
const yieldToPage = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/**
 * Makes snapshots as JSON text. Every change of an item replaces its object, so an item's text is
 * kept while its object stays: a save of a long list serialises only what changed since the last.
 * The lists are taken when it is called; making the texts of many items goes in slices of about
 * `SNAPSHOT_SLICE_MS` with the page drawn between them, and the time spent is recorded as the
 * user-timing entry `SNAPSHOT_MEASURE`.
 */
export function snapshotWriter(): (downloads: readonly DownloadItem[], uploads: readonly UploadItem[], now: number) => Promise<string> {
  const texts = new WeakMap<object, string>();
  const textOf = <T extends Persisted & object>(item: T, runningStatus: string): string => {
    let text = texts.get(item);
    if (text === undefined) {
      text = JSON.stringify(normalizeForSave(item, runningStatus));
      texts.set(item, text);
    }
    return text;
  };
  return async (downloads, uploads, now) => {
    let busy = 0;
    const began = performance.now();
    let sliceStart = began;
    const join = async <T extends Persisted & object>(list: readonly T[], runningStatus: string) => {
      const out = new Array<string>(list.length);
      for (let i = 0; i < list.length; i++) {
        out[i] = textOf(list[i]!, runningStatus);
        if ((i & 255) === 255 && performance.now() - sliceStart > SNAPSHOT_SLICE_MS) {
          busy += performance.now() - sliceStart;
          await yieldToPage();
          sliceStart = performance.now();
        }
      }
      return out.join(",");
    };
    const items = await join(downloads, "downloading");
    const sent = await join(uploads, "uploading");
    const text = `{"version":${SNAPSHOT_VERSION},"savedAt":${now},"items":[${items}],"uploads":[${sent}]}`;
    busy += performance.now() - sliceStart;
    performance.clearMeasures(SNAPSHOT_MEASURE);
    performance.measure(SNAPSHOT_MEASURE, { start: began, duration: busy });
    return text;
  };
}

// ---- saving -----------------------------------------------------------------------------------

export interface TransferSaver<S = TransferSnapshot> {
  /** A list changed: a save follows within `SAVE_DELAY_MS` carrying the newest state. */
  changed(): void;
  /** Saves the newest state now (after a save already under way) and drops the waiting one. */
  saveNow(snapshot?: S): Promise<void>;
  /** Nothing is saved until enabled (the restore must be in the lists first); then a save follows. */
  enable(): void;
  dispose(): void;
}

/**
 * At most one save per `SAVE_DELAY_MS` (longer after a slow save, see `SAVE_COST_FACTOR`) and
 * never two at once: the snapshot is made when the save starts, so it carries the newest state; a
 * save that comes due while another is under way waits for it. A failed save is logged and
 * forgotten: the next change saves again.
 */
export function createTransferSaver<S = TransferSnapshot>(deps: {
  clock: Clock;
  snapshot: () => S | Promise<S>;
  save: (snapshot: S) => Promise<unknown>;
  log?: (...args: unknown[]) => void;
}): TransferSaver<S> {
  const log = deps.log ?? ((...args: unknown[]) => console.log(...args));
  let timer: TimerHandle | null = null;
  let last: Promise<void> = Promise.resolve();
  let enabled = false;
  let disposed = false;

  /** A save waiting for the one under way, shared by everyone who asks meanwhile. */
  let queued: Promise<void> | null = null;
  /** How long the last save took, start to disk. */
  let lastDuration = 0;

  function write(snapshot?: S): Promise<void> {
    // Without a snapshot of its own, a save carries the state when it starts: every caller
    // waiting for the one already queued is served by it.
    if (!snapshot && queued) return queued;
    const run = last.then(async () => {
      if (run === queued) queued = null;
      if (disposed) return;
      // Two user-timing entries: the hand-over of the snapshot to the core (its making has its
      // own, see snapshotWriter), and the whole save until the core has it on disk; only the
      // last save's stay.
      performance.clearMeasures(SAVE_PAGE_MEASURE);
      performance.clearMeasures(SAVE_MEASURE);
      const began = deps.clock.now();
      const t0 = performance.now();
      try {
        const taken = snapshot ?? (await deps.snapshot());
        const start = performance.now();
        const saving = deps.save(taken);
        performance.measure(SAVE_PAGE_MEASURE, { start, end: performance.now() });
        await saving;
        performance.measure(SAVE_MEASURE, { start: t0, end: performance.now() });
      } catch (error) {
        log("[Transfers] saving the transfer lists failed", error);
      }
      lastDuration = deps.clock.now() - began;
    });
    last = run;
    if (!snapshot) queued = run;
    return run;
  }

  return {
    changed() {
      if (!enabled || disposed || timer !== null) return;
      const delay = Math.min(MAX_SAVE_DELAY_MS, Math.max(SAVE_DELAY_MS, SAVE_COST_FACTOR * lastDuration));
      timer = deps.clock.setTimeout(() => {
        timer = null;
        void write();
      }, delay);
    },
    saveNow(snapshot) {
      if (!enabled) return Promise.resolve();
      if (timer !== null) deps.clock.clearTimeout(timer);
      timer = null;
      return write(snapshot);
    },
    enable() {
      enabled = true;
      this.changed();
    },
    dispose() {
      disposed = true;
      if (timer !== null) deps.clock.clearTimeout(timer);
      timer = null;
    },
  };
}

// ---- restoring --------------------------------------------------------------------------------

const DOWNLOAD_STATUSES = new Set(["pending", "downloading", "paused", "completed", "failed"]);
const UPLOAD_STATUSES = new Set(["pending", "uploading", "paused", "processing", "completed", "failed"]);

function storedDownloads(value: unknown): DownloadItem[] | null {
  if (!Array.isArray(value)) return null;
  // A hand-edited or foreign file must not break the page: entries that are not items are left out.
  return value.filter(
    (v): v is DownloadItem =>
      isObject(v) && typeof v.videoId === "string" && v.videoId !== "" && DOWNLOAD_STATUSES.has(String(v.status)) && typeof v.relativePath === "string",
  );
}

function storedUploads(value: unknown): UploadItem[] | null {
  if (!Array.isArray(value)) return null;
  return value.filter(
    (v): v is UploadItem =>
      isObject(v) && typeof v.id === "string" && v.id !== "" && UPLOAD_STATUSES.has(String(v.status)) && typeof v.filePath === "string",
  );
}

export interface RestoreDeps {
  invoke: Invoke;
  /** The session token once the stored one has been read ("" when signed out). */
  sessionToken: () => Promise<string>;
  fetchSourceUrl: (videoId: string) => Promise<string | null>;
  log?: (...args: unknown[]) => void;
}

export interface RestoredLists {
  downloads: DownloadItem[] | null;
  uploads: UploadItem[] | null;
}

const requeued = (item: DownloadItem, patch: Partial<DownloadItem>): DownloadItem => ({
  ...item,
  status: "pending",
  speed: 0,
  eta: 0,
  lastUpdated: 0,
  ...patch,
});

/** A stored finished download, checked against its file on disk and at the service. */
async function checkFinished(item: DownloadItem, deps: RestoreDeps): Promise<DownloadItem> {
  let size: number;
  try {
    size = (await deps.invoke("get_file_info", { path: item.localPath })).size;
  } catch {
    return requeued(item, { progress: 0, error: "File not found on disk" });
  }
  if (size === 0) return requeued(item, { progress: 0, error: "File missing or empty" });
  const expected = Number(item.sizeBytes) || 0;
  if (expected > 0 && size < expected) {
    return requeued(item, {
      downloadedBytes: size,
      progress: Math.round((size / expected) * 100),
      error: `Incomplete: ${formatBytes(size)} of ${formatBytes(expected)}`,
    });
  }
  try {
    if (!(await deps.sessionToken())) return item;
    const streamUrl = await deps.fetchSourceUrl(item.videoId);
    if (!streamUrl) return item;
    const answer = await deps.invoke("verify_download_file", { localPath: item.localPath, streamUrl });
    if (answer.status === "incomplete" || answer.status === "missing") return requeued(item, { error: answer.message });
  } catch (error) {
    (deps.log ?? console.log)("[Transfers] verifying a restored download failed", item.videoId, error);
  }
  return item;
}

/** Maps `items` through `check`, at most `limit` at once, keeping their order. */
async function mapLimited<T>(items: readonly T[], limit: number, check: (item: T) => Promise<T>): Promise<T[]> {
  const out = items.slice();
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const i = next++;
      out[i] = await check(items[i]!);
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker));
  return out;
}

/** The stored lists, ready to be listed again; null for a list the file does not hold. */
export async function restoreTransfers(deps: RestoreDeps): Promise<RestoredLists> {
  let stored: Json;
  try {
    stored = await deps.invoke("get_download_state");
  } catch (error) {
    (deps.log ?? console.log)("[Transfers] reading the stored transfer lists failed", error);
    return { downloads: null, uploads: null };
  }
  const state = isObject(stored) ? stored : {};
  const downloadsIn = storedDownloads(state.items);
  const uploadsIn = storedUploads(state.uploads);

  const downloads =
    downloadsIn &&
    (await mapLimited(downloadsIn, RESTORE_CHECKS_AT_ONCE, async (stored) => {
      const item = normalizeForRestore(stored, "downloading");
      if (item.status === "pending") return item;
      if (stored.status === "completed" && stored.localPath) return checkFinished(item, deps);
      return item;
    }));

  const uploads =
    uploadsIn &&
    uploadsIn.map((stored) => {
      const item = stored.autoResume === undefined ? { ...stored, autoResume: stored.status === "paused" && !!stored.uploadId } : stored;
      return normalizeForRestore(item, "uploading");
    });

  return { downloads, uploads };
}

// ---- closing the window -----------------------------------------------------------------------

export interface CloseGuardDeps<S = TransferSnapshot> {
  invoke: Invoke;
  listen: (event: "window-close-requested", handler: () => void) => () => void;
  /** True while any transfer runs or waits to run. */
  busy: () => boolean;
  snapshot: () => S | Promise<S>;
  /** Stops every running transfer in the page and awaits the core's pauses. */
  pauseEverything: () => Promise<void>;
  save: (snapshot: S) => Promise<void>;
  log?: (...args: unknown[]) => void;
}

/**
 * Holds the window's close request while transfers run or wait, and asks first. On "Close and
 * resume later" the lists are taken as they stand before anything is stopped (so running items
 * are stored as pending, to continue next time; the question may have stayed open while they
 * ran on), everything stops, the lists are saved and the window closes.
 */
export function guardWindowClose<S>(deps: CloseGuardDeps<S>): () => void {
  let confirmed = false;
  let asking = false;
  const close = () => deps.invoke("window.close").catch((error) => (deps.log ?? console.log)("[Transfers] closing the window failed", error));

  async function onCloseRequested(): Promise<void> {
    if (confirmed || !deps.busy()) {
      confirmed = true;
      await close();
      return;
    }
    if (asking) return;
    asking = true;
    let leave: boolean;
    try {
      leave = await deps.invoke("dialog.message", { title: CLOSE_TITLE, message: CLOSE_TEXT, kind: "warning", okLabel: CLOSE_OK, cancelLabel: CLOSE_CANCEL });
    } catch (error) {
      (deps.log ?? console.log)("[Transfers] the close question failed", error);
      leave = false;
    } finally {
      asking = false;
    }
    if (!leave) return;
    const snapshot = await deps.snapshot();
    await deps.pauseEverything().catch(() => {});
    await deps.save(snapshot).catch(() => {});
    confirmed = true;
    await close();
  }

  return deps.listen("window-close-requested", () => void onCloseRequested());
}
