import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FIRST_LOOK_KEYS, followBatch, settledDownload, settledUpload } from "./batchEnds";
import { mergeItem, type DownloadItem, type DownloadPatch } from "./downloadItem";
import { createTransferList, FOLLOW_MS } from "./transferList";
import type { UploadItem } from "./uploadItem";
import { systemClock } from "./clock";

const download = (videoId: string, patch: Partial<DownloadItem> = {}): DownloadItem => ({
  videoId,
  filename: `${videoId}.mp4`,
  relativePath: `${videoId}.mp4`,
  sizeBytes: "10",
  rootName: "P",
  localPath: `/d/P/${videoId}.mp4`,
  overwrite: false,
  status: "pending",
  progress: 0,
  ...patch,
});

describe("settled items", () => {
  it.each([
    ["completed", {}, "done", "done"],
    ["processing", {}, null, "done"],
    ["failed", {}, "failed", "failed"],
    ["failed", { retryAt: 5 }, null, null],
    ["failed", { autoResume: true }, null, null],
    ["paused", {}, null, null],
    ["pending", {}, null, null],
  ] as const)("%s %o: a download is %s, an upload %s", (status, extra, asDownload, asUpload) => {
    expect(settledDownload({ ...download("v"), ...extra, status } as DownloadItem)).toBe(asDownload);
    expect(settledUpload({ ...extra, status } as unknown as UploadItem)).toBe(asUpload);
  });
});

describe("following a batch", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  const later = () => vi.advanceTimersByTime(FOLLOW_MS);

  const list = () =>
    createTransferList<DownloadItem, DownloadPatch>(
      (i) => i.videoId,
      mergeItem,
      () => {},
    );

  it("ends once, when the last item is settled, with what became of each", () => {
    const l = list();
    l.addItems([download("a"), download("b"), download("c"), download("other")]);
    const onEnd = vi.fn();
    followBatch(l.store, ["a", "b", "c"], settledDownload, systemClock, onEnd);
    l.updateItem("a", { status: "completed" });
    l.updateItem("b", { status: "failed", retryAt: 100 });
    l.removeItems(["c"]);
    later();
    expect(onEnd).not.toHaveBeenCalled();
    // The list gives up retrying: the status stays, the retry time goes.
    l.updateItem("b", { retryAt: undefined });
    expect(onEnd).not.toHaveBeenCalled();
    later();
    expect(onEnd).toHaveBeenCalledExactlyOnceWith({ done: ["a"], failed: ["b"], removed: 1 });
    l.updateItem("other", { status: "completed" });
    l.updateItem("a", { status: "pending" });
    l.updateItem("a", { status: "completed" });
    later();
    expect(onEnd).toHaveBeenCalledOnce();
  });

  it("ends at once for items that are settled already, and never after it was stopped", () => {
    const l = list();
    l.addItems([download("a", { status: "completed" }), download("b")]);
    const early = vi.fn();
    followBatch(l.store, ["a"], settledDownload, systemClock, early);
    expect(early).toHaveBeenCalledExactlyOnceWith({ done: ["a"], failed: [], removed: 0 });
    const stopped = vi.fn();
    const stop = followBatch(l.store, ["b"], settledDownload, systemClock, stopped);
    stop();
    l.updateItem("b", { status: "completed" });
    later();
    expect(stopped).not.toHaveBeenCalled();
  });

  it("looks at a large batch's items in several tasks at first, and ends only once each was seen", () => {
    const l = list();
    const n = 2 * FIRST_LOOK_KEYS + 10;
    const keys = Array.from({ length: n }, (_, i) => `k${i}`);
    l.addItems(keys.map((k, i) => download(k, { status: i === n - 5 ? "failed" : "completed" })));
    const onEnd = vi.fn();
    followBatch(l.store, keys, settledDownload, systemClock, onEnd);
    // Everything is settled, but the later items are not seen yet; one changes before it is.
    expect(onEnd).not.toHaveBeenCalled();
    l.updateItem(`k${n - 5}`, { error: "Disk full" });
    vi.runAllTimers();
    expect(onEnd).toHaveBeenCalledOnce();
    const outcome = onEnd.mock.calls[0]![0];
    expect([outcome.done.length, outcome.failed, outcome.removed]).toEqual([n - 1, [`k${n - 5}`], 0]);
  });
});
