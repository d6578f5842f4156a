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

/**
 * Calls `onEnd` once, when every item of `keys` is settled or gone. After a change of the list it
 * looks again in a task of its own, at most every `FOLLOW_MS`, and then only at the items still
 * waiting. Returns the function that stops following without an end.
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
  const look = () => {
    timer = null;
    if (over) return;
    const { items } = store.getState();
    for (const key of waiting) {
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
  const unsubscribe = store.subscribe(() => {
    if (timer === null && !over) timer = clock.setTimeout(look, FOLLOW_MS);
  });
  const stop = () => {
    unsubscribe();
    if (timer !== null) clock.clearTimeout(timer);
    timer = null;
  };
  look();
  return () => {
    over = true;
    stop();
  };
}
