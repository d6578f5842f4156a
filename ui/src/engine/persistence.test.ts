import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke } from "../bridge/bridge";
import { installFakeShell, removeFakeShell, type Handler } from "../test/fakeShell";
import { statePages, UNREADABLE } from "../test/storedState";
import { systemClock } from "./clock";
import type { DownloadItem } from "./downloadItem";
import {
  CLOSE_ANYWAY,
  CLOSE_CANCEL,
  CLOSE_OK,
  CLOSE_TEXT,
  CLOSE_TITLE,
  KEEP_OPEN,
  SAVE_FAILED_TITLE,
  createTransferSaver,
  guardWindowClose,
  makeSnapshot,
  normalizeForRestore,
  normalizeForSave,
  pageGate,
  readStoredTransfers,
  RESTORE_SLICE_MS,
  restoreTransfers,
  snapshotWriter,
  type SaveOutcome,
  type TransferSnapshot,
} from "./persistence";
import type { UploadItem } from "./uploadItem";

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  removeFakeShell();
});

const download = (videoId: string, extra: Partial<DownloadItem> = {}): DownloadItem => ({
  videoId,
  filename: `${videoId}.mp4`,
  relativePath: `Shoots/${videoId}.mp4`,
  sizeBytes: "1000",
  rootName: "Demo",
  localPath: `/dl/Demo/Shoots/${videoId}.mp4`,
  overwrite: false,
  status: "pending",
  progress: 0,
  ...extra,
});

const upload = (id: string, extra: Partial<UploadItem> = {}): UploadItem => ({
  id,
  fileName: `${id}.mov`,
  filePath: `/src/${id}.mov`,
  fileSize: 1000,
  projectId: "p1",
  folderId: null,
  status: "pending",
  progress: 0,
  chunksCompleted: 0,
  totalChunks: 1,
  ...extra,
});

describe("normalising for save and restore", () => {
  const moving = { speed: 5, eta: 9, lastUpdated: 77, phase: "retrying" as const, check: "verified" as const };
  it.each([
    // stored status, autoResume, retryAt → saved status, autoResume, retryAt kept, restored status
    ["downloading", false, 5, "pending", true, false, "pending"],
    ["pending", undefined, 5, "pending", true, false, "pending"],
    ["paused", true, undefined, "paused", true, false, "pending"],
    ["paused", false, undefined, "paused", false, false, "paused"],
    ["failed", false, 5, "failed", false, true, "failed"],
    ["completed", false, undefined, "completed", false, false, "completed"],
  ] as const)(
    "%s (autoResume %s, retryAt %s)",
    (status, autoResume, retryAt, savedStatus, savedAuto, keepsRetry, restoredStatus) => {
      const item = download("v", { status, autoResume, retryAt, ...moving });
      const saved = normalizeForSave(item, "downloading");
      expect(saved).toMatchObject({
        status: savedStatus,
        autoResume: savedAuto,
        speed: 0,
        eta: 0,
        lastUpdated: 0,
        relativePath: "Shoots/v.mp4",
      });
      expect("retryAt" in saved && saved.retryAt !== undefined).toBe(keepsRetry);
      // What a run was doing, and what a check found at one moment, are never stored.
      expect("phase" in saved).toBe(false);
      expect("check" in saved).toBe(false);
      expect(normalizeForRestore(item, "downloading").status).toBe(restoredStatus);
      expect(item).toMatchObject({ status, ...moving });
    },
  );

  it("a snapshot carries version 2, the time, and uploads normalised with their own running status", () => {
    const snapshot = makeSnapshot(
      [download("v", { status: "downloading" })],
      [upload("u", { status: "uploading" }), upload("w", { status: "processing" })],
      1234,
    );
    expect(snapshot).toMatchObject({ version: 2, savedAt: 1234 });
    expect(snapshot.items.map((i) => i.status)).toEqual(["pending"]);
    expect(snapshot.uploads.map((i) => [i.status, i.autoResume])).toEqual([
      ["pending", true],
      ["processing", undefined],
    ]);
  });
});

