import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { installFakeFetch } from "../test/fakeFetch";
import { installFakeShell, keyringHandlers, removeFakeShell } from "../test/fakeShell";
import { statePages } from "../test/storedState";
import type { DownloadManagerWorkings } from "../engine/downloadManager";

// The wiring keeps state per document, so every test loads the page's modules afresh.
async function page() {
  vi.resetModules();
  const [{ App }, keep, session, downloads, uploads, config, toasts, ops] = await Promise.all([
    import("../App"),
    import("./keepTransfers"),
    import("../service/sessionStore"),
    import("./downloads"),
    import("./uploadStore"),
    import("../service/config"),
    import("../common/toasts"),
    import("./transferOps"),
  ]);
  config.setApiUrl("https://api.example.test");
  return { App, keep, session, downloads, uploads, toasts, ops };
}

const stored = {
  version: 2,
  savedAt: 1,
  items: [
    {
      videoId: "v1",
      filename: "a.mp4",
      relativePath: "a.mp4",
      sizeBytes: "10",
      rootName: "P",
      localPath: "/d/P/a.mp4",
      overwrite: false,
      status: "paused",
      progress: 40,
      autoResume: false,
    },
  ],
  uploads: [
    {
      id: "u1",
      fileName: "b.mov",
      filePath: "/b.mov",
      fileSize: 10,
      projectId: "p",
      folderId: null,
      status: "paused",
      progress: 0,
      chunksCompleted: 0,
      totalChunks: 1,
    },
  ],
};

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  installFakeFetch({});
});
afterEach(() => {
  cleanup();
  removeFakeShell();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

it("holds lists restored before sign-in for the managers, saves their changes, and stores empty lists after sign-out", async () => {
  const saves: { items: { status: string }[]; uploads: unknown[] }[] = [];
  installFakeShell({
    ...keyringHandlers().handlers,
    ...statePages(() => stored),
    save_download_state: (args) => {
      saves.push(args!.state as (typeof saves)[number]);
      return null;
    },
    pause_download: () => true,
    pause_upload: () => 0,
  });
  const { App, keep, session, downloads, uploads } = await page();
  session.useSessionStore.setState({ ready: true, sessionToken: "" });
  keep.startKeepingTransfers();
  keep.startKeepingTransfers();
  await vi.advanceTimersByTimeAsync(0);
  // Nobody is signed in: the restore waits; nothing runs, so a close would not ask.
  expect(downloads.currentDownloadManager()).toBeNull();
  expect(keep.transfersBusy()).toBe(false);
  expect(keep.transferSnapshot().items.map((i) => i.videoId)).toEqual(["v1"]);

  await act(async () => {
    session.useSessionStore.setState({ sessionToken: "t" });
    render(<App />);
    await vi.advanceTimersByTimeAsync(0);
  });
  const dl = downloads.currentDownloadManager() as DownloadManagerWorkings;
  expect(dl.store.getState().order).toEqual(["v1"]);
  expect(uploads.currentUploadManager()!.store.getState().order).toEqual(["u1"]);

  // A change is saved within 3 s, once, carrying the newest state.
  act(() => {
    dl.updateItem("v1", { status: "failed", error: "boom" });
    dl.updateItem("v1", { progress: 41 });
  });
  await vi.advanceTimersByTimeAsync(3000);
  expect(saves).toHaveLength(1);
  expect(saves[0]!.items).toMatchObject([{ status: "failed", progress: 41 }]);

  act(() => session.useSessionStore.setState({ sessionToken: "" }));
  await vi.advanceTimersByTimeAsync(3000);
  expect(saves.at(-1)).toMatchObject({ items: [], uploads: [] });
  expect(reads()).toBe(1);

  /** How many reads of the stored lists began (first pages asked for). */
  function reads() {
    return (window.__VANTRI__!.invoke as unknown as { mock: { calls: unknown[][] } }).mock.calls.filter(
      (c) => c[0] === "get_download_state_page" && !(c[1] as { readId?: string }).readId,
    ).length;
  }
});

it("after the restore saves only what changed, and saves the lists whole when the core refuses a change", async () => {
  const changes: { items: Record<string, unknown>; uploads: Record<string, unknown> }[] = [];
  const wholes: { items: { videoId: string; status: string }[] }[] = [];
  let refuse = false;
  installFakeShell({
    ...keyringHandlers().handlers,
    ...statePages(() => stored),
    save_download_changes: (args) => {
      if (refuse) throw "The stored transfer lists differ from the window's (items); they must be saved whole";
      changes.push(args!.changes as (typeof changes)[number]);
      return null;
    },
    save_download_state: (args) => {
      wholes.push(args!.state as (typeof wholes)[number]);
      return null;
    },
    pause_download: () => true,
    pause_upload: () => 0,
  });
  const p = await page();
  await signedIn(p);
  const dl = p.downloads.currentDownloadManager() as DownloadManagerWorkings;
  // The restored lists are what the core read: nothing of them is sent again.
  await vi.advanceTimersByTimeAsync(3000);
  expect(wholes).toHaveLength(0);
  expect(changes.at(-1)).toMatchObject({ items: { count: 1 }, uploads: { count: 1 } });
  expect(changes.at(-1)!.items.put).toBeUndefined();

  act(() => dl.updateItem("v1", { status: "failed", error: "boom" }));
  await vi.advanceTimersByTimeAsync(3000);
  expect(changes.at(-1)!.items).toMatchObject({ count: 1, put: [{ videoId: "v1", status: "failed" }] });
  expect(changes.at(-1)!.uploads).toEqual({ count: 1 });

  // A refused change: the same save stores the lists whole, and later saves are changes again.
  refuse = true;
  act(() => dl.updateItem("v1", { error: "again" }));
  await vi.advanceTimersByTimeAsync(3000);
  expect(wholes).toHaveLength(1);
  expect(wholes[0]!.items).toMatchObject([{ videoId: "v1", status: "failed" }]);
  expect(p.toasts.currentToasts()).toEqual([]);
  refuse = false;
  const before = changes.length;
  act(() => dl.updateItem("v1", { error: "third" }));
  await vi.advanceTimersByTimeAsync(3000);
  expect(changes).toHaveLength(before + 1);
  expect(wholes).toHaveLength(1);
});

const storedDownload = (videoId: string, status: string, extra: Record<string, unknown> = {}) => ({
  videoId,
  filename: `${videoId}.mp4`,
  relativePath: `${videoId}.mp4`,
  sizeBytes: "10",
  rootName: "P",
  localPath: `/d/P/${videoId}.mp4`,
  overwrite: false,
  status,
  progress: status === "completed" ? 100 : 0,
  ...extra,
});

/** Signs in and shows the main screen; the stored lists are read by then. */
async function signedIn(p: Awaited<ReturnType<typeof page>>) {
  p.session.useSessionStore.setState({ ready: true, sessionToken: "t" });
  p.keep.startKeepingTransfers();
  await act(async () => {
    render(<p.App />);
    await vi.advanceTimersByTimeAsync(0);
  });
  // The tests stand in for the runs: they change items as a run would.
  return p.downloads.currentDownloadManager() as DownloadManagerWorkings;
}

it("a long restore (thousands of finished downloads, verification stalled) holds up neither restored pending transfers, nor saves of new work, nor the close", async () => {
  type Saved = { items: { videoId: string; status: string }[]; uploads: unknown[] };
  const saves: Saved[] = [];
  const finished = Array.from({ length: 2000 }, (_, i) => storedDownload(`done${i}`, "completed"));
  const shell = installFakeShell({
    ...keyringHandlers().handlers,
    ...statePages(
      () => ({
        version: 2,
        savedAt: 1,
        items: [...finished, storedDownload("p1", "pending", { autoResume: true })],
        uploads: [],
      }),
      500,
    ),
    get_file_info: () => ({ name: "x", size: 10 }),
    save_download_state: (args) => {
      saves.push(args!.state as Saved);
      return null;
    },
    "dialog.message": () => true,
    "window.close": () => null,
    pause_all_downloads: () => null,
    pause_all_uploads: () => null,
    pause_download: () => true,
  });
  // The network answers nothing at all: every verification of a finished download waits.
  const asked: string[] = [];
  vi.stubGlobal("fetch", (input: RequestInfo | URL) => {
    asked.push(new URL(String(input)).pathname);
    return new Promise(() => {});
  });
  const p = await page();
  const dl = await signedIn(p);

  expect(dl.store.getState().order).toHaveLength(2001);
  // The restored pending download runs, while the checks of the finished ones are still waiting.
  expect(dl.store.getState().items.p1!.status).toBe("downloading");
  expect(asked).toContain("/api/videos/p1/downloads");
  expect(asked.filter((path) => path.startsWith("/api/videos/done")).length).toBeGreaterThan(0);

  // New work is saved within 3 s, with the restored lists.
  act(() => dl.addItems([storedDownload("new", "paused", { autoResume: false }) as never]));
  await vi.advanceTimersByTimeAsync(3000);
  expect(saves.length).toBeGreaterThan(0);
  const last = saves.at(-1)!;
  expect(last.items).toHaveLength(2002);
  expect(last.items.find((i) => i.videoId === "new")).toMatchObject({ status: "paused" });

  // "Close and resume later" while the checks still wait saves what was queued, then closes.
  act(() => dl.addItems([storedDownload("queued", "pending", { autoResume: true }) as never]));
  const before = saves.length;
  shell.emit("window-close-requested", null);
  await vi.advanceTimersByTimeAsync(0);
  expect(saves.length).toBe(before + 1);
  expect(
    saves
      .at(-1)!
      .items.filter((i) => ["p1", "queued"].includes(i.videoId))
      .map((i) => [i.videoId, i.status]),
  ).toEqual([
    ["p1", "pending"],
    ["queued", "pending"],
  ]);
  expect(shell.calls.map((c) => c.cmd)).toContain("window.close");
});

it("a close asked for before the stored lists are read saves them together with what was queued", async () => {
  type Saved = { items: { videoId: string }[] };
  const saves: Saved[] = [];
  let answer!: (state: unknown) => void;
  const shell = installFakeShell({
    ...keyringHandlers().handlers,
    ...statePages(() => new Promise((resolve) => (answer = resolve))),
    save_download_state: (args) => {
      saves.push(args!.state as Saved);
      return null;
    },
    "dialog.message": () => true,
    "window.close": () => null,
    pause_all_downloads: () => null,
    pause_all_uploads: () => null,
    pause_download: () => true,
  });
  vi.stubGlobal("fetch", () => new Promise(() => {}));
  const p = await page();
  const dl = await signedIn(p);
  act(() => dl.addItems([storedDownload("queued", "pending", { autoResume: true }) as never]));
  shell.emit("window-close-requested", null);
  await vi.advanceTimersByTimeAsync(100);
  expect(saves).toEqual([]);
  expect(shell.calls.map((c) => c.cmd)).not.toContain("window.close");
  answer({ version: 2, items: [storedDownload("stored", "paused", { autoResume: false })], uploads: [] });
  await vi.advanceTimersByTimeAsync(0);
  expect(
    saves
      .at(-1)!
      .items.map((i) => i.videoId)
      .sort(),
  ).toEqual(["queued", "stored"]);
  expect(shell.calls.map((c) => c.cmd)).toContain("window.close");
});

it("Clear All saves at once: no downloads, and the uploads as they are", async () => {
  type Saved = { items: unknown[]; uploads: { id: string; status: string }[] };
  const saves: Saved[] = [];
  const shell = installFakeShell({
    ...keyringHandlers().handlers,
    ...statePages(() => ({
      version: 2,
      savedAt: 1,
      items: [storedDownload("part", "paused", { autoResume: false }), storedDownload("done", "completed")],
      uploads: stored.uploads,
    })),
    get_file_info: () => ({ name: "x", size: 10 }),
    save_download_state: (args) => {
      saves.push(args!.state as Saved);
      return null;
    },
    pause_all_downloads: () => null,
    delete_download_file: () => null,
  });
  installFakeFetch({});
  const p = await page();
  const dl = await signedIn(p);
  await vi.advanceTimersByTimeAsync(3000);
  expect(dl.store.getState().order).toEqual(["part", "done"]);
  const before = saves.length;

  p.ops.downloadOps.clearAll();
  await vi.advanceTimersByTimeAsync(0);
  expect(saves.length).toBe(before + 1);
  expect(saves.at(-1)).toMatchObject({ version: 2, items: [], uploads: [{ id: "u1", status: "paused" }] });
  // Only the unfinished file goes.
  expect(shell.calls.filter((c) => c.cmd === "delete_download_file").map((c) => c.args)).toEqual([
    { path: "/d/P/part.mp4" },
  ]);
});

it("tells the user what could not be restored, and of failing saves once per run of failures", async () => {
  let saveFails = true;
  let saveCount = 0;
  installFakeShell({
    ...keyringHandlers().handlers,
    ...statePages(() => ({
      version: 2,
      items: [
        storedDownload("broken", "pending", { localPath: 42 }),
        storedDownload("fine", "paused", { autoResume: false }),
      ],
      uploads: [],
    })),
    save_download_state: () => {
      saveCount++;
      if (saveFails) throw "Permission denied";
      return null;
    },
  });
  installFakeFetch({});
  const p = await page();
  const dl = await signedIn(p);
  expect(dl.store.getState().order).toEqual(["fine"]);
  const messages = () => p.toasts.currentToasts().map((t) => [t.type, t.message]);
  expect(messages()).toEqual([
    ["error", "1 saved transfer could not be restored because its record is damaged, and was left out of the list."],
  ]);

  for (let i = 0; i < 3; i++) {
    act(() => dl.updateItem("fine", { progress: i + 1 }));
    await vi.advanceTimersByTimeAsync(30_000);
  }
  expect(saveCount).toBeGreaterThanOrEqual(3);
  const failure =
    "Your transfer list could not be saved (Permission denied). Until saving works again, changes to your transfers will not come back after a restart.";
  expect(messages().filter(([, m]) => m === failure)).toHaveLength(1);

  saveFails = false;
  act(() => dl.updateItem("fine", { progress: 9 }));
  await vi.advanceTimersByTimeAsync(30_000);
  expect(messages().filter(([, m]) => m === failure)).toHaveLength(0);
});

it("lists each page of the stored lists as it comes; new work is saved between two pages, and its place once all are in", async () => {
  const items = Array.from({ length: 7 }, (_, i) => storedDownload(`d${i}`, "paused", { autoResume: false }));
  const pages = statePages(() => ({ version: 2, savedAt: 1, items, uploads: [] }), 2);
  let release!: () => void;
  const lastPage = new Promise<void>((resolve) => (release = resolve));
  const calls: string[] = [];
  const changes: { items: { count: number; put?: { videoId: string }[]; order?: string[] } }[] = [];
  const wholes: unknown[] = [];
  installFakeShell({
    ...keyringHandlers().handlers,
    get_download_state_page: async (args) => {
      calls.push(`page ${args?.page ?? 0}`);
      if (args?.page === 2) await new Promise((resolve) => setTimeout(resolve, 8000));
      if (args?.page === 3) await lastPage;
      return pages.get_download_state_page!(args);
    },
    save_download_changes: (args) => {
      calls.push("save");
      changes.push(args!.changes as (typeof changes)[number]);
      return null;
    },
    save_download_state: (args) => {
      wholes.push(args!.state);
      return null;
    },
  });
  installFakeFetch({});
  const p = await page();
  const dl = await signedIn(p);
  expect(dl.store.getState().order).toEqual(["d0", "d1", "d2", "d3"]);

  // New work meanwhile is listed at once. Its save waits for the page asked for, and holds the next
  // one until the core has it: the change counts exactly the items listed, and sets no order.
  act(() => dl.addItems([storedDownload("new", "paused", { autoResume: false }) as never]));
  await vi.advanceTimersByTimeAsync(5000);
  expect(changes).toEqual([]);
  await vi.advanceTimersByTimeAsync(5000);
  expect(dl.store.getState().order).toEqual(["d0", "d1", "d2", "d3", "new", "d4", "d5"]);
  expect(wholes).toEqual([]);
  expect(changes).toHaveLength(1);
  expect(changes[0]!.items).toEqual({ count: 7, put: [expect.objectContaining({ videoId: "new" })] });
  expect(calls).toEqual(["page 0", "page 1", "page 2", "save", "page 3"]);

  // Once every page is in, the order goes too: the core put the new item after all it held.
  release();
  await vi.advanceTimersByTimeAsync(0);
  expect(dl.store.getState().order).toEqual(["d0", "d1", "d2", "d3", "new", "d4", "d5", "d6"]);
  await vi.advanceTimersByTimeAsync(3000);
  expect(wholes).toEqual([]);
  expect(changes).toHaveLength(2);
  expect(changes[1]!.items).toEqual({ count: 8, order: ["d0", "d1", "d2", "d3", "new", "d4", "d5", "d6"] });
});

it("failures that later pages of a restore hand over are not announced; a failure of this run is", async () => {
  const items = [
    storedDownload("d0", "paused", { autoResume: false }),
    storedDownload("d1", "paused", { autoResume: false }),
    storedDownload("d2", "failed", { error: "Gone" }),
    storedDownload("d3", "failed", { error: "Gone" }),
  ];
  const pages = statePages(() => ({ version: 2, savedAt: 1, items, uploads: [] }), 2);
  let release!: () => void;
  const lastPage = new Promise<void>((resolve) => (release = resolve));
  const shell = installFakeShell({
    ...keyringHandlers().handlers,
    get_download_state_page: async (args) => {
      if (args?.page === 1) await lastPage;
      return pages.get_download_state_page!(args);
    },
    save_download_changes: () => null,
    save_download_state: () => null,
    "notification.send": () => true,
  });
  installFakeFetch({});
  const p = await page();
  const dl = await signedIn(p);
  expect(dl.store.getState().order).toEqual(["d0", "d1"]);
  release();
  await vi.advanceTimersByTimeAsync(5000);
  expect(dl.store.getState().counts.failed).toBe(2);
  const sent = () => shell.calls.filter((c) => c.cmd === "notification.send").map((c) => c.args);
  expect(sent()).toEqual([]);

  act(() => dl.updateItem("d0", { status: "failed", error: "Disk full" }));
  await vi.advanceTimersByTimeAsync(5000);
  expect(sent()).toHaveLength(1);
  expect(JSON.stringify(sent()[0])).toContain("d0.mp4");
});
