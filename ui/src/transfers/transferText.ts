// The words a transfer row shows: its status word with a tone, and one line of detail.

import { formatBytes, formatDuration } from "../common/format";

export type Tone = "amber" | "orange" | "blue" | "grey" | "green" | "red";

export interface TransferLike {
  status: string;
  /** What an active item is doing besides moving bytes (downloads say so). */
  phase?: string;
  /** What the last "Verify" found of a finished download's bytes. */
  check?: string;
  error?: string;
  speed?: number;
  eta?: number;
}

const WORDS: Record<string, [string, Tone]> = {
  pending: ["Queued", "amber"],
  uploading: ["Active", "orange"],
  downloading: ["Active", "orange"],
  processing: ["Processing", "blue"],
  paused: ["Paused", "grey"],
  completed: ["Done", "green"],
  failed: ["Failed", "red"],
};

export function statusWord(status: string): { text: string; tone: Tone } {
  const [text, tone] = WORDS[status] ?? [status, "grey"];
  return { text, tone };
}

/** The detail after the status word, or null for none. */
export function transferDetail(item: TransferLike): { text: string; tone: Tone | "muted" } | null {
  const active = item.status === "downloading" || item.status === "uploading";
  if (active) {
    // What a running item is doing besides moving bytes says itself: a download's phase (checking
    // its file, stalled, waiting to retry) or an upload's notice (stalled, restarting, retrying).
    const notice = item.error && (item.phase !== undefined || item.status === "uploading");
    if (notice) return { text: item.error!, tone: item.phase === "verifying" ? "muted" : "amber" };
    if (item.speed === undefined) return { text: "-- MB/s · -- left", tone: "muted" };
    if (item.speed > 0)
      return { text: `${formatBytes(item.speed)}/s · ${formatDuration(item.eta)} left`, tone: "muted" };
    return { text: "Starting...", tone: "muted" };
  }
  if (item.status === "completed" && item.check === "verified") return { text: "Verified", tone: "green" };
  if (item.status === "completed" && item.check === "changed")
    return { text: "Changed on disk since download", tone: "red" };
  if (item.status === "failed" && item.error) return { text: item.error, tone: "red" };
  if ((item.status === "paused" || item.status === "pending") && item.error) return { text: item.error, tone: "amber" };
  return null;
}