describe("snapshots as text", () => {
  it("read back as the snapshot, and serialise again only the items that changed", async () => {
    const write = snapshotWriter();
    const downloads = [
      download("a", { status: "downloading", speed: 9 }),
      download("b", { status: "failed", retryAt: 5 }),
    ];
    const uploads = [upload("u", { status: "uploading" })];
    expect(JSON.parse(await write(downloads, uploads, 7))).toEqual(
      JSON.parse(JSON.stringify(makeSnapshot(downloads, uploads, 7))),
    );
    const stringify = vi.spyOn(JSON, "stringify");
    const changed = [downloads[0]!, { ...downloads[1]!, status: "paused" as const }];
    const text = await write(changed, uploads, 8);
    expect(stringify).toHaveBeenCalledTimes(1);
    stringify.mockRestore();
    expect(JSON.parse(text)).toMatchObject({
      savedAt: 8,
      items: [{ status: "pending" }, { status: "paused" }],
      uploads: [{ status: "pending" }],
    });
  });
});

it("a long list is written in slices with the page free to draw between them", async () => {
  const write = snapshotWriter();
  const list = Array.from({ length: 20_000 }, (_, i) => download(`v${i}`, { status: "paused" }));
  let now = 0;
  vi.spyOn(performance, "now").mockImplementation(() => (now += 1));
  const yields = vi.spyOn(globalThis, "setTimeout");
  const text = write(list, [], 1);
  await vi.advanceTimersByTimeAsync(50);
  const parsed = JSON.parse(await text);
  expect(parsed.items).toHaveLength(20_000);
  expect(parsed.items[19_999].videoId).toBe("v19999");
  expect(yields.mock.calls.length).toBeGreaterThan(5);
  vi.restoreAllMocks();
});

describe("the save rhythm", () => {
  function saver(save: (s: TransferSnapshot) => Promise<unknown> = async () => {}) {
    let state = 0;
    const saved: number[] = [];
    const keeper = createTransferSaver({
      clock: systemClock,
      snapshot: () => makeSnapshot([], [], state),
      save: async (s) => {
        saved.push(s.savedAt);
        await save(s);
      },
      log: () => {},
    });
    return { keeper, saved, set: (n: number) => (state = n) };
  }

  it("saves at most once per 3 s, carrying the newest state, and nothing before it is enabled", async () => {
    const { keeper, saved, set } = saver();
    keeper.changed();
    await vi.advanceTimersByTimeAsync(5000);
    expect(saved).toEqual([]);
    keeper.enable();
    for (let i = 1; i <= 10; i++) {
      set(i);
      keeper.changed();
      await vi.advanceTimersByTimeAsync(500);
    }
    // changes at 0 … 4.5 s: saves at 3 s (state 6) and 6 s (state 10)
    await vi.advanceTimersByTimeAsync(5000);
    expect(saved).toEqual([6, 10]);
  });

  it("an immediate save drops the waiting one; two saves never overlap and a failure is forgotten", async () => {
    let inFlight = 0;
    let most = 0;
    const { keeper, saved, set } = saver(async (s) => {
      most = Math.max(most, ++inFlight);
      await new Promise((r) => setTimeout(r, 4000));
      inFlight--;
      if (s.savedAt === 1) throw "disk full";
    });
    keeper.enable();
    set(1);
    keeper.changed();
    await vi.advanceTimersByTimeAsync(3000); // save of state 1 starts and takes 4 s
    set(2);
    keeper.changed();
    set(3);
    const now = keeper.saveNow();
    await vi.advanceTimersByTimeAsync(10_000);
    await now;
    expect(saved).toEqual([1, 3]);
    expect(most).toBe(1);
    set(4);
    keeper.changed();
    // the last save took 4 s: the next comes 20 s later
    await vi.advanceTimersByTimeAsync(20_000);
    expect(saved).toEqual([1, 3, 4]);
  });
});

