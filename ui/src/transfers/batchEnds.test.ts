import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultPreferences, usePreferences } from "../common/preferences";
import type { DownloadItem } from "../engine/downloadItem";
import type { DownloadManagerWorkings } from "../engine/downloadManager";
import type { UploadItem } from "../engine/uploadItem";
import type { UploadManagerWorkings } from "../engine/uploadManager";
import { FOLLOW_MS } from "../engine/transferList";
import { initialSessionState, useSessionStore } from "../service/sessionStore";
import { installFakeFetch } from "../test/fakeFetch";
import { installFakeShell, removeFakeShell, type FakeShell } from "../test/fakeShell";
import { batchSummary, createBatchEnds, failureSummary } from "./batchEnds";
import { currentDownloadManager, startDownloads } from "./downloads";
import { useTransfersPanel } from "./panelState";
import { startUploads } from "./uploads";
import { currentUploadManager } from "./uploadStore";

const item = (videoId: string, extra: Partial<DownloadItem> = {}): DownloadItem => ({
  videoId,
  filename: `${videoId}.mov`,
  relativePath: `${videoId}.mov`,
  sizeBytes: "100",
  rootName: "Launch",
  localPath: `/dl/Launch/${videoId}.mov`,
  overwrite: false,
  status: "paused",
  progress: 0,
  ...extra,
});

const upload = (id: string): UploadItem => ({
  id,
  fileName: `${id}.mov`,
  filePath: `/src/${id}.mov`,
  fileSize: 10,
  projectId: "p",
  folderId: null,
  status: "paused",
  progress: 0,
  chunksCompleted: 0,
  totalChunks: 1,
});

describe("the words of the notifications", () => {
  it.each([
    [{ done: ["a", "b"], failed: [], removed: 0 }, "Launch: 2 files downloaded."],
    [{ done: ["a"], failed: ["b"], removed: 1 }, "Launch: 1 file downloaded, 1 failed."],
    [{ done: [], failed: ["b", "c"], removed: 0 }, "Launch: 2 files failed."],
  ])("%o", (outcome, text) => {
    expect(batchSummary("downloaded", "Launch", outcome)).toBe(text);
  });

  it("name one failure with its reason, several by their names", () => {
    expect(failureSummary("downloads", [{ key: "a", name: "a.mov", error: "Disk full" }])).toEqual({
      title: "Download failed",
      body: "a.mov: Disk full",
    });
    expect(
      failureSummary("uploads", [
        { key: "a", name: "a.mov" },
        { key: "b", name: "b.mov" },
      ]),
    ).toEqual({
      title: "2 uploads failed",
      body: "a.mov, b.mov",
    });
  });
});

