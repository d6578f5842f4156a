// Both transfer lists kept across restarts: the snapshot stored in the core's state file, the
// rhythm of saving it, the restore at start, and the close request held while transfers run.
//
// Everything here is given its collaborators, so the rules run with fake time in tests; the
// application's wiring is in keepTransfers.ts.

import type { Json, MessageDialogOptions, StatePage } from "../bridge/commands";
import { isObject } from "../service/api";
import { formatBytes } from "../common/format";
import type { Clock, TimerHandle } from "./clock";
import type { DownloadItem } from "./downloadItem";
import { eachInSlices, slices } from "./slices";
import type { Invoke } from "./services";
import type { UploadItem } from "./uploadItem";

export const SNAPSHOT_VERSION = 2;
export const SAVE_PAGE_MEASURE = "vantri:transfers-save-page";
export const SAVE_MEASURE = "vantri:transfers-save";
export const SNAPSHOT_MEASURE = "vantri:transfers-snapshot";
export const RESTORE_MEASURE = "vantri:transfers-restore";
export const RESTORE_PAGE_MEASURE = "vantri:transfers-restore-page";
export const SNAPSHOT_SLICE_MS = 8;
export const SAVE_DELAY_MS = 3000;
/**
 * A whole save of a very long list takes seconds of the page's time (the lists are written out and
 * handed over in full): after one, the next save waits this many times as long as it took, up to
 * `MAX_SAVE_DELAY_MS`, so that saving never takes more than a small share of the page. Saves of
 * what changed cost the page little at any length and keep to `SAVE_DELAY_MS`.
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
/** The question when the final save of "Close and resume later" fails. */
export const SAVE_FAILED_TITLE = "Transfers not saved";
export const CLOSE_ANYWAY = "Close anyway";
export const KEEP_OPEN = "Keep Vantri open";

/** The text of a failure as the bridge gives it (the core's error string). */
function reasonOf(error: unknown): string {
  const text = typeof error === "string" ? error : error instanceof Error ? error.message : String(error);
  return text.trim().replace(/[.\s]+$/, "") || "unknown error";
}

/** The one notification when the stored lists cannot be read back at all. */
export function restoreFailedMessage(error: unknown): string {
  return `Your transfer list could not be restored: ${reasonOf(error)}.`;
}

/** The one notification for stored items that were left out because they are damaged. */
export function droppedItemsMessage(count: number): string {
  return count === 1
    ? "1 saved transfer could not be restored because its record is damaged, and was left out of the list."
    : `${count} saved transfers could not be restored because their records are damaged, and were left out of the list.`;
}

/** The notification of a failing save, once per run of failures. */
export function saveFailedMessage(error: unknown): string {
  return `Your transfer list could not be saved (${reasonOf(error)}). Until saving works again, changes to your transfers will not come back after a restart.`;
}

/** The question when "Close and resume later" could not save the lists. */
export function closeSaveFailedText(error: unknown): string {
  return `Vantri could not save your transfer list (${reasonOf(error)}), so the transfers that are running would not continue the next time you open Vantri. Keep Vantri open to fix the problem and close again, or close anyway.`;
}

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
  // What a running item was doing ends with its run, and what a check found holds for that moment.
  delete (stored as { phase?: unknown }).phase;
  delete (stored as { check?: unknown }).check;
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

export function makeSnapshot(
  downloads: readonly DownloadItem[],
  uploads: readonly UploadItem[],
  now: number,
): TransferSnapshot {
  return {
    version: SNAPSHOT_VERSION,
    savedAt: now,
    items: downloads.map((item) => normalizeForSave(item, "downloading")),
    uploads: uploads.map((item) => normalizeForSave(item, "uploading")),
  };
}

/** The texts of items as stored, by the item's object: an item's text is made once per change. */
const storedTexts = new WeakMap<object, string>();

/** An item as JSON text in its stored form (`normalizeForSave`). */
export function storedText<T extends Persisted & object>(item: T, runningStatus: string): string {
  let text = storedTexts.get(item);
  if (text === undefined) {
    text = JSON.stringify(normalizeForSave(item, runningStatus));
    storedTexts.set(item, text);
  }
  return text;
}