describe("failing saves", () => {
  it("are reported once per run of failures, and the run ends with the first save that works", async () => {
    const answers: (string | null)[] = [
      "Permission denied",
      "Permission denied",
      "Permission denied",
      null,
      "Read-only file system",
    ];
    const events: string[] = [];
    const keeper = createTransferSaver({
      clock: systemClock,
      snapshot: () => makeSnapshot([], [], 0),
      save: async () => {
        const failure = answers.shift();
        if (failure) throw failure;
      },
      onFailure: (error) => events.push(`failed: ${String(error)}`),
      onRecovery: () => events.push("recovered"),
      log: () => {},
    });
    keeper.enable();
    const outcomes: SaveOutcome[] = [];
    for (let i = 0; i < 5; i++) outcomes.push(await keeper.saveNow());
    expect(outcomes.map((o) => o.ok)).toEqual([false, false, false, true, false]);
    expect(outcomes[0]).toEqual({ ok: false, error: "Permission denied" });
    expect(events).toEqual(["failed: Permission denied", "recovered", "failed: Read-only file system"]);
    keeper.dispose();
  });

  it("a save asked for before the stored lists are in waits for them, then carries the newest state", async () => {
    let state = 1;
    const saved: number[] = [];
    const keeper = createTransferSaver({
      clock: systemClock,
      snapshot: () => makeSnapshot([], [], state),
      save: async (s) => void saved.push(s.savedAt),
      log: () => {},
    });
    let outcome: SaveOutcome | null = null;
    void keeper.saveNow().then((o) => (outcome = o));
    await vi.advanceTimersByTimeAsync(10_000);
    expect(saved).toEqual([]);
    state = 2;
    keeper.enable();
    await vi.advanceTimersByTimeAsync(0);
    expect(saved).toEqual([2]);
    expect(outcome).toEqual({ ok: true });
    keeper.dispose();
  });
});

describe("slow saves", () => {
  it("space the next save by five times the last one's length, at most 30 s", async () => {
    let took = 4000;
    const saved: number[] = [];
    const keeper = createTransferSaver({
      clock: systemClock,
      snapshot: () => makeSnapshot([], [], Date.now()),
      save: async () => {
        saved.push(Date.now());
        await new Promise((r) => setTimeout(r, took));
      },
      log: () => {},
    });
    const t0 = Date.now();
    keeper.enable(); // first save at 3 s, taking 4 s
    await vi.advanceTimersByTimeAsync(7000);
    keeper.changed(); // next after 20 s
    await vi.advanceTimersByTimeAsync(19_999);
    expect(saved.map((t) => t - t0)).toEqual([3000]);
    took = 10_000;
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(10_000);
    keeper.changed(); // 5 × 10 s is capped at 30 s
    await vi.advanceTimersByTimeAsync(30_000);
    expect(saved.map((t) => t - t0)).toEqual([3000, 27_000, 67_000]);
    keeper.dispose();
  });

  it("keep to 3 s after saves that handed over only what changed, however long the core took", async () => {
    const saved: number[] = [];
    const keeper = createTransferSaver<{ whole: boolean }>({
      clock: systemClock,
      snapshot: () => ({ whole: saved.length === 0 }),
      save: async () => {
        saved.push(Date.now());
        await new Promise((r) => setTimeout(r, 2000));
      },
      wasWhole: (s) => s.whole,
      log: () => {},
    });
    const t0 = Date.now();
    keeper.enable(); // a whole save at 3 s taking 2 s: the next waits 10 s
    await vi.advanceTimersByTimeAsync(5000);
    keeper.changed();
    await vi.advanceTimersByTimeAsync(12_000);
    keeper.changed(); // after a save of changes: 3 s again
    await vi.advanceTimersByTimeAsync(3000);
    expect(saved.map((t) => t - t0)).toEqual([3000, 15_000, 20_000]);
    keeper.dispose();
  });
});

describe("immediate saves", () => {
  it("callers that ask while a save is under way share the next one, which carries the newest state", async () => {
    let state = 0;
    const saved: number[] = [];
    const keeper = createTransferSaver({
      clock: systemClock,
      snapshot: () => makeSnapshot([], [], state),
      save: async (s) => {
        saved.push(s.savedAt);
        await new Promise((r) => setTimeout(r, 1000));
      },
      log: () => {},
    });
    keeper.enable();
    state = 1;
    const first = keeper.saveNow();
    await vi.advanceTimersByTimeAsync(10);
    const waiting = [2, 3, 4].map((n) => {
      state = n;
      return keeper.saveNow();
    });
    await vi.advanceTimersByTimeAsync(3000);
    await Promise.all([first, ...waiting]);
    expect(saved).toEqual([1, 4]);
    keeper.dispose();
  });
});