describe("when a batch ends", () => {
  let shell: FakeShell;
  let stops: (() => void)[];
  const sent = () => shell.calls.filter((c) => c.cmd === "notification.send").map((c) => c.args);
  const lists = () => ({
    downloads: currentDownloadManager() as DownloadManagerWorkings,
    uploads: currentUploadManager() as UploadManagerWorkings,
  });

  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, "log").mockImplementation(() => {});
    shell = installFakeShell({
      "notification.send": () => true,
      write_media_hash_list: () => ({ generation: 1, file: "ascmhl/0001.mhl", hashed: 1, failed: [] }),
      pause_download: () => true,
      pause_upload: () => true,
    });
    installFakeFetch({});
    useSessionStore.setState({ ...initialSessionState, ready: true, sessionToken: "" });
    usePreferences.setState({ ...defaultPreferences });
    stops = [startDownloads(), startUploads()];
  });
  afterEach(() => {
    for (const stop of stops) stop();
    removeFakeShell();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it("a download batch writes its media hash list and sends one notification, after its last item", async () => {
    const { downloads } = lists();
    const ends = createBatchEnds();
    downloads.addItems([item("a"), item("b"), item("c")]);
    ends.downloadsQueued({
      title: "Launch",
      projectDir: "/dl/Launch",
      videoIds: ["a", "b"],
      complete: ["/dl/Launch/Grade/old.mov"],
    });
    downloads.updateItem("a", { status: "completed", xxh64: "aa", md5: "bb" });
    await vi.advanceTimersByTimeAsync(FOLLOW_MS);
    expect(sent()).toEqual([]);
    downloads.updateItem("b", { status: "completed", xxh64: "cc" });
    // "c" is not the batch's: its failure is told on its own, a moment later.
    downloads.updateItem("c", { status: "failed", error: "Disk full" });
    await vi.advanceTimersByTimeAsync(FOLLOW_MS);
    expect(shell.calls.filter((c) => c.cmd === "write_media_hash_list").map((c) => c.args)).toEqual([
      {
        root: "/dl/Launch",
        files: [
          { path: "a.mov", size: 100, xxh64: "aa", md5: "bb" },
          { path: "b.mov", size: 100, xxh64: "cc" },
          { path: "Grade/old.mov" },
        ],
      },
    ]);
    await vi.advanceTimersByTimeAsync(2000);
    expect(sent()).toEqual([
      { id: "batch-1", title: "Download finished", body: "Launch: 2 files downloaded.", tab: "downloads" },
      { id: "failed-downloads-2", title: "Download failed", body: "c.mov: Disk full", tab: "downloads" },
    ]);
    // A click on a notification opens the panel on its tab.
    shell.emit("notification-activated", { tab: "downloads" });
    expect(useTransfersPanel.getState()).toMatchObject({ open: true, tab: "downloads" });
    ends.dispose();
  });

  it("the settings turn the media hash list and the notifications off; failures restored at start are not news", async () => {
    usePreferences.setState({ mediaHashList: false, desktopNotifications: false });
    const { downloads, uploads } = lists();
    uploads.addItems([{ ...upload("old"), status: "failed" }]);
    const ends = createBatchEnds();
    downloads.addItems([item("a")]);
    uploads.addItems([upload("u1")]);
    ends.downloadsQueued({ title: "Launch", projectDir: "/dl/Launch", videoIds: ["a"], complete: [] });
    ends.uploadsQueued({ title: "Cards", ids: ["u1"] });
    downloads.updateItem("a", { status: "completed" });
    uploads.updateItem("u1", { status: "processing" });
    await vi.advanceTimersByTimeAsync(3000);
    expect(shell.calls.map((c) => c.cmd)).not.toContain("write_media_hash_list");
    expect(sent()).toEqual([]);

    usePreferences.setState({ desktopNotifications: true });
    uploads.addItems([upload("u2")]);
    ends.uploadsQueued({ title: "Cards", ids: ["u2"] });
    uploads.updateItem("u2", { status: "failed", error: "Gone" });
    await vi.advanceTimersByTimeAsync(3000);
    expect(sent()).toEqual([
      { id: "batch-3", title: "Upload finished", body: "Cards: 1 file failed.", tab: "uploads" },
    ]);
    ends.dispose();
  });

  it("tells a failure outside a batch once, when the item fails for good, and again after it was taken up", async () => {
    const { downloads } = lists();
    const ends = createBatchEnds();
    downloads.addItems([item("a"), item("b")]);
    const failures = () => sent().map((n) => (n as { body: string }).body);
    // A failure the list retries by itself is no news; giving up, with the status unchanged, is.
    downloads.updateItem("a", { status: "failed", error: "Network", retryAt: 5000 });
    await vi.advanceTimersByTimeAsync(3000);
    expect(failures()).toEqual([]);
    downloads.updateItem("a", { retryAt: undefined });
    await vi.advanceTimersByTimeAsync(3000);
    expect(failures()).toEqual(["a.mov: Network"]);
    downloads.updateItem("a", { error: "Network down" }); // still failed: told already
    downloads.updateItem("b", { status: "failed", error: "Disk full" });
    downloads.updateItem("a", { status: "pending", error: undefined });
    downloads.updateItem("a", { status: "failed", error: "Gone" });
    await vi.advanceTimersByTimeAsync(3000);
    expect(failures()).toEqual(["a.mov: Network", "b.mov, a.mov"]);
    ends.dispose();
  });
});