/**
 * Makes snapshots as JSON text. Every change of an item replaces its object, so an item's text is
 * kept while its object stays: a save of a long list serialises only what changed since the last.
 * The lists are taken when it is called; making the texts of many items goes in slices of about
 * `SNAPSHOT_SLICE_MS` with the page drawn between them, and the time spent is recorded as the
 * user-timing entry `SNAPSHOT_MEASURE`.
 */
export function snapshotWriter(
  clock: Pick<Clock, "now"> = { now: () => performance.now() },
): (downloads: readonly DownloadItem[], uploads: readonly UploadItem[], now: number) => Promise<string> {
  return async (downloads, uploads, now) => {
    const began = performance.now();
    const pace = slices(clock, SNAPSHOT_SLICE_MS);
    const join = async <T extends Persisted & object>(list: readonly T[], runningStatus: string) => {
      const out = new Array<string>(list.length);
      await eachInSlices(list, pace, (item, i) => {
        out[i] = storedText(item, runningStatus);
      });
      return out.join(",");
    };
    const items = await join(downloads, "downloading");
    const sent = await join(uploads, "uploading");
    const text = `{"version":${SNAPSHOT_VERSION},"savedAt":${now},"items":[${items}],"uploads":[${sent}]}`;
    performance.clearMeasures(SNAPSHOT_MEASURE);
    performance.measure(SNAPSHOT_MEASURE, { start: began, duration: pace.busyMs() });
    return text;
  };
}

// ---- saving -----------------------------------------------------------------------------------

/** What became of one save: on disk, or the failure. */
export type SaveOutcome = { ok: true } | { ok: false; error: unknown };

export interface TransferSaver<S = TransferSnapshot> {
  /** A list changed: a save follows within `SAVE_DELAY_MS` carrying the newest state. */
  changed(): void;
  /**
   * Saves the newest state now (after a save already under way) and drops the waiting one. Asked
   * before the saver is enabled, it waits for that: the stored lists must be in first.
   */
  saveNow(snapshot?: S): Promise<SaveOutcome>;
  /** Nothing is saved until enabled (the restore must be in the lists first); then a save follows. */
  enable(): void;
  dispose(): void;
}

const DISPOSED: SaveOutcome = { ok: false, error: "the transfer lists are no longer kept" };

/**
 * At most one save per `SAVE_DELAY_MS` (longer after a slow save, see `SAVE_COST_FACTOR`) and
 * never two at once: the snapshot is made when the save starts, so it carries the newest state; a
 * save that comes due while another is under way waits for it. A failed save is logged, and the
 * first of a run of failures is reported through `onFailure` (a failing disk fails every save; one
 * report is enough); the first save that works again ends the run through `onRecovery`.
 */
