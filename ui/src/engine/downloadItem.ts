// One entry of the download list, the limits of a download run, and the merge of a partial
// update into an item. Items are plain records keyed by `videoId`; an update names only the fields
// it changes, and a field given as `undefined` is removed from the item.

import { mergePatch, type Patch } from "./transferRules";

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
  /** The digests the core computed of the finished file (xxHash64, and MD5 where it had one to check). */
  xxh64?: string;
  md5?: string;
  /**
   * What the last "Verify" found of a finished file with digests: the same bytes, or others. It
   * holds for that moment only: never stored, and gone with the next run or check.
   */
  check?: DownloadCheck;
}

export type DownloadCheck = "verified" | "changed";

export type DownloadPatch = Patch<DownloadItem>;

export const maxDownloadAttempts = 10;
export const maxLinkRefreshes = 3;
export const stallThresholdMs = 45_000;
export const watchdogPeriodMs = 15_000;
export const headTimeoutMs = 10_000;

/** Wait after the failed attempt `attempt` (0-based) of a run: 2 s doubling to a minute, ±15 %. */
export function downloadRetryDelay(attempt: number, random: () => number = Math.random): number {
  const t = Math.min(2000 * 2 ** attempt, 60_000);
  return Math.max(1000, t + 0.3 * t * (random() - 0.5));
}

/** The item with the patch applied; the same object when the patch changes nothing. An item that
 * leaves "downloading" leaves its phase behind. */
export function mergeItem(item: DownloadItem, patch: DownloadPatch): DownloadItem {
  if (patch.status !== undefined && patch.status !== "downloading" && item.phase !== undefined)
    return mergePatch(item, { ...patch, phase: undefined });
  return mergePatch(item, patch);
}
