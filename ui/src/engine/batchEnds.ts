// Follows a batch (a project or folder download, a folder upload) to its end: the moment when none
// of its items is still to be transferred. A batch ends once, with what became of its items. Items
// that wait (paused, pending, waiting to retry after network trouble) keep it open; an item that
// leaves the list counts as removed.
import type { StoreApi } from "zustand/vanilla";
import type { Clock, TimerHandle } from "./clock";
import type { DownloadItem } from "./downloadItem";
import { FOLLOW_MS, type TransferListState } from "./transferList";
import type { UploadItem } from "./uploadItem";

/** What became of one item: done, failed for good, or nothing yet. */
export type Settled = "done" | "failed" | null;

export interface BatchOutcome {
  /** Keys of the items done, in the order they were seen done. */
  done: string[];
  /** Keys of the items that failed for good. */
  failed: string[];
  /** Items that left the list before either. */
  removed: number;
}

/** A failure the list will not retry by itself. */
export const failedForGood = (item: { status: string; retryAt?: number; autoResume?: boolean }) =>
  item.status === "failed" && item.retryAt === undefined && item.autoResume !== true;

export function settledDownload(item: DownloadItem): Settled {
  if (item.status === "completed") return "done";
  return failedForGood(item) ? "failed" : null;
}

/** An upload whose bytes are all at the service (processing there, or ready) is done. */
export function settledUpload(item: UploadItem): Settled {
  if (item.status === "completed" || item.status === "processing") return "done";
  return failedForGood(item) ? "failed" : null;
}

/** Items of a batch looked at in one task when following begins; a larger batch takes several. */
export const FIRST_LOOK_KEYS = 5000;

/**
 * Calls `onEnd` once, when every item of `keys` is settled or gone. It looks at every item once
 * when it begins (the first `FIRST_LOOK_KEYS` at once, the rest in tasks of their own); after
 * that, at the items of the batch that changed, in a task of its own at most every `FOLLOW_MS`.
 * Returns the function that stops following without an end.
 */
export function followBatch<T>(
  store: StoreApi<TransferListState<T>>,
  keys: Iterable<string>,
  settled: (item: T) => Settled,
  clock: Clock,
  onEnd: (outcome: BatchOutcome) => void,
): () => void {
  const waiting = new Set(keys);
  const outcome: BatchOutcome = { done: [], failed: [], removed: 0 };
  let over = false;
  let timer: TimerHandle | null = null;
  let firstTimer: TimerHandle | null = null;
  /** Keys of the batch changed since the last look. */
  let changed = new Set<string>();
  const lookAt = (keys: Iterable<string>) => {
    if (over) return;
    const { items } = store.getState();
    for (const key of keys) {
      if (!waiting.has(key)) continue;
      const item = items[key];
      const state = item === undefined ? "removed" : settled(item);
      if (state === null) continue;
      waiting.delete(key);
      if (state === "removed") outcome.removed++;
      else outcome[state].push(key);
    }
    if (waiting.size > 0) return;
    over = true;
    stop();
    onEnd(outcome);
  };
  const look = () => {
    timer = null;
    const keys = changed;
    changed = new Set();
    lookAt(keys);
  };
  const unsubscribe = store.getState().changes.listen((key) => {
    if (over || !waiting.has(key)) return;
    changed.add(key);
    timer ??= clock.setTimeout(look, FOLLOW_MS);
  });
  const stop = () => {
    unsubscribe();
    if (timer !== null) clock.clearTimeout(timer);
    if (firstTimer !== null) clock.clearTimeout(firstTimer);
    timer = firstTimer = null;
  };
  const first = [...waiting];
  let at = 0;
  const firstLook = () => {
    firstTimer = null;
    // Items not looked at yet keep the batch open, so that it cannot end before they are seen.
    lookAt(first.slice(at, (at += FIRST_LOOK_KEYS)));
    if (at < first.length && !over) firstTimer = clock.setTimeout(firstLook, 0);
  };
  firstLook();
  return () => {
    over = true;
    stop();
  };
}