export function createTransferSaver<S = TransferSnapshot>(deps: {
  clock: Clock;
  snapshot: () => S | Promise<S>;
  save: (snapshot: S) => Promise<unknown>;
  log?: (...args: unknown[]) => void;
  onFailure?: (error: unknown) => void;
  onRecovery?: () => void;
  /** Whether a save (once made) handed the lists over whole; without this, every save counts as whole. */
  wasWhole?: (snapshot: S) => boolean;
}): TransferSaver<S> {
  const log = deps.log ?? ((...args: unknown[]) => console.log(...args));
  let timer: TimerHandle | null = null;
  let last: Promise<unknown> = Promise.resolve();
  let enabled = false;
  let disposed = false;
  let failing = false;
  let markEnabled!: () => void;
  const whenEnabled = new Promise<void>((resolve) => (markEnabled = resolve));

  /** A save waiting for the one under way, shared by everyone who asks meanwhile. */
  let queued: Promise<SaveOutcome> | null = null;
  /** How long the last save took, start to disk. */
  let lastDuration = 0;

  function write(snapshot?: S): Promise<SaveOutcome> {
    // Without a snapshot of its own, a save carries the state when it starts: every caller
    // waiting for the one already queued is served by it.
    if (!snapshot && queued) return queued;
    const run: Promise<SaveOutcome> = last.then(async () => {
      if (run === queued) queued = null;
      if (disposed) return DISPOSED;
      // Two user-timing entries: the hand-over of the snapshot to the core (its making has its
      // own, see snapshotWriter), and the whole save until the core has it on disk; only the
      // last save's stay.
      performance.clearMeasures(SAVE_PAGE_MEASURE);
      performance.clearMeasures(SAVE_MEASURE);
      const began = deps.clock.now();
      const t0 = performance.now();
      let outcome: SaveOutcome;
      let taken: S | undefined;
      try {
        taken = snapshot ?? (await deps.snapshot());
        const start = performance.now();
        const saving = deps.save(taken);
        performance.measure(SAVE_PAGE_MEASURE, { start, end: performance.now() });
        await saving;
        performance.measure(SAVE_MEASURE, { start: t0, end: performance.now() });
        outcome = { ok: true };
      } catch (error) {
        log("[Transfers] saving the transfer lists failed", error);
        outcome = { ok: false, error };
      }
      lastDuration = taken === undefined || (deps.wasWhole?.(taken) ?? true) ? deps.clock.now() - began : 0;
      if (!outcome.ok && !failing) {
        failing = true;
        deps.onFailure?.(outcome.error);
      } else if (outcome.ok && failing) {
        failing = false;
        deps.onRecovery?.();
      }
      return outcome;
    });
    last = run;
    if (!snapshot) queued = run;
    return run;
  }

  function saveNow(snapshot?: S): Promise<SaveOutcome> {
    if (disposed) return Promise.resolve(DISPOSED);
    if (!enabled) return whenEnabled.then(() => saveNow(snapshot));
    if (timer !== null) deps.clock.clearTimeout(timer);
    timer = null;
    return write(snapshot);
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
    saveNow,
    enable() {
      enabled = true;
      markEnabled();
      this.changed();
    },
    dispose() {
      disposed = true;
      markEnabled();
      if (timer !== null) deps.clock.clearTimeout(timer);
      timer = null;
    },
  };
}

// ---- restoring --------------------------------------------------------------------------------

const DOWNLOAD_STATUSES = new Set(["pending", "downloading", "paused", "completed", "failed"]);
const UPLOAD_STATUSES = new Set(["pending", "uploading", "paused", "processing", "completed", "failed"]);

/** What a stored field must hold; a `?` marks one that may be missing. */
type FieldRule = "string" | "string?" | "number" | "number?" | "boolean" | "boolean?" | "folder?" | "indexes?";

// Every field the page reads from an item, with the type it relies on. A file from elsewhere (an
// older build, a hand edit, damage) may hold anything: one wrong type in a running item (a path
// that is a number) would throw inside the scheduler at every start. Fields not listed here are
// kept as they are.
const DOWNLOAD_FIELDS: Record<string, FieldRule> = {
  videoId: "string",
  filename: "string",
  relativePath: "string",
  sizeBytes: "string",
  rootName: "string",
  localPath: "string",
  overwrite: "boolean",
  progress: "number",
  downloadedBytes: "number?",
  expectedSizeBytes: "number?",
  speed: "number?",
  eta: "number?",
  lastUpdated: "number?",
  error: "string?",
  autoResume: "boolean?",
  retryAt: "number?",
  autoRestartCount: "number?",
  xxh64: "string?",
  md5: "string?",
};

const UPLOAD_FIELDS: Record<string, FieldRule> = {
  id: "string",
  fileName: "string",
  filePath: "string",
  fileSize: "number",
  projectId: "string",
  folderId: "folder?",
  progress: "number",
  chunksCompleted: "number",
  totalChunks: "number",
  uploadedBytes: "number?",
  completedChunks: "indexes?",
  uploadId: "string?",
  fileMtimeMs: "number?",
  fileIdentity: "string?",
  completionRequested: "boolean?",
  speed: "number?",
  eta: "number?",
  error: "string?",
  retryCount: "number?",
  retryAt: "number?",
  autoResume: "boolean?",
};