describe("restoring", () => {
  function restore(state: unknown, handlers: Record<string, Handler> = {}, token = "tok") {
    const files = new Map<string, number>([["/dl/Demo/Shoots/ok.mp4", 1000]]);
    const shell = installFakeShell({
      ...statePages(() => state),
      get_file_info: (args) => {
        const size = files.get(String(args?.path));
        if (size === undefined) throw "Cannot read file: No such file or directory";
        return { name: "x", size };
      },
      verify_download_file: () => ({ status: "complete", message: "ok" }),
      ...handlers,
    });
    const lists = restoreTransfers({
      invoke,
      sessionToken: async () => token,
      fetchSourceUrl: async (id) => `https://store.test/${id}`,
      log: () => {},
    });
    return { lists, shell, files };
  }

  it("checks finished downloads on disk and at the service, and keeps the stored order", async () => {
    const state = {
      version: 2,
      items: [
        download("gone", { status: "completed", progress: 100 }),
        download("empty", { status: "completed", progress: 100 }),
        download("short", { status: "completed", progress: 100, sizeBytes: "4096" }),
        download("ok", { status: "completed", progress: 100 }),
        download("bad", { status: "completed", progress: 100 }),
        download("run", { status: "downloading", speed: 9 }),
        download("stop", { status: "paused", autoResume: false }),
        download("fail", { status: "failed", error: "boom" }),
      ],
    };
    const { lists, files } = restore(state, {
      verify_download_file: (args) =>
        String(args?.localPath).includes("bad")
          ? { status: "incomplete", message: "Size mismatch: 900 of 1000" }
          : { status: "complete", message: "ok" },
    });
    files.set("/dl/Demo/Shoots/empty.mp4", 0);
    files.set("/dl/Demo/Shoots/short.mp4", 1024);
    files.set("/dl/Demo/Shoots/bad.mp4", 1000);
    const { downloads, uploads } = await lists;
    expect(uploads).toBeNull();
    expect(downloads!.map((i) => [i.videoId, i.status, i.error ?? ""])).toEqual([
      ["gone", "pending", "File not found on disk"],
      ["empty", "pending", "File missing or empty"],
      ["short", "pending", "Incomplete: 1 KB of 4 KB"],
      ["ok", "completed", ""],
      ["bad", "pending", "Size mismatch: 900 of 1000"],
      ["run", "pending", ""],
      ["stop", "paused", ""],
      ["fail", "failed", "boom"],
    ]);
    expect(downloads![2]).toMatchObject({ downloadedBytes: 1024, progress: 25, speed: 0, eta: 0, lastUpdated: 0 });
    expect(downloads![0]).toMatchObject({ progress: 0, relativePath: "Shoots/gone.mp4" });
    expect(downloads![5]).toMatchObject({ autoResume: true, speed: 0 });
  });

  it("a verification that fails, or no session, leaves a finished download completed", async () => {
    const stored = { items: [download("ok", { status: "completed", progress: 100 })] };
    const failing = restore(stored, { verify_download_file: () => Promise.reject("network down") });
    expect((await failing.lists).downloads![0]!.status).toBe("completed");
    removeFakeShell();
    const signedOut = restore(stored, {}, "");
    expect((await signedOut.lists).downloads![0]!.status).toBe("completed");
    expect(signedOut.shell.calls.map((c) => c.cmd)).not.toContain("verify_download_file");
  });

  it("uploads: a paused one with a session and no autoResume continues; without a session it stays paused", async () => {
    const { lists } = restore({
      uploads: [
        upload("withSession", { status: "paused", uploadId: "up-1" }),
        upload("noSession", { status: "paused" }),
        upload("userPaused", { status: "paused", uploadId: "up-2", autoResume: false }),
        upload("running", { status: "uploading", speed: 5, retryAt: 99 }),
        upload("proc", { status: "processing" }),
      ],
    });
    const { uploads, downloads } = await lists;
    expect(downloads).toBeNull();
    expect(uploads!.map((u) => [u.id, u.status, u.autoResume])).toEqual([
      ["withSession", "pending", true],
      ["noSession", "paused", false],
      ["userPaused", "paused", false],
      ["running", "pending", true],
      ["proc", "processing", false],
    ]);
    expect(uploads![3]!.retryAt).toBeUndefined();
  });

  it("lists saved by this version come back whole, with every field", async () => {
    const downloads = [
      download("d1", {
        status: "downloading",
        downloadedBytes: 10,
        expectedSizeBytes: 1000,
        speed: 5,
        eta: 3,
        lastUpdated: 9,
        autoRestartCount: 1,
      }),
      download("d2", { status: "failed", error: "boom", retryAt: 77, autoResume: false }),
      download("d3", { status: "paused", autoResume: false }),
    ];
    const uploads = [
      upload("u1", {
        status: "uploading",
        uploadId: "up",
        completedChunks: [0, 1],
        uploadedBytes: 20,
        fileMtimeMs: 5,
        retryCount: 2,
      }),
      upload("u2", { status: "processing", folderId: "f1", completionRequested: true }),
    ];
    const reports: string[] = [];
    installFakeShell(statePages(() => JSON.parse(JSON.stringify(makeSnapshot(downloads, uploads, 1)))));
    const lists = await readStoredTransfers({
      invoke,
      sessionToken: async () => "",
      fetchSourceUrl: async () => null,
      report: (m) => reports.push(m),
      log: () => {},
    });
    expect(lists.downloads!.map((i) => i.videoId)).toEqual(["d1", "d2", "d3"]);
    expect(lists.uploads!.map((i) => i.id)).toEqual(["u1", "u2"]);
    expect(lists.uploads![0]).toMatchObject({ completedChunks: [0, 1], uploadId: "up" });
    expect(reports).toEqual([]);
  });

  it("leaves out items with a field of the wrong type or that the core could not read, and says so once", async () => {
    const bad = [
      // the item that hung every start: a pending download whose path is a number
      { ...download("path"), localPath: 42 },
      { ...download("size"), sizeBytes: 1000 },
      { ...download("flag"), overwrite: "no" },
      { ...download("done"), progress: "100" },
      { ...download("when"), retryAt: "soon" },
      { ...download("why"), error: { text: "x" } },
      (({ filename: _, ...rest }) => rest)(download("nameless")),
    ];
    const badUploads = [
      { ...upload("size"), fileSize: "10" },
      { ...upload("folder"), folderId: 3 },
      { ...upload("parts"), completedChunks: ["0"] },
      { ...upload("session"), uploadId: 7 },
    ];
    const reports: string[] = [];
    installFakeShell(
      statePages(
        () => ({
          version: 2,
          items: [...bad, UNREADABLE, download("fine")],
          uploads: [...badUploads, upload("fine"), UNREADABLE],
        }),
        3,
      ),
    );
    const lists = await readStoredTransfers({
      invoke,
      sessionToken: async () => "",
      fetchSourceUrl: async () => null,
      report: (m) => reports.push(m),
      log: () => {},
    });
    expect(lists.downloads!.map((i) => i.videoId)).toEqual(["fine"]);
    expect(lists.uploads!.map((i) => i.id)).toEqual(["fine"]);
    expect(reports).toEqual([
      "13 saved transfers could not be restored because their records are damaged, and were left out of the list.",
    ]);
  });

  it("a state that cannot be read back is reported with the core's words", async () => {
    const reports: string[] = [];
    const reason =
      "download-state.json cannot be used (File content is not valid UTF-8) and there is no backup. The unreadable file was kept aside as download-state.json.unreadable-20250101-120000";
    installFakeShell({ get_download_state_page: () => Promise.reject(reason) });
    const lists = await readStoredTransfers({
      invoke,
      sessionToken: async () => "",
      fetchSourceUrl: async () => null,
      report: (m) => reports.push(m),
      log: () => {},
    });
    expect(lists).toEqual({ downloads: null, uploads: null });
    expect(reports).toEqual([`Your transfer list could not be restored: ${reason}.`]);
  });

  it.each([
    ["no stored state", {}],
    ["a failed read", null],
    [
      "entries that are not items",
      { items: [null, 5, { videoId: "" }, { videoId: "x", status: "weird", relativePath: "x" }], uploads: "no" },
    ],
  ])("%s restores nothing and does not throw", async (_, state) => {
    const { lists } = restore(
      state,
      state === null ? { get_download_state_page: () => Promise.reject("unreadable") } : {},
    );
    const { downloads, uploads } = await lists;
    expect(downloads ?? []).toEqual([]);
    expect(uploads).toBeNull();
  });
  it("hands each page to the list as it comes, in the stored order, the next one asked for meanwhile", async () => {
    const state = {
      version: 2,
      items: ["a", "b", "c", "d", "e"].map((id) => download(id, { status: "paused", autoResume: false })),
      uploads: [upload("u1", { status: "failed" })],
    };
    const shell = installFakeShell(statePages(() => state, 2));
    const seen: string[] = [];
    const lists = await readStoredTransfers(
      { invoke, sessionToken: async () => "", fetchSourceUrl: async () => null, log: () => {} },
      (page) => {
        const asked = shell.calls.filter((c) => c.cmd === "get_download_state_page").length;
        seen.push(
          `${asked}: ${[...(page.downloads ?? []).map((i) => i.videoId), ...(page.uploads ?? []).map((i) => i.id)].join(" ")}`,
        );
      },
    );
    // The core makes the next page while one is listed; nothing is asked after the last.
    expect(seen).toEqual(["2: a b u1", "3: c d", "3: e"]);
    expect(shell.calls.map((c) => c.args)).toEqual([{}, { readId: "1", page: 1 }, { readId: "1", page: 2 }]);
    expect(lists.downloads!.map((i) => i.videoId)).toEqual(["a", "b", "c", "d", "e"]);
    expect(lists.uploads!.map((i) => i.id)).toEqual(["u1"]);
  });

  it("a save holds the pages: once the page asked for is listed, the next waits until it is let go", async () => {
    const state = {
      version: 2,
      items: ["a", "b", "c", "d", "e"].map((id) => download(id, { status: "paused", autoResume: false })),
      uploads: [],
    };
    const shell = installFakeShell(statePages(() => state, 2));
    const gate = pageGate();
    const steps: string[] = [];
    const asked = () => shell.calls.filter((c) => c.cmd === "get_download_state_page").length;
    let held: Promise<void> | null = null;
    const read = readStoredTransfers(
      { invoke, sessionToken: async () => "", fetchSourceUrl: async () => null, log: () => {}, gate },
      (page) => {
        steps.push(`listed ${(page.downloads ?? []).map((i) => i.videoId).join(" ")}`);
        // A save comes while the first page is listed (the second is asked for already).
        held ??= gate.hold().then(async (release) => {
          steps.push(`held after ${asked()} pages asked`);
          await Promise.resolve();
          steps.push(`still ${asked()} asked`);
          release();
        });
      },
    );
    await read;
    await held;
    expect(steps).toEqual(["listed a b", "listed c d", "held after 2 pages asked", "still 2 asked", "listed e"]);
    // Once the read is over, a hold goes at once.
    const release = await gate.hold();
    release();
  });

  it("lists a page in several parts when its checks take more than a slice, every item once and in order", async () => {
    vi.useRealTimers(); // the page draws between the slices
    const ids = Array.from({ length: 700 }, (_, i) => `v${i}`);
    const state = {
      version: 2,
      items: ids.map((id) => download(id, { status: "paused", autoResume: false })),
      uploads: Array.from({ length: 300 }, (_, i) => upload(`u${i}`, { status: "failed" })),
    };
    installFakeShell(statePages(() => state, 400));
    // Between two looks at the clock (every 64 items) a slice's time goes by.
    let now = 0;
    const parts: number[] = [];
    const listed: string[] = [];
    await readStoredTransfers(
      { invoke, sessionToken: async () => "", fetchSourceUrl: async () => null, log: () => {} },
      (page) => {
        const part = [...(page.downloads ?? []).map((i) => i.videoId), ...(page.uploads ?? []).map((i) => i.id)];
        parts.push(part.length);
        listed.push(...part);
      },
      { now: () => (now += RESTORE_SLICE_MS) },
    );
    expect(listed).toEqual([...ids.slice(0, 400), ...state.uploads.map((u) => u.id), ...ids.slice(400)]);
    expect(parts.length).toBeGreaterThanOrEqual(15);
    expect(Math.max(...parts)).toBeLessThanOrEqual(128);
  });

  it("a read in pages that breaks off is finished from one whole read: every item once, in order", async () => {
    const state = {
      version: 2,
      items: ["a", "b", "c", "d", "e"].map((id) => download(id, { status: "paused", autoResume: false })),
      uploads: [],
    };
    const pages = statePages(() => state, 2);
    const shell = installFakeShell({
      get_download_state_page: (args) => {
        if (args?.page === 2) throw "The transfer lists' read is no longer held; read them again";
        return pages.get_download_state_page!(args);
      },
      get_download_state: () => state,
    });
    const handed: string[] = [];
    const reports: string[] = [];
    const lists = await readStoredTransfers(
      {
        invoke,
        sessionToken: async () => "",
        fetchSourceUrl: async () => null,
        log: () => {},
        report: (m) => reports.push(m),
      },
      (page) => handed.push(...(page.downloads ?? []).map((i) => i.videoId)),
    );
    expect(handed).toEqual(["a", "b", "c", "d", "e"]);
    expect(lists.downloads!.map((i) => i.videoId)).toEqual(["a", "b", "c", "d", "e"]);
    expect(shell.calls.map((c) => c.cmd)).toContain("get_download_state");
    expect(reports).toEqual([]);
  });
});

