// One entry of the download list, the rules shared by both transfer schedulers, and the merge of
// a partial update into an item. Items are plain records keyed by `videoId`; an update names only
// the fields it changes, and a field given as `undefined` is removed from the item.

import type { RetryOptions } from "../service/retry";
import type { Clock } from "./clock";

export type DownloadStatus = "pending" | "downloading" | "paused" | "completed" | "failed";

/**
 * What a "downloading" item is doing when it is not simply moving bytes: its file is being
 * checked, its transfer has stalled, or the run waits to retry. The item's `error` says it in
 * words for the card; rules read this. It is working state, never stored, and it ends with the
 * next bytes or when the item leaves "downloading".
 */
export type DownloadPhase = "verifying" | "stalled" | "retrying";

export interface DownloadItem {
  videoId: string;
  filename: string;
  /** Folder path below the project directory, "/", the file name. */
  relativePath: string;
  /** The video's size in bytes as decimal text; "0" when unknown. */
  sizeBytes: string;
  /** The project's name: the first directory below the download root. */
  rootName: string;
  localPath: string;
  overwrite: boolean;
  status: DownloadStatus;
  progress: number;
  downloadedBytes?: number;
  expectedSizeBytes?: number;
  speed?: number;
  eta?: number;
  lastUpdated?: number;
  error?: string;
  autoResume?: boolean;
  retryAt?: number;
  autoRestartCount?: number;
  phase?: DownloadPhase;
}

export type DownloadPatch = { [K in keyof DownloadItem]?: DownloadItem[K] | undefined };

/** Transfers of one kind running at once (uploads and downloads each have their own three). */
export const maxActiveTransfers = 3;
/** Automatic restarts after network trouble before an item waits for the user. */
export const maxAutoRestarts = 5;
export const maxDownloadAttempts = 10;
export const maxLinkRefreshes = 3;
export const stallThresholdMs = 45_000;
export const watchdogPeriodMs = 15_000;
export const headTimeoutMs = 10_000;

/**
 * The retry rules of a run's requests to the service: five attempts, 1 s doubling to 30 s, ±30 %,
 * waiting on the run's clock.
 */
export function runRetryOptions(
  shouldAbort: () => boolean,
  clock: Clock,
  random: () => number = Math.random,
): Partial<RetryOptions> {
  return { maxAttempts: 5, baseDelay: 1000, maxDelay: 30_000, jitter: 0.3, shouldAbort, timers: clock, random };
}

/** Wait before automatic restart number `restart` (1-based): 3 s doubling, at most a minute. */
export function autoRestartDelay(restart: number): number {
  return Math.min(60_000, 3000 * 2 ** (restart - 1));
}

/** Wait after the failed attempt `attempt` (0-based) of a run: 2 s doubling to a minute, ±15 %. */
export function downloadRetryDelay(attempt: number, random: () => number = Math.random): number {
  const t = Math.min(2000 * 2 ** attempt, 60_000);
  return Math.max(1000, t + 0.3 * t * (random() - 0.5));
}

/** The item with the patch applied; the same object when the patch changes nothing. */
export function mergeItem(item: DownloadItem, patch: DownloadPatch): DownloadItem {
  let changed = false;
  const next: Record<string, unknown> = { ...item };
  if (patch.status !== undefined && patch.status !== "downloading" && next.phase !== undefined) {
    delete next.phase;
    changed = true;
  }
  for (const [key, value] of Object.entries(patch)) {
    if (value === undefined) {
      if (key in next) {
        delete next[key];
        changed = true;
      }
    } else if (next[key] !== value) {
      next[key] = value;
      changed = true;
    }
  }
  return changed ? (next as unknown as DownloadItem) : item;
}