function fits(value: unknown, rule: FieldRule): boolean {
  if (value === undefined) return rule.endsWith("?");
  switch (rule) {
    case "string":
    case "string?":
      return typeof value === "string";
    case "number":
    case "number?":
      return typeof value === "number" && Number.isFinite(value);
    case "boolean":
    case "boolean?":
      return typeof value === "boolean";
    case "folder?":
      return value === null || typeof value === "string";
    case "indexes?":
      return Array.isArray(value) && value.every((i) => Number.isInteger(i));
  }
}

/** One kind of stored item: how an entry is told usable, and how a usable one is restored. */
interface StoredKind<T> {
  usable(entry: unknown): boolean;
  restore(entry: T): T;
}

function storedKind<T>(
  key: string,
  statuses: ReadonlySet<string>,
  fields: Record<string, FieldRule>,
  restore: (entry: T) => T,
): StoredKind<T> {
  const rules = Object.entries(fields);
  return {
    usable(entry) {
      if (!isObject(entry)) return false;
      const id = entry[key];
      if (typeof id !== "string" || id === "" || typeof entry.status !== "string" || !statuses.has(entry.status))
        return false;
      for (const [name, rule] of rules) if (!fits(entry[name], rule)) return false;
      return true;
    },
    restore,
  };
}

const STORED_DOWNLOAD = storedKind<DownloadItem>("videoId", DOWNLOAD_STATUSES, DOWNLOAD_FIELDS, (item) =>
  normalizeForRestore(item, "downloading"),
);
const STORED_UPLOAD = storedKind<UploadItem>("id", UPLOAD_STATUSES, UPLOAD_FIELDS, (stored) => {
  const item =
    stored.autoResume === undefined
      ? { ...stored, autoResume: stored.status === "paused" && !!stored.uploadId }
      : stored;
  return normalizeForRestore(item, "uploading");
});

export interface RestoreDeps {
  invoke: Invoke;
  /** The session token once the stored one has been read ("" when signed out). */
  sessionToken: () => Promise<string>;
  fetchSourceUrl: (videoId: string) => Promise<string | null>;
  log?: (...args: unknown[]) => void;
  /** Tells the user what could not be restored (once per problem). */
  report?: (message: string) => void;
  /** Where saves made during the read hold its pages (see `pageGate`). */
  gate?: GateReader;
}

export interface RestoredLists {
  downloads: DownloadItem[] | null;
  uploads: UploadItem[] | null;
}

/**
 * Lets a save come between two pages of a restore. A save of new work made while the stored lists
 * are read must count exactly the items listed, so it holds the pages: `hold` resolves once every
 * page asked for is in and listed and no next one is asked for (or the read is over), and the
 * pages stay held until the returned function is called, once the core has the save.
 */
export interface PageGate {
  hold(): Promise<() => void>;
}

/** The reader's side of a `PageGate`. */
interface GateReader {
  /** A save wants the pages held: the next page is not asked for until `parked` returns. */
  readonly closed: boolean;
  /** Everything asked for is listed: tells the save so, and waits until it lets the pages go on. */
  parked(): Promise<void>;
  /** The read is over: no page comes any more. */
  finished(): void;
}

export function pageGate(): PageGate & GateReader {
  let held: Promise<void> | null = null;
  const quiet: (() => void)[] = [];
  let over = false;
  const tellQuiet = () => {
    for (const resolve of quiet.splice(0)) resolve();
  };
  return {
    async hold() {
      let open!: () => void;
      const opened = new Promise<void>((resolve) => (open = resolve));
      held = opened;
      if (!over) await new Promise<void>((resolve) => quiet.push(resolve));
      return () => {
        if (held === opened) held = null;
        open();
      };
    },
    get closed() {
      return held !== null && !over;
    },
    async parked() {
      tellQuiet();
      while (held && !over) await held;
    },
    finished() {
      over = true;
      tellQuiet();
    },
  };
}

const requeued = (patch: Partial<DownloadItem>): Partial<DownloadItem> => ({
  status: "pending",
  speed: 0,
  eta: 0,
  lastUpdated: 0,
  ...patch,
});

/**
 * A stored finished download, checked against its file on disk and at the service: the change
 * that puts it back in the queue, or null when it stays finished.
 */