describe("closing the window", () => {
  function guard(busy: boolean, answers: (boolean | Promise<boolean>)[], saveFails: string[] = []) {
    const steps: string[] = [];
    const shell = installFakeShell({
      "dialog.message": (args) => {
        steps.push(args?.title === SAVE_FAILED_TITLE ? "ask again" : "ask");
        return answers.shift() ?? false;
      },
      "window.close": () => {
        steps.push("close");
        return null;
      },
    });
    const stop = guardWindowClose({
      invoke,
      listen: (event, handler) => shell.bridge.listen(event, handler),
      busy: () => busy,
      snapshot: () => {
        steps.push("snapshot");
        return makeSnapshot([], [], 0);
      },
      pauseEverything: async () => {
        steps.push("pause");
      },
      save: async (): Promise<SaveOutcome> => {
        steps.push("save");
        const failure = saveFails.shift();
        return failure ? { ok: false, error: failure } : { ok: true };
      },
      closing: () => steps.push("closing"),
      log: () => {},
    });
    return { shell, steps, stop, request: () => shell.emit("window-close-requested", null) };
  }

  it("closes at once when nothing runs or waits", async () => {
    const { steps, request } = guard(false, [true]);
    request();
    await vi.advanceTimersByTimeAsync(0);
    expect(steps).toEqual(["close"]);
  });

  it('asks while transfers run; "Keep running" changes nothing', async () => {
    const { steps, request, shell } = guard(true, [false]);
    request();
    await vi.advanceTimersByTimeAsync(0);
    expect(steps).toEqual(["ask"]);
    expect(shell.calls[0]!.args).toEqual({
      title: CLOSE_TITLE,
      message: CLOSE_TEXT,
      kind: "warning",
      okLabel: CLOSE_OK,
      cancelLabel: CLOSE_CANCEL,
    });
  });

  it('"Close and resume later" takes the lists, saves them, then stops everything and closes; later requests close at once', async () => {
    const { steps, request } = guard(true, [true]);
    request();
    await vi.advanceTimersByTimeAsync(0);
    expect(steps).toEqual(["ask", "snapshot", "save", "closing", "pause", "close"]);
    request();
    await vi.advanceTimersByTimeAsync(0);
    expect(steps.slice(6)).toEqual(["close"]);
  });

  it("a final save that fails holds the close and says why; keeping the window open stops nothing, closing anyway closes", async () => {
    const { steps, request, shell } = guard(
      true,
      [true, false, true, true],
      ["Permission denied", "Permission denied"],
    );
    request();
    await vi.advanceTimersByTimeAsync(0);
    expect(steps).toEqual(["ask", "snapshot", "save", "ask again"]);
    expect(shell.calls.at(-1)!.args).toEqual({
      title: SAVE_FAILED_TITLE,
      message:
        "Vantri could not save your transfer list (Permission denied), so the transfers that are running would not continue the next time you open Vantri. Keep Vantri open to fix the problem and close again, or close anyway.",
      kind: "error",
      okLabel: CLOSE_ANYWAY,
      cancelLabel: KEEP_OPEN,
    });
    // Kept open: nothing was paused, and the next request asks afresh.
    request();
    await vi.advanceTimersByTimeAsync(0);
    expect(steps.slice(4)).toEqual(["ask", "snapshot", "save", "ask again", "closing", "pause", "close"]);
  });

  it("a second request while a question is open does not ask twice", async () => {
    let answer!: (v: boolean) => void;
    const { steps, request } = guard(true, [new Promise<boolean>((r) => (answer = r))]);
    request();
    request();
    await vi.advanceTimersByTimeAsync(0);
    expect(steps).toEqual(["ask"]);
    answer(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(steps).toEqual(["ask"]);
  });
});