async function checkFinished(item: DownloadItem, deps: RestoreDeps): Promise<Partial<DownloadItem> | null> {
  let size: number;
  try {
    size = (await deps.invoke("get_file_info", { path: item.localPath })).size;
  } catch {
    return requeued({ progress: 0, error: "File not found on disk" });
  }
  if (size === 0) return requeued({ progress: 0, error: "File missing or empty" });
  const expected = Number(item.sizeBytes) || 0;
  if (expected > 0 && size < expected) {
    return requeued({
      downloadedBytes: size,
      progress: Math.round((size / expected) * 100),
      error: `Incomplete: ${formatBytes(size)} of ${formatBytes(expected)}`,
    });
  }
  try {
    if (!(await deps.sessionToken())) return null;
    const streamUrl = await deps.fetchSourceUrl(item.videoId);
    if (!streamUrl) return null;
    const answer = await deps.invoke("verify_download_file", { localPath: item.localPath, streamUrl });
    if (answer.status === "incomplete" || answer.status === "missing") return requeued({ error: answer.message });
  } catch (error) {
    (deps.log ?? console.log)("[Transfers] verifying a restored download failed", item.videoId, error);
  }
  return null;
}

/** Runs `check` over `items`, at most `limit` at once. */
async function eachLimited<T>(
  items: readonly T[],
  limit: number,
  check: (item: T, index: number) => Promise<void>,
): Promise<void> {
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const i = next++;
      await check(items[i]!, i);
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker));
}

/** The usable items of stored lists, restored; null for a list that is not there. */
function restoredItems(page: { items?: unknown; uploads?: unknown }): RestoredLists & { dropped: number } {
  let dropped = 0;
  const take = <T>(list: unknown, kind: StoredKind<T>): T[] | null => {
    if (!Array.isArray(list)) return null;
    const out: T[] = [];
    for (const entry of list) {
      if (kind.usable(entry)) out.push(kind.restore(entry as T));
      else dropped++;
    }
    return out;
  };
  const downloads = take(page.items, STORED_DOWNLOAD);
  const uploads = take(page.uploads, STORED_UPLOAD);
  return { downloads, uploads, dropped };
}

/** `more` appended to `list` (a list the file does not hold stays null until one that does). */
function joined<T>(list: T[] | null, more: T[] | null): T[] | null {
  if (!more) return list;
  if (!list) return more.slice();
  for (const item of more) list.push(item);
  return list;
}

/** The longest step of a restore on the page's thread before the page draws. */
export const RESTORE_SLICE_MS = 8;

/**
 * The stored lists, validated and normalised, ready to be listed; null for a list the file does
 * not hold. The core hands them over in pages (the first one small) and makes each next page
 * while this one is listed; each page's items are checked and go to `onPage` in slices of about
 * `RESTORE_SLICE_MS` with the page drawn between them, so that the first cards are drawn while the
 * rest comes and no step holds the page long. Finished downloads come back as stored:
 * `checkRestoredDownloads` checks them afterwards, so that a long or slow check holds up neither
 * the other transfers nor the saving of new work. What cannot be restored (the whole file, or
 * items the core could not read or that are damaged) is reported through `deps.report`, once. The
 * time from the first call to the last page in is recorded as the user-timing entry
 * `RESTORE_MEASURE`, each page's time on the page's thread as `RESTORE_PAGE_MEASURE` (its detail:
 * the longest slice).
 */
export async function readStoredTransfers(
  deps: RestoreDeps,
  onPage: (page: RestoredLists) => void = () => {},
  clock: Pick<Clock, "now"> = { now: () => performance.now() },
): Promise<RestoredLists> {
  try {
    return await readPages(deps, onPage, clock);
  } finally {
    deps.gate?.finished();
  }
}

async function readPages(
  deps: RestoreDeps,
  onPage: (page: RestoredLists) => void,
  clock: Pick<Clock, "now">,
): Promise<RestoredLists> {
  const log = deps.log ?? console.log;
  const began = performance.now();
  let lists: RestoredLists = { downloads: null, uploads: null };
  let dropped = 0;
  const list = (part: RestoredLists) => {
    lists = { downloads: joined(lists.downloads, part.downloads), uploads: joined(lists.uploads, part.uploads) };
    onPage(part);
  };
  const ask = (readId: string, page: number) => {
    const asked: Promise<StatePage> = deps.invoke("get_download_state_page", { readId, page });
    asked.catch(() => {}); // awaited at the next page
    return asked;
  };
  let next: Promise<StatePage> | null = deps.invoke("get_download_state_page", {});
  for (let page = 0; ; page++) {
    let answer: StatePage;
    try {
      answer = await next!;
    } catch (error) {
      log("[Transfers] reading the stored transfer lists failed", error);
      if (page > 0) return finishFromWhole(lists, dropped, deps, onPage);
      deps.report?.(restoreFailedMessage(error));
      return lists;
    }
    // The next page is asked for at once, while this one is listed, unless a save holds the pages.
    next = !answer.last && !deps.gate?.closed ? ask(answer.readId, page + 1) : null;
    for (const skipped of answer.skipped) log("[Transfers] a stored item could not be read", skipped);
    dropped += answer.skipped.length;
    const pageBegan = performance.now();
    const pace = slices(clock, RESTORE_SLICE_MS);
    let longest = 0;
    let sliceBegan = clock.now();
    let part: RestoredLists = { downloads: answer.items ? [] : null, uploads: answer.uploads ? [] : null };
    let listing = 0;
    const flush = () => {
      const t = clock.now();
      list(part);
      listing = Math.max(listing, clock.now() - t);
      part = { downloads: part.downloads && [], uploads: part.uploads && [] };
    };
    // The items checked in a slice are listed at the start of the next one, so that listing them
    // (and what follows it in the page) and checking more share one slice's budget.
    const rest = async () => {
      longest = Math.max(longest, clock.now() - sliceBegan);
      await pace.rest();
      sliceBegan = clock.now();
      flush();
    };
    const each = async <T>(entries: readonly unknown[] | undefined, kind: StoredKind<T>, into: () => T[]) => {
      for (let i = 0; i < (entries?.length ?? 0); i++) {
        if ((i & 63) === 63 && pace.due()) await rest();
        const entry = entries![i];
        if (kind.usable(entry)) into().push(kind.restore(entry as T));
        else dropped++;
      }
    };
    await each(answer.items, STORED_DOWNLOAD, () => part.downloads!);
    await each(answer.uploads, STORED_UPLOAD, () => part.uploads!);
    if (pace.due()) await rest();
    else flush();
    longest = Math.max(longest, clock.now() - sliceBegan);
    performance.measure(RESTORE_PAGE_MEASURE, {
      start: pageBegan,
      duration: pace.busyMs(),
      detail: { longestSlice: longest, longestListing: listing },
    });
    if (answer.last) break;
    if (!next) {
      await deps.gate?.parked();
      next = ask(answer.readId, page + 1);
    }
  }
  reportDropped(dropped, deps);
  performance.clearMeasures(RESTORE_MEASURE);
  performance.measure(RESTORE_MEASURE, { start: began, end: performance.now() });
  return lists;
}

function reportDropped(dropped: number, deps: RestoreDeps): void {
  if (dropped === 0) return;
  (deps.log ?? console.log)("[Transfers] stored items left out", dropped);
  deps.report?.(droppedItemsMessage(dropped));
}

/**
 * A read in pages that broke off midway (the core no longer held it) is finished from one whole
 * read: the items not yet handed to `onPage` follow, so that nothing stored is left out of what a
 * later save writes.
 */
async function finishFromWhole(
  sofar: RestoredLists,
  dropped: number,
  deps: RestoreDeps,
  onPage: (page: RestoredLists) => void,
): Promise<RestoredLists> {
  let stored: Json;
  try {
    stored = await deps.invoke("get_download_state");
  } catch (error) {
    (deps.log ?? console.log)("[Transfers] reading the stored transfer lists failed", error);
    deps.report?.(restoreFailedMessage(error));
    return sofar;
  }
  const whole = restoredItems(isObject(stored) ? stored : {});
  const had = {
    downloads: new Set((sofar.downloads ?? []).map((i) => i.videoId)),
    uploads: new Set((sofar.uploads ?? []).map((i) => i.id)),
  };
  const rest: RestoredLists = {
    downloads: whole.downloads && whole.downloads.filter((i) => !had.downloads.has(i.videoId)),
    uploads: whole.uploads && whole.uploads.filter((i) => !had.uploads.has(i.id)),
  };
  onPage(rest);
  reportDropped(Math.max(dropped, whole.dropped), deps);
  return { downloads: joined(sofar.downloads, rest.downloads), uploads: joined(sofar.uploads, rest.uploads) };
}

/**
 * Checks the finished downloads among `downloads` (at most `RESTORE_CHECKS_AT_ONCE` at once) and
 * hands each one that must be downloaded again to `requeue`, with the change to make.
 */
export async function checkRestoredDownloads(
  downloads: readonly DownloadItem[],
  deps: RestoreDeps,
  requeue: (item: DownloadItem, patch: Partial<DownloadItem>) => void,
): Promise<void> {
  const finished = downloads.filter((item) => item.status === "completed" && item.localPath);
  await eachLimited(finished, RESTORE_CHECKS_AT_ONCE, async (item) => {
    const patch = await checkFinished(item, deps);
    if (patch) requeue(item, patch);
  });
}

/** The stored lists with their finished downloads checked: both steps above, one after the other. */
export async function restoreTransfers(deps: RestoreDeps): Promise<RestoredLists> {
  const lists = await readStoredTransfers(deps);
  if (!lists.downloads) return lists;
  const downloads = lists.downloads.slice();
  const at = new Map(downloads.map((item, i) => [item, i]));
  await checkRestoredDownloads(downloads, deps, (item, patch) => {
    downloads[at.get(item)!] = { ...item, ...patch };
  });
  return { ...lists, downloads };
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
  /** Saves the lists; what became of it. */
  save: (snapshot: S) => Promise<SaveOutcome>;
  /** The window is about to close: nothing may be saved after the final save. */
  closing?: () => void;
  log?: (...args: unknown[]) => void;
}

/**
 * Holds the window's close request while transfers run or wait, and asks first. On "Close and
 * resume later" the lists are taken as they stand (so running items are stored as pending, to
 * continue next time; the question may have stayed open while they ran on) and saved; only then
 * does everything stop and the window close. When that save fails, closing would lose the
 * transfers: the window stays open and the user is asked whether to close anyway, with nothing
 * stopped yet, so that keeping it open keeps the transfers running.
 */
export function guardWindowClose<S>(deps: CloseGuardDeps<S>): () => void {
  const log = deps.log ?? ((...args: unknown[]) => console.log(...args));
  let confirmed = false;
  let asking = false;
  const close = () => deps.invoke("window.close").catch((error) => log("[Transfers] closing the window failed", error));
  const ask = (question: MessageDialogOptions) =>
    deps.invoke("dialog.message", question).catch((error: unknown) => {
      log("[Transfers] the close question failed", error);
      return false;
    });

  async function leave(): Promise<void> {
    confirmed = true;
    deps.closing?.();
    await deps.pauseEverything().catch(() => {});
    await close();
  }

  async function onCloseRequested(): Promise<void> {
    if (confirmed || !deps.busy()) {
      confirmed = true;
      await close();
      return;
    }
    if (asking) return;
    asking = true;
    try {
      if (
        !(await ask({
          title: CLOSE_TITLE,
          message: CLOSE_TEXT,
          kind: "warning",
          okLabel: CLOSE_OK,
          cancelLabel: CLOSE_CANCEL,
        }))
      )
        return;
      const saved = await deps
        .save(await deps.snapshot())
        .catch((error: unknown): SaveOutcome => ({ ok: false, error }));
      if (!saved.ok) {
        const anyway = await ask({
          title: SAVE_FAILED_TITLE,
          message: closeSaveFailedText(saved.error),
          kind: "error",
          okLabel: CLOSE_ANYWAY,
          cancelLabel: KEEP_OPEN,
        });
        if (!anyway) return;
      }
      await leave();
    } finally {
      asking = false;
    }
  }

  return deps.listen("window-close-requested", () => void onCloseRequested());
}
