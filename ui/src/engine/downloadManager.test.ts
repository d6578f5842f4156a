import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke, isNativeShell, listen } from "../bridge/bridge";
import type { DownloadResult } from "../bridge/commands";
import { toFolder, toVideo } from "../service/records";
import { installFakeShell, removeFakeShell, type FakeShell, type Handler } from "../test/fakeShell";
import { systemClock } from "./clock";
import type { DownloadItem } from "./downloadItem";
import { createDownloadManager, STALL_TEXT, type DownloadManagerWorkings } from "./downloadManager";

const API = "https://api.test";
const ROOT = "/home/u/dl";
const FOLDER = -1;

interface Harness {
  manager: DownloadManagerWorkings;
  shell: FakeShell;
  toasts: { type: string; message: string }[];
  prefs: { downloadPath: string | null; ask: boolean; strategy: string };
  /** Files the core would find, by path → size; `FOLDER` marks a folder. */
  files: Map<string, number>;
  /** The video a file on the disk was downloaded for, by path (the core's mark). */
  owners: Map<string, string>;
  /** The open project's name. */
  project: { name: string };
  /** Links handed out by the options endpoint, in order. */
  links: string[];
  fetches: { method: string; url: string }[];
  online(): void;
  item(id: string): DownloadItem;
  /** Signed out: the scheduler starts nothing. */
  hold(on: boolean): void;
}

type FetchRoute = (url: string, init: RequestInit | undefined, n: number) => Response | Promise<Response>;

function json(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });
}

const sourceOptions = (url: string, sizeBytes?: number) =>
  json(200, {
    data: {
      downloads: [
        { type: "preview", downloadUrl: `${url}-preview` },
        { type: "source", downloadUrl: url, sizeBytes },
      ],
    },
  });

function setup(
  options: {
    handlers?: Record<string, Handler>;
    options?: FetchRoute;
    head?: FetchRoute;
    prefs?: Partial<Harness["prefs"]>;
    folders?: unknown[];
  } = {},
): Harness {
  const files = new Map<string, number>();
  const owners = new Map<string, string>();
  const links: string[] = [];
  const fetches: Harness["fetches"] = [];
  const toasts: Harness["toasts"] = [];
  const prefs = { downloadPath: ROOT, ask: false, strategy: "resume", ...options.prefs };
  const project = { name: "Demo" };
  const onlineListeners = new Set<() => void>();
  let optionCalls = 0;
  let token = "tok";

  const shell = installFakeShell({
    get_file_info: (args) => {
      const path = String(args?.path);
      if (!files.has(path)) throw `Cannot read file: No such file or directory`;
      const size = files.get(path)!;
      return size === FOLDER
        ? { name: path.split("/").pop(), size: 4096, isDirectory: true }
        : {
            name: path.split("/").pop(),
            size,
            isDirectory: false,
            ...(owners.has(path) ? { videoId: owners.get(path) } : {}),
          };
    },
    start_download_transfer: () => true,
    pause_download: () => true,
    download_file_resumable: () => ({ status: "completed", finalSize: 1000, expectedSize: 1000 }),
    "dialog.open": () => "/chosen",
    ...options.handlers,
  });

  const fakeFetch = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = String(input);
    const method = init?.method ?? "GET";
    fetches.push({ method, url });
    if (init?.signal?.aborted) throw new DOMException("aborted", "AbortError");
    if (url.startsWith(`${API}/api/videos/`)) {
      const n = optionCalls++;
      if (options.options) return options.options(url, init, n);
      const link = `https://store.test/${url.split("/")[5]}?sig=${n}`;
      links.push(link);
      return sourceOptions(link, 1000);
    }
    if (method === "HEAD")
      return options.head
        ? options.head(url, init, 0)
        : new Response(null, { status: 200, headers: { "content-length": "1000" } });
    throw new TypeError("fetch failed");
  });

  const manager = createDownloadManager({
    invoke,
    listen,
    isNativeShell,
    fetch: fakeFetch as unknown as typeof fetch,
    apiUrl: () => API,
    sessionToken: () => token,
    clock: systemClock,
    random: () => 0.5,
    preferences: {
      downloadPath: () => prefs.downloadPath,
      askDownloadPath: () => prefs.ask,
      conflictStrategy: () => prefs.strategy,
      setDownloadPath: (p) => {
        prefs.downloadPath = p;
      },
    },
    toast: (t) => toasts.push(t),
    showError: (message) => toasts.push({ type: "error", message }),
    library: () => ({ project, folders: (options.folders ?? []).map(toFolder) }),
    onOnline: (listener) => {
      onlineListeners.add(listener);
      return () => onlineListeners.delete(listener);
    },
    log: () => {},
  });
  return {
    manager,
    shell,
    toasts,
    prefs,
    files,
    owners,
    project,
    links,
    fetches,
    online: () => onlineListeners.forEach((l) => l()),
    item: (id) => manager.store.getState().items[id]!,
    hold: (on) => {
      token = on ? "" : "tok";
      manager.schedule();
    },
  };
}

const video = (raw: Record<string, unknown>) => toVideo({ status: "ready", size: 1000, ...raw });

function pendingItem(videoId: string, extra: Partial<DownloadItem> = {}): DownloadItem {
  return {
    videoId,
    filename: `${videoId}.mp4`,
    relativePath: `${videoId}.mp4`,
    sizeBytes: "1000",
    rootName: "Demo",
    localPath: `${ROOT}/Demo/${videoId}.mp4`,
    overwrite: false,
    status: "pending",
    progress: 0,
    ...extra,
  };
}

/** A promise the test settles by hand. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const callsOf = (h: Harness, cmd: string) => h.shell.calls.filter((c) => c.cmd === cmd);

let harness: Harness | null = null;

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  harness?.manager.dispose();
  harness = null;
  vi.useRealTimers();
  removeFakeShell();
});

describe("queueVideoDownload", () => {
  it.each(["processing", "PROCESSING", "Transcoding", "UPLOADING", "upload_pending", "pending"])(
    "refuses a video whose status is %j, saying why",
    async (status) => {
      const h = (harness = setup());
      await h.manager.queueVideoDownload(video({ id: "v1", filename: "a.mp4", status }));
      expect(h.toasts).toEqual([
        { type: "error", message: "File is still processing. Wait for it to finish before downloading." },
      ]);
      expect(h.manager.store.getState().order).toEqual([]);
      expect(h.fetches).toEqual([]);
    },
  );

  it("queues a ready video and one without status as pending items with their paths", async () => {
    const folders = [{ id: "f1", name: "Shoots", children: [{ id: "f2", name: "Day 1" }] }];
    const h = (harness = setup({ folders }));
    h.hold(true);
    await h.manager.queueVideoDownload(video({ id: "v1", filename: "a.mp4", folderId: "f2", size: "2048" }));
    await h.manager.queueVideoDownload(toVideo({ id: "v2", name: "b.mov" }));
    const { order, items } = h.manager.store.getState();
    expect(order).toEqual(["v1", "v2"]);
    expect(items.v1).toMatchObject({
      filename: "a.mp4",
      relativePath: "Shoots/Day 1/a.mp4",
      localPath: `${ROOT}/Demo/Shoots/Day 1/a.mp4`,
      rootName: "Demo",
      sizeBytes: "2048",
      overwrite: false,
      progress: 0,
    });
    expect(items.v2).toMatchObject({ relativePath: "b.mov", localPath: `${ROOT}/Demo/b.mov`, sizeBytes: "0" });
    expect(h.toasts).toEqual([]);
  });

  it("changes nothing for a video that is already listed, whatever its status", async () => {
    const h = (harness = setup());
    h.manager.addItems([pendingItem("v1", { status: "failed", error: "x" })]);
    const before = h.manager.store.getState();
    await h.manager.queueVideoDownload(video({ id: "v1", filename: "other.mp4" }));
    expect(h.manager.store.getState().items).toBe(before.items);
    expect(h.manager.store.getState().order).toEqual(["v1"]);
  });

  describe("when a file is already at the destination", () => {
    const dest = `${ROOT}/Demo/clip.mp4`;

    it("resume: a file of the video's size is complete; any other file there is not this video's", async () => {
      const h = (harness = setup());
      h.files.set(dest, 1000);
      await h.manager.queueVideoDownload(video({ id: "v1", filename: "clip.mp4", size: 1000 }));
      expect(h.toasts).toEqual([{ type: "success", message: "File already complete: clip.mp4" }]);
      expect(h.manager.store.getState().order).toEqual([]);

      // No item wrote these files: a smaller, a bigger or a size-less match is never continued.
      h.hold(true);
      const others = [
        { id: "v2", size: undefined, on: 1000 },
        { id: "v3", size: 1000, on: 400 },
        { id: "v4", size: 1000, on: 5000 },
      ];
      for (const other of others) {
        h.files.set(dest, other.on);
        await h.manager.queueVideoDownload(
          toVideo({ id: other.id, filename: "clip.mp4", status: "ready", size: other.size }),
        );
      }
      expect(others.map((o) => h.item(o.id)).map((i) => [i.filename, i.overwrite, i.progress])).toEqual([
        ["clip (1).mp4", false, 0],
        ["clip (2).mp4", false, 0],
        ["clip (3).mp4", false, 0],
      ]);
    });

    it("resume: a file the core marked as this video's is continued, one marked as another's is not", async () => {
      const h = (harness = setup());
      h.hold(true);
      h.files.set(dest, 400);
      h.owners.set(dest, "v1");
      await h.manager.queueVideoDownload(video({ id: "v2", filename: "clip.mp4", size: 400 }));
      await h.manager.queueVideoDownload(video({ id: "v1", filename: "clip.mp4", size: 1000 }));
      expect(h.item("v2")).toMatchObject({ filename: "clip (1).mp4" });
      expect(h.item("v1")).toMatchObject({ filename: "clip.mp4", localPath: dest, overwrite: false });
    });

    it("overwrite: the item replaces the file", async () => {
      const h = (harness = setup({ prefs: { strategy: "overwrite" } }));
      h.files.set(dest, 5000);
      await h.manager.queueVideoDownload(video({ id: "v1", filename: "clip.mp4" }));
      expect(h.item("v1")).toMatchObject({ localPath: dest, overwrite: true });
    });

    it("rename: the first free numbered name in the video's folder", async () => {
      const folders = [{ id: "f1", name: "Cuts" }];
      const h = (harness = setup({ prefs: { strategy: "rename" }, folders }));
      h.files.set(`${ROOT}/Demo/Cuts/clip.mp4`, 10);
      h.files.set(`${ROOT}/Demo/Cuts/clip (1).mp4`, 10);
      await h.manager.queueVideoDownload(video({ id: "v1", filename: "clip.mp4", folderId: "f1" }));
      expect(h.item("v1")).toMatchObject({
        filename: "clip (2).mp4",
        relativePath: "Cuts/clip (2).mp4",
        localPath: `${ROOT}/Demo/Cuts/clip (2).mp4`,
        overwrite: false,
      });
    });

    it.each(["resume", "overwrite", "rename"])("%s: an empty file is no clash", async (strategy) => {
      const h = (harness = setup({ prefs: { strategy } }));
      h.files.set(dest, 0);
      await h.manager.queueVideoDownload(video({ id: "v1", filename: "clip.mp4" }));
      expect(h.item("v1")).toMatchObject({ localPath: dest, overwrite: false, filename: "clip.mp4" });
    });
  });

  it.each([
    ["the service's error text", () => json(404, { error: "Video not found", message: "ignored" }), "Video not found"],
    ["its message", () => json(200, { success: false, message: "Not allowed" }), "Not allowed"],
    ["the fallback text", () => json(500, {}), "Failed to get download URL"],
  ])("a refused options request shows %s and queues nothing", async (_, answer, text) => {
    const h = (harness = setup({ options: answer }));
    await h.manager.queueVideoDownload(video({ id: "v1", filename: "a.mp4" }));
    expect(h.toasts).toEqual([{ type: "error", message: text }]);
    expect(h.manager.store.getState().order).toEqual([]);
  });

  it.each([
    ["a body that is not JSON", () => new Response("<html>", { status: 200 })],
    ["no options", () => json(200, { data: { downloads: [] } })],
    ["no option with a link", () => json(200, { data: { downloads: [{ type: "source" }] } })],
  ])("%s ends quietly", async (_, answer) => {
    const h = (harness = setup({ options: answer }));
    await h.manager.queueVideoDownload(video({ id: "v1", filename: "a.mp4" }));
    expect(h.toasts).toEqual([]);
    expect(h.manager.store.getState().order).toEqual([]);
  });

  it("keeps hostile names from the service inside the download root", async () => {
    const folders = [{ id: "f1", name: "..", children: [{ id: "f2", name: "../../etc" }] }];
    const h = (harness = setup({ folders }));
    h.hold(true);
    const hostile = [
      { id: "h1", filename: "../../.bashrc" },
      { id: "h2", filename: "/etc/x", folderId: "f2" },
      { id: "h3", filename: "a.mp4", relativePath: "a/../../../b/a.mp4" },
      { id: "h4", filename: "..", folderId: "f1" },
      { id: "h5", filename: "x\u0000y\n.mp4" },
    ];
    for (const raw of hostile) await h.manager.queueVideoDownload(video(raw));
    const paths = Object.values(h.manager.store.getState().items).map((i) => i.localPath);
    expect(paths).toHaveLength(5);
    for (const path of paths) {
      expect(path.startsWith(`${ROOT}/Demo/`)).toBe(true);
      expect(
        path
          .slice(1)
          .split("/")
          .some((s) => s === ".." || s === "." || s === ""),
      ).toBe(false);
      // eslint-disable-next-line no-control-regex
      expect(path).not.toMatch(/[\u0000-\u001f]/);
    }
    expect(h.item("h1").filename).toBe(".._.._.bashrc");
    // a name is one segment whatever it holds; a folder name too
    expect(h.item("h2")).toMatchObject({
      localPath: `${ROOT}/Demo/__/.._.._etc/_etc_x`,
      relativePath: "__/.._.._etc/_etc_x",
    });
    expect(h.item("h3").localPath).toBe(`${ROOT}/Demo/a/__/__/__/b/a.mp4`);
  });
});

describe("one path per item, whatever the way in", () => {
  const paths = (h: Harness) => h.manager.store.getState().order.map((id) => h.item(id).localPath);

  it("two videos of one name, from two cards, at once from the selection, or after the first is done", async () => {
    const h = (harness = setup());
    h.hold(true);
    await h.manager.queueVideoDownload(video({ id: "v1", filename: "clip.mp4" }));
    // the first one's file is on the disk now, as big as the second video: still not the second's
    h.files.set(`${ROOT}/Demo/clip.mp4`, 1000);
    h.manager.updateItem("v1", { status: "completed", progress: 100 });
    await h.manager.queueVideoDownload(video({ id: "v2", filename: "clip.mp4" }));
    await Promise.all([
      h.manager.queueVideoDownloads([
        video({ id: "v3", filename: "clip.mp4" }),
        video({ id: "v4", filename: "clip.mp4" }),
      ]),
      h.manager.queueVideoDownload(video({ id: "v5", filename: "clip.mp4" })),
    ]);
    expect(paths(h).sort()).toEqual([
      `${ROOT}/Demo/clip (1).mp4`,
      `${ROOT}/Demo/clip (2).mp4`,
      `${ROOT}/Demo/clip (3).mp4`,
      `${ROOT}/Demo/clip (4).mp4`,
      `${ROOT}/Demo/clip.mp4`,
    ]);
    expect(h.toasts).toEqual([]);
  });

  it("a folder named a/b is not the folder b in a; projects whose safe names meet share no file", async () => {
    const folders = [
      { id: "f1", name: "a/b" },
      { id: "f2", name: "a", children: [{ id: "f3", name: "b" }] },
    ];
    const h = (harness = setup({ folders }));
    h.hold(true);
    await h.manager.queueVideoDownload(
      video({ id: "v1", filename: "x.mp4", folderId: "f1", relativePath: "a/b/x.mp4" }),
    );
    await h.manager.queueVideoDownload(
      video({ id: "v2", filename: "x.mp4", folderId: "f3", relativePath: "a/b/x.mp4" }),
    );
    h.project.name = "Reels/2024";
    await h.manager.queueVideoDownload(video({ id: "v3", filename: "clip.mp4" }));
    h.project.name = "Reels_2024";
    await h.manager.queueVideoDownload(video({ id: "v4", filename: "clip.mp4" }));
    expect(paths(h)).toEqual([
      `${ROOT}/Demo/a_b/x.mp4`,
      `${ROOT}/Demo/a/b/x.mp4`,
      `${ROOT}/Reels_2024/clip.mp4`,
      `${ROOT}/Reels_2024/clip (1).mp4`,
    ]);
  });

  it.each(["resume", "overwrite", "rename"])(
    "%s: a folder at the destination gets a numbered name",
    async (strategy) => {
      const h = (harness = setup({ prefs: { strategy } }));
      h.hold(true);
      h.files.set(`${ROOT}/Demo/Footage`, FOLDER);
      h.files.set(`${ROOT}/Demo/Footage (1)`, FOLDER);
      await h.manager.queueVideoDownload(video({ id: "v1", filename: "Footage" }));
      expect(h.item("v1")).toMatchObject({
        localPath: `${ROOT}/Demo/Footage (2)`,
        filename: "Footage (2)",
        overwrite: false,
      });
    },
  );
});

describe("the download root", () => {
  it("asks once per video with the ask flag on, and once for a whole selection", async () => {
    const h = (harness = setup({ prefs: { ask: true, downloadPath: "/old" } }));
    h.hold(true);
    await h.manager.queueVideoDownload(video({ id: "v1", filename: "a.mp4" }));
    await h.manager.queueVideoDownload(video({ id: "v2", filename: "b.mp4" }));
    expect(callsOf(h, "dialog.open")).toHaveLength(2);
    expect(callsOf(h, "dialog.open")[0]!.args).toMatchObject({ directory: true, multiple: false });
    expect(h.prefs.downloadPath).toBe("/chosen");

    const many = Array.from({ length: 5 }, (_, i) => video({ id: `s${i}`, filename: `s${i}.mp4` }));
    await h.manager.queueVideoDownloads(many);
    expect(callsOf(h, "dialog.open")).toHaveLength(3);
    expect(h.manager.store.getState().order).toHaveLength(7);
    expect(h.item("s4").localPath).toBe("/chosen/Demo/s4.mp4");
  });

  it("uses the stored root without asking when the ask flag is off", async () => {
    const h = (harness = setup());
    expect(await h.manager.chooseDownloadRoot()).toBe(ROOT);
    expect(callsOf(h, "dialog.open")).toHaveLength(0);
  });

  it("a cancelled chooser queues nothing and keeps the stored root", async () => {
    const h = (harness = setup({ prefs: { ask: true }, handlers: { "dialog.open": () => null } }));
    await h.manager.queueVideoDownloads([video({ id: "v1" }), video({ id: "v2" })]);
    expect(h.manager.store.getState().order).toEqual([]);
    expect(h.fetches).toEqual([]);
    expect(h.prefs.downloadPath).toBe(ROOT);
  });

  it("outside the desktop shell there is no chooser", async () => {
    const h = (harness = setup({ prefs: { ask: true } }));
    removeFakeShell();
    expect(await h.manager.pickDownloadFolder()).toBeNull();
  });
});

describe("the scheduler", () => {
  it("runs three at a time in list order and starts the fourth when one ends", async () => {
    const runs = new Map<string, ReturnType<typeof deferred<DownloadResult>>>();
    const h = (harness = setup({
      handlers: {
        download_file_resumable: (args) => {
          const d = deferred<DownloadResult>();
          runs.set(String(args?.videoId), d);
          return d.promise;
        },
      },
    }));
    h.manager.addItems(["a", "b", "c", "d"].map((id) => pendingItem(id)));
    await vi.advanceTimersByTimeAsync(0);
    expect([...runs.keys()]).toEqual(["a", "b", "c"]);
    expect(h.item("d").status).toBe("pending");
    expect(h.manager.store.getState().running.size).toBe(3);

    runs.get("b")!.resolve({ status: "completed", finalSize: 1000, expectedSize: 1000, xxh64: "00ff00ff00ff00ff" });
    await vi.advanceTimersByTimeAsync(0);
    expect([...runs.keys()]).toEqual(["a", "b", "c", "d"]);
    expect(h.item("b")).toMatchObject({ status: "completed", progress: 100, speed: 0, eta: 0, autoResume: false });
    // The digest the core computed is the item's record of the bytes; no MD5 was there to check.
    expect(h.item("b")).toMatchObject({ xxh64: "00ff00ff00ff00ff" });
    expect(h.item("b").md5).toBeUndefined();
  });

  it("starts an item within 25 ms after its retryAt, or at once when the network returns", async () => {
    const h = (harness = setup());
    const now = Date.now();
    h.manager.addItems([
      pendingItem("a", { retryAt: now + 10_000, autoResume: true }),
      pendingItem("b", { retryAt: now + 60_000, autoResume: true }),
    ]);
    await vi.advanceTimersByTimeAsync(9_990);
    expect(callsOf(h, "download_file_resumable")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(35);
    expect(callsOf(h, "download_file_resumable").map((c) => c.args?.videoId)).toEqual(["a"]);

    h.online();
    expect(h.item("b")).toMatchObject({ error: "Connection restored — resuming…" });
    expect(h.item("b").retryAt).toBeUndefined();
    await vi.advanceTimersByTimeAsync(0);
    expect(callsOf(h, "download_file_resumable").map((c) => c.args?.videoId)).toEqual(["a", "b"]);
  });
});

describe("one run", () => {
  const failing = (
    messages: string[],
    then: DownloadResult = { status: "completed", finalSize: 1000, expectedSize: 1000 },
  ) => {
    let n = 0;
    return () => {
      const message = messages[n++];
      if (message !== undefined) throw message;
      return then;
    };
  };

  it("tells the core the video's size from the service, and is Done only when the file holds it", async () => {
    const h = (harness = setup({
      handlers: { download_file_resumable: () => ({ status: "completed", finalSize: 31, expectedSize: 31 }) },
    }));
    const seen: string[] = [];
    h.manager.store.subscribe((s) => seen.push(s.items.v1?.status ?? "-"));
    h.files.set(`${ROOT}/Demo/v1.mp4`, 31);
    h.manager.addItems([pendingItem("v1")]);
    await vi.advanceTimersByTimeAsync(0);
    expect(callsOf(h, "download_file_resumable")[0]?.args).toMatchObject({ expectedSize: 1000 });
    // the storage's own answer said 31 bytes: that is not the 1000-byte video
    expect(h.item("v1")).toMatchObject({ status: "failed", error: "File incomplete: 31 B of 1000 B" });
    expect(seen).not.toContain("completed");
  });

  it("a run that breaks before it starts fails its item once instead of starting it again and again", async () => {
    const h = (harness = setup());
    h.manager.addItems([pendingItem("v1", { localPath: 42 as unknown as string })]);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.item("v1").status).toBe("failed");
    expect(h.item("v1").error).toMatch(/^Could not start the download: /);
    expect(callsOf(h, "start_download_transfer")).toHaveLength(0);
  });

  it("guards the path: outside the download folder, or no folder to put it in", async () => {
    const h = (harness = setup({ prefs: { downloadPath: null } }));
    h.manager.addItems([
      pendingItem("v1", { localPath: `${ROOT}/Demo/../../etc/v1.mp4` }),
      pendingItem("v2", { localPath: "Demo/v2.mp4" }),
      pendingItem("v3", { localPath: undefined }),
    ]);
    await vi.advanceTimersByTimeAsync(0);
    expect(["v1", "v2", "v3"].map((id) => [h.item(id).status, h.item(id).error])).toEqual([
      ["failed", "Download path is outside the download folder"],
      ["failed", "Download path is outside the download folder"],
      ["failed", "Download folder is not set"],
    ]);
    expect(callsOf(h, "download_file_resumable")).toHaveLength(0);
  });

  it("fetches a fresh link for each attempt and passes it to the core with the item's path", async () => {
    const h = (harness = setup({
      handlers: { download_file_resumable: failing(["Server returned 403 Forbidden", "Timeout was reached"]) },
    }));
    h.manager.addItems([pendingItem("v1")]);
    await vi.advanceTimersByTimeAsync(10_000);
    const urls = callsOf(h, "download_file_resumable").map((c) => c.args?.url);
    expect(urls).toEqual(h.links);
    expect(new Set(urls).size).toBe(3);
    expect(callsOf(h, "download_file_resumable")[0]!.args).toMatchObject({
      localPath: `${ROOT}/Demo/v1.mp4`,
      videoId: "v1",
      overwrite: false,
    });
    // every transfer is preceded by clearing a standing pause
    expect(h.shell.calls.filter((c) => c.cmd.includes("download")).map((c) => c.cmd)).toEqual([
      "start_download_transfer",
      "download_file_resumable",
      "start_download_transfer",
      "download_file_resumable",
      "start_download_transfer",
      "download_file_resumable",
    ]);
    expect(h.item("v1").status).toBe("completed");
  });

  it("refreshes the link three times after a second each, then fails on the fourth link error", async () => {
    const h = (harness = setup({
      handlers: { download_file_resumable: failing(Array(4).fill("Server returned 403 Forbidden")) },
    }));
    const notices: string[] = [];
    h.manager.store.subscribe((s) => {
      const e = s.items.v1?.error;
      if (e && notices.at(-1) !== e) notices.push(e);
    });
    h.manager.addItems([pendingItem("v1")]);
    await vi.advanceTimersByTimeAsync(0);
    expect(notices).toEqual(["Refreshing download link... (attempt 2)"]);
    await vi.advanceTimersByTimeAsync(999);
    expect(callsOf(h, "download_file_resumable")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(callsOf(h, "download_file_resumable")).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(5000);
    expect(notices).toEqual([
      "Refreshing download link... (attempt 2)",
      "Refreshing download link... (attempt 3)",
      "Refreshing download link... (attempt 4)",
      "Server returned 403 Forbidden",
    ]);
    expect(h.item("v1")).toMatchObject({ status: "failed", speed: 0, eta: 0, autoResume: false });
    expect(h.toasts).toEqual([{ type: "error", message: "Download failed: Server returned 403 Forbidden" }]);
    expect(h.links).toHaveLength(4);
  });

  it("retries a busy server with growing waits, counting attempts 2/10 to 10/10, then fails", async () => {
    const h = (harness = setup({
      handlers: { download_file_resumable: failing(Array(10).fill("Server returned 503 Service Unavailable")) },
    }));
    const notices: string[] = [];
    h.manager.store.subscribe((s) => {
      const e = s.items.v1?.error;
      if (e && notices.at(-1) !== e) notices.push(e);
    });
    h.manager.addItems([pendingItem("v1")]);
    await vi.advanceTimersByTimeAsync(1999);
    expect(callsOf(h, "download_file_resumable")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(callsOf(h, "download_file_resumable")).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(400_000);
    const seconds = [2, 4, 8, 16, 32, 60, 60, 60, 60];
    expect(notices.slice(0, 9)).toEqual(seconds.map((s, i) => `Server busy, retrying in ${s}s (attempt ${i + 2}/10)`));
    expect(h.item("v1").status).toBe("failed");
    expect(callsOf(h, "download_file_resumable")).toHaveLength(10);
  });

  it("after ten connection failures restarts automatically later, and pauses after the fifth restart", async () => {
    const h = (harness = setup({
      handlers: { download_file_resumable: () => Promise.reject("Recv failure: Connection reset by peer") },
    }));
    h.manager.addItems([pendingItem("v1")]);
    await vi.advanceTimersByTimeAsync(2000 + 4000 + 8000 + 16000 + 32000 + 60000 * 4 - 1);
    expect(h.item("v1")).toMatchObject({ phase: "retrying", error: "Network error, retrying in 60s (attempt 10/10)" });
    await vi.advanceTimersByTimeAsync(1);
    expect(h.item("v1").phase).toBeUndefined();
    const restartAt = Date.now();
    expect(h.item("v1")).toMatchObject({
      status: "pending",
      error: "Network issue — restarting automatically…",
      autoResume: true,
      autoRestartCount: 1,
      retryAt: restartAt + 3000,
    });

    const waits: number[] = [];
    let seenRestarts = h.item("v1").autoRestartCount;
    h.manager.store.subscribe((state) => {
      const now = state.items.v1!;
      if (now.autoRestartCount !== seenRestarts && now.retryAt !== undefined) waits.push(now.retryAt - Date.now());
      seenRestarts = now.autoRestartCount;
    });
    for (let r = 2; r <= 6; r++) {
      await vi.advanceTimersByTimeAsync(h.item("v1").retryAt! - Date.now() + 25);
      await vi.advanceTimersByTimeAsync(302_000);
      expect(h.item("v1").autoRestartCount).toBe(r);
    }
    expect(waits).toEqual([6000, 12000, 24000, 48000]);
    expect(h.item("v1")).toMatchObject({ status: "paused", error: "Network issue — tap to resume", autoResume: false });
    expect(h.item("v1").retryAt).toBeUndefined();
    expect(callsOf(h, "download_file_resumable")).toHaveLength(60);
  });

  it("probes the size with HEAD on the first attempt when the service states none", async () => {
    const h = (harness = setup({
      options: (_url, _init, n) => sourceOptions(`https://store.test/x?sig=${n}`),
      head: () => new Response(null, { status: 200, headers: { "content-length": "777" } }),
      handlers: { download_file_resumable: () => ({ status: "completed", finalSize: 777 }) },
    }));
    h.files.set(`${ROOT}/Demo/v1.mp4`, 777);
    h.manager.addItems([pendingItem("v1", { sizeBytes: "0" })]);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.fetches.filter((f) => f.method === "HEAD")).toHaveLength(1);
    expect(h.item("v1")).toMatchObject({ status: "completed", expectedSizeBytes: 777 });
  });

  it("a paused core result, or a pause while the run returns, leaves the item paused", async () => {
    const d = deferred<DownloadResult>();
    const h = (harness = setup({ handlers: { download_file_resumable: () => d.promise } }));
    h.manager.addItems([pendingItem("v1"), pendingItem("v2")]);
    await vi.advanceTimersByTimeAsync(0);
    h.manager.updateItem("v1", { status: "paused" });
    d.resolve({ status: "completed", finalSize: 1000, expectedSize: 1000 });
    await vi.advanceTimersByTimeAsync(0);
    expect(h.item("v1").status).toBe("paused");

    h.shell.handlers.download_file_resumable = () => ({ status: "paused" });
    h.manager.addItems([pendingItem("v3")]);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.item("v3")).toMatchObject({ status: "paused", autoResume: false, speed: 0 });
  });

  it("a cancelled run stops the core's transfer and pauses the item", async () => {
    const start = deferred<true>();
    const h = (harness = setup({ handlers: { start_download_transfer: () => start.promise } }));
    h.manager.addItems([pendingItem("v1")]);
    await vi.advanceTimersByTimeAsync(0);
    h.manager.services.get("v1")!.cancel();
    start.resolve(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(callsOf(h, "pause_download").map((c) => c.args)).toEqual([{ videoId: "v1" }]);
    expect(callsOf(h, "download_file_resumable")).toHaveLength(0);
    expect(h.item("v1").status).toBe("paused");
    expect(h.manager.services.size).toBe(0);
  });

  it.each([
    [0, 1000, "Downloaded file is empty"],
    [900, 1000, "File incomplete: 900 B of 1000 B"],
  ])("checks the file afterwards: %d bytes against %d fails with %j", async (size, expected, text) => {
    const h = (harness = setup({
      handlers: { download_file_resumable: () => ({ status: "completed", finalSize: size, expectedSize: expected }) },
    }));
    h.files.set(`${ROOT}/Demo/v1.mp4`, size);
    h.manager.addItems([pendingItem("v1")]);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.item("v1")).toMatchObject({ status: "failed", error: text });
  });
});

describe("following progress", () => {
  it("samples speed every half second, smooths it, and computes the time left", async () => {
    const d = deferred<DownloadResult>();
    const h = (harness = setup({ handlers: { download_file_resumable: () => d.promise } }));
    h.manager.addItems([pendingItem("v1", { overwrite: true })]);
    await vi.advanceTimersByTimeAsync(0);
    const emit = (bytes: number) =>
      h.shell.emit("download-progress", {
        videoId: "v1",
        progress: bytes / 100_000,
        downloadedBytes: bytes,
        totalBytes: 10_000_000,
      });
    const speeds: (number | undefined)[] = [];

    // resumed from 5 MB on disk: the first event is only the starting sample
    await vi.advanceTimersByTimeAsync(250);
    emit(5_000_000);
    speeds.push(h.item("v1").speed ?? 0);
    for (const bytes of [5_100_000, 5_200_000, 5_300_000, 5_400_000]) {
      await vi.advanceTimersByTimeAsync(250);
      emit(bytes);
      speeds.push(h.item("v1").speed ?? 0);
    }
    // 200 KB over 0.5 s, then 0.6 × 400 KB/s + 0.4 × 400 KB/s
    expect(speeds).toEqual([0, 0, 400_000, 400_000, 400_000]);
    expect(h.item("v1").eta).toBeCloseTo(4_600_000 / 400_000);
    expect(h.item("v1").progress).toBe(54);
    // bytes flowed: the old file is gone, so a later attempt must resume instead of deleting again
    expect(h.item("v1").overwrite).toBe(false);

    await vi.advanceTimersByTimeAsync(500);
    emit(5_500_000);
    expect(h.item("v1").speed).toBeCloseTo(0.6 * 400_000 + 0.4 * 200_000);
    d.resolve({ status: "paused" });
  });

  it("drops events of videos that are not listed", async () => {
    const h = (harness = setup());
    const before = h.manager.store.getState();
    h.shell.emit("download-progress", { videoId: "nope", progress: 1, downloadedBytes: 1, totalBytes: 2 });
    expect(h.manager.store.getState()).toBe(before);
  });

  it("warns of a stall after 45 s without a sample, not before, and the next event clears it", async () => {
    const d = deferred<DownloadResult>();
    const h = (harness = setup({ handlers: { download_file_resumable: () => d.promise } }));
    h.manager.addItems([pendingItem("v1")]);
    await vi.advanceTimersByTimeAsync(0);
    await vi.advanceTimersByTimeAsync(40_000);
    h.shell.emit("download-progress", { videoId: "v1", progress: 1, downloadedBytes: 10, totalBytes: 1000 });
    await vi.advanceTimersByTimeAsync(40_000);
    expect(h.item("v1").error).toBeUndefined();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(h.item("v1")).toMatchObject({ phase: "stalled", error: STALL_TEXT, speed: 0, eta: 0 });
    const after = h.manager.store.getState();
    await vi.advanceTimersByTimeAsync(15_000);
    expect(h.manager.store.getState()).toBe(after);
    h.shell.emit("download-progress", { videoId: "v1", progress: 2, downloadedBytes: 20, totalBytes: 1000 });
    expect(h.item("v1").error).toBeUndefined();
    expect(h.item("v1").phase).toBeUndefined();
    d.resolve({ status: "paused" });
  });
});

describe("verifyDownload", () => {
  it.each([
    ["complete", { status: "completed", progress: 100 }],
    ["incomplete", { status: "pending", speed: 0, eta: 0, lastUpdated: 0 }],
    ["missing", { status: "pending" }],
    ["oversized", { status: "failed", error: "Oversized: 1200 vs 1000 bytes" }],
  ])("answer %j", async (status, expected) => {
    const h = (harness = setup({
      handlers: {
        verify_download_file: () => ({
          status,
          actualSize: 1200,
          expectedSize: 1000,
          message: "Oversized: 1200 vs 1000 bytes",
        }),
      },
    }));
    h.hold(true);
    h.manager.addItems([pendingItem("v1", { status: "completed", progress: 100 })]);
    const running = h.manager.verifyDownload("v1");
    expect(h.item("v1")).toMatchObject({ status: "downloading", phase: "verifying", error: "Verifying..." });
    // A check is not a transfer: there is nothing to pause.
    h.manager.pauseDownloadItem("v1");
    expect(h.item("v1").status).toBe("downloading");
    await running;
    expect(h.item("v1")).toMatchObject(expected);
    expect(h.item("v1").phase).toBeUndefined();
    if (status !== "oversized") expect(h.item("v1").error).toBeUndefined();
    expect(callsOf(h, "verify_download_file")[0]!.args).toEqual({
      localPath: `${ROOT}/Demo/v1.mp4`,
      streamUrl: h.links[0],
    });
  });

  it.each([
    ["the same bytes", { xxh64: "aa", md5: "bb" }, "verified"],
    ["another xxHash64", { xxh64: "ab", md5: "bb" }, "changed"],
    ["another MD5", { xxh64: "aa", md5: "bc" }, "changed"],
  ])("a file with digests is read again: %s reads %s", async (_, onDisk, check) => {
    const h = (harness = setup({
      handlers: {
        verify_download_file: () => ({ status: "complete", actualSize: 1000, expectedSize: 1000, message: "" }),
        hash_file: () => ({ ...onDisk, size: 1000 }),
      },
    }));
    h.manager.addItems([pendingItem("v1", { status: "completed", progress: 100, xxh64: "aa", md5: "bb" })]);
    await h.manager.verifyDownload("v1");
    expect(h.item("v1")).toMatchObject({ status: "completed", check });
    expect(callsOf(h, "hash_file")[0]!.args).toEqual({ path: `${ROOT}/Demo/v1.mp4` });
  });

  it("a file without digests is checked by its size alone", async () => {
    const h = (harness = setup({
      handlers: {
        verify_download_file: () => ({ status: "complete", actualSize: 1000, expectedSize: 1000, message: "" }),
      },
    }));
    h.manager.addItems([pendingItem("v1", { status: "completed", progress: 100 })]);
    await h.manager.verifyDownload("v1");
    expect(h.item("v1").status).toBe("completed");
    expect(h.item("v1").check).toBeUndefined();
    expect(callsOf(h, "hash_file")).toHaveLength(0);
  });

  it("a verification that cannot take place leaves the item completed", async () => {
    const h = (harness = setup({ handlers: { verify_download_file: () => Promise.reject("Could not resolve host") } }));
    h.manager.addItems([pendingItem("v1", { status: "completed", progress: 100 })]);
    await h.manager.verifyDownload("v1");
    expect(h.item("v1").status).toBe("completed");
    expect(h.item("v1").error).toBeUndefined();
  });
});

/** A core whose transfers run until paused, then resolve "paused" as the real one does. */
function pausableCore() {
  const running = new Map<string, (r: DownloadResult) => void>();
  return {
    running,
    handlers: {
      download_file_resumable: (args: Record<string, unknown> | undefined) =>
        new Promise<DownloadResult>((resolve) => running.set(String(args?.videoId), resolve)),
      pause_download: (args: Record<string, unknown> | undefined) => {
        const id = String(args?.videoId);
        // the core answers the pause first; the stopped transfer resolves a moment later
        const stop = running.get(id);
        running.delete(id);
        setTimeout(() => stop?.({ status: "paused" }), 50);
        return true;
      },
    } satisfies Record<string, Handler>,
  };
}

describe("pause and resume", () => {
  it("pausing stops the run and the core's transfer; a late word of that run changes nothing", async () => {
    const core = pausableCore();
    const h = (harness = setup({ handlers: core.handlers }));
    h.manager.addItems([pendingItem("v1")]);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.item("v1").status).toBe("downloading");
    h.manager.pauseDownloadItem("v1");
    expect(h.item("v1")).toMatchObject({ status: "paused", autoResume: false, speed: 0, eta: 0 });
    expect(callsOf(h, "pause_download").map((c) => c.args)).toEqual([{ videoId: "v1" }]);
    await vi.advanceTimersByTimeAsync(100);
    expect(h.item("v1").status).toBe("paused");
    expect(h.manager.services.size).toBe(0);
    expect(h.manager.store.getState().running.size).toBe(0);
    expect(callsOf(h, "download_file_resumable")).toHaveLength(1);
  });

  it("a resume right after a pause waits for the stopped run, then continues the same file", async () => {
    const core = pausableCore();
    const h = (harness = setup({ handlers: core.handlers }));
    h.manager.addItems([pendingItem("v1", { autoRestartCount: 4 })]);
    await vi.advanceTimersByTimeAsync(0);
    await h.manager.toggleDownload("v1");
    expect(h.item("v1").status).toBe("paused");
    await h.manager.toggleDownload("v1");
    expect(h.item("v1")).toMatchObject({ status: "pending", autoResume: true, autoRestartCount: 0 });
    // the first transfer has not yet reported its stop: no second one into the same file
    await vi.advanceTimersByTimeAsync(10);
    expect(callsOf(h, "download_file_resumable")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(100);
    const calls = callsOf(h, "download_file_resumable");
    expect(calls).toHaveLength(2);
    expect(calls[1]!.args).toMatchObject({ localPath: `${ROOT}/Demo/v1.mp4`, overwrite: false });
    // the stopped run's "paused" came after the resume and did not undo it
    expect(h.item("v1").status).toBe("downloading");
    core.running.get("v1")!({ status: "completed", finalSize: 1000, expectedSize: 1000 });
    await vi.advanceTimersByTimeAsync(0);
    expect(h.item("v1").status).toBe("completed");
  });

  it("starting a waiting item makes it the next to run; a failed one is retried", async () => {
    const core = pausableCore();
    const h = (harness = setup({ handlers: core.handlers }));
    h.manager.addItems(["a", "b", "c", "d", "e"].map((id) => pendingItem(id)));
    h.manager.updateItem("e", { status: "failed", error: "boom" });
    await vi.advanceTimersByTimeAsync(0);
    await h.manager.toggleDownload("e");
    expect(h.manager.store.getState().order).toEqual(["a", "b", "c", "e", "d"]);
    expect(h.item("e").status).toBe("pending");
    expect(h.item("e").error).toBeUndefined();
    core.running.get("a")!({ status: "completed", finalSize: 1000, expectedSize: 1000 });
    await vi.advanceTimersByTimeAsync(0);
    expect(h.item("e").status).toBe("downloading");
    expect(h.item("d").status).toBe("pending");
  });
});

describe("operations of the transfers panel", () => {
  let sharedCore = pausableCore();
  beforeEach(() => {
    sharedCore = pausableCore();
  });

  /** Five items: three running (a, b, c), one waiting (d), one finished (e). */
  async function busyList(extra: Parameters<typeof setup>[0] = {}) {
    const core = sharedCore;
    const h = (harness = setup({
      ...extra,
      handlers: {
        ...core.handlers,
        delete_download_file: () => true,
        pause_all_downloads: () => {
          for (const id of [...core.running.keys()]) core.handlers.pause_download({ videoId: id });
          return 0;
        },
        ...extra.handlers,
      },
    }));
    h.manager.addItems(["a", "b", "c", "d"].map((id) => pendingItem(id)));
    h.manager.addItems([pendingItem("e", { status: "completed", progress: 100 })]);
    await vi.advanceTimersByTimeAsync(0);
    expect(["a", "b", "c", "d"].map((id) => h.item(id).status)).toEqual([
      "downloading",
      "downloading",
      "downloading",
      "pending",
    ]);
    return { h, core };
  }
  const statuses = (h: Harness) => h.manager.store.getState().order.map((id) => `${id}:${h.item(id).status}`);
  const deleted = (h: Harness) => callsOf(h, "delete_download_file").map((c) => String(c.args?.path).split("/").pop());

  it("removing a running download stops it before its partial file is deleted; a finished file stays", async () => {
    const { h } = await busyList();
    await h.manager.removeDownloadItem("a");
    const cmds = h.shell.calls.map((c) => c.cmd).filter((c) => c === "pause_download" || c === "delete_download_file");
    expect(cmds).toEqual(["pause_download", "delete_download_file"]);
    await h.manager.removeDownloadItem("e");
    await h.manager.removeDownloadItem("d");
    expect(deleted(h)).toEqual(["a.mp4", "d.mp4"]);
    expect(h.manager.store.getState().order).toEqual(["b", "c"]);
    // the stopped run's last word does not bring the item back
    await vi.advanceTimersByTimeAsync(100);
    expect(h.manager.store.getState().order).toEqual(["b", "c"]);
  });

  it("Pause All pauses every unfinished item once the core has paused, and starts nothing meanwhile", async () => {
    const { h } = await busyList();
    h.manager.updateItem("d", { status: "failed", error: "boom" });
    await h.manager.pauseAllDownloads();
    expect(statuses(h)).toEqual(["a:paused", "b:paused", "c:paused", "d:paused", "e:completed"]);
    expect(h.item("a")).toMatchObject({ autoResume: false, speed: 0, eta: 0 });
    await vi.advanceTimersByTimeAsync(500);
    expect(callsOf(h, "download_file_resumable")).toHaveLength(3);
    expect(h.manager.services.size).toBe(0);
  });

  it("a failed Pause All leaves the items as they were", async () => {
    const { h } = await busyList({ handlers: { pause_all_downloads: () => Promise.reject("core busy") } });
    await h.manager.pauseAllDownloads();
    expect(statuses(h)).toEqual(["a:downloading", "b:downloading", "c:downloading", "d:pending", "e:completed"]);
  });

  it("Resume All and Resume on the selection put items back in place with a clean slate", async () => {
    const { h } = await busyList();
    await h.manager.pauseAllDownloads();
    h.manager.updateItem("b", { status: "failed", error: "boom", autoRestartCount: 3 });
    h.manager.resumeAllDownloads();
    expect(h.manager.store.getState().order).toEqual(["a", "b", "c", "d", "e"]);
    expect(h.item("b")).toMatchObject({
      status: "pending",
      autoResume: true,
      autoRestartCount: 0,
      speed: 0,
      eta: 0,
      lastUpdated: 0,
    });
    expect(h.item("b").error).toBeUndefined();
    expect(h.item("e").status).toBe("completed");

    await h.manager.pauseAllDownloads();
    h.manager.resumeDownloads(["c", "e"]);
    expect(statuses(h)).toEqual(["a:paused", "b:paused", "c:pending", "d:paused", "e:completed"]);
  });

  it("a selection of a running and a pending item paused together ends with both paused, the pending one not started", async () => {
    // This core ends the transfer at once and answers the pause later.
    const { h, core } = await busyList({
      handlers: {
        pause_download: async (args) => {
          core.running.get(String(args?.videoId))?.({ status: "paused" });
          await new Promise((r) => setTimeout(r, 50));
          return true;
        },
      },
    });
    const paused = h.manager.pauseDownloads(["c", "d"]);
    await vi.advanceTimersByTimeAsync(100);
    await paused;
    await vi.advanceTimersByTimeAsync(500);
    expect(statuses(h)).toEqual(["a:downloading", "b:downloading", "c:paused", "d:paused", "e:completed"]);
    expect(callsOf(h, "download_file_resumable")).toHaveLength(3);
  });

  it("Clear Completed keeps every file; Clear on the selection deletes the unfinished ones it removes", async () => {
    const { h } = await busyList();
    h.manager.clearCompletedDownloads();
    expect(h.manager.store.getState().order).toEqual(["a", "b", "c", "d"]);
    await h.manager.clearDownloads(["b", "d"]);
    expect(h.manager.store.getState().order).toEqual(["a", "c"]);
    expect(callsOf(h, "pause_download").map((c) => c.args?.videoId)).toEqual(["b", "d"]);
    expect(deleted(h)).toEqual(["b.mp4", "d.mp4"]);
  });

  it("Clear All pauses the core, deletes every unfinished file and empties the list", async () => {
    const { h } = await busyList();
    await h.manager.clearAllDownloads();
    expect(h.manager.store.getState().order).toEqual([]);
    expect(h.manager.store.getState().counts).toEqual({});
    expect(deleted(h)).toEqual(["a.mp4", "b.mp4", "c.mp4", "d.mp4"]);
    const cmds = h.shell.calls.map((c) => c.cmd);
    expect(cmds.indexOf("pause_all_downloads")).toBeLessThan(cmds.indexOf("delete_download_file"));
    await vi.advanceTimersByTimeAsync(500);
    expect(callsOf(h, "download_file_resumable")).toHaveLength(3);
  });

  it("Verify All checks the finished downloads one after another", async () => {
    const answers: string[] = [];
    const h = (harness = setup({
      handlers: {
        verify_download_file: async (args) => {
          answers.push(`start ${String(args?.localPath).split("/").pop()}`);
          await new Promise((r) => setTimeout(r, 10));
          answers.push("end");
          return { status: "complete", message: "ok" };
        },
      },
    }));
    h.hold(true);
    h.manager.addItems([
      pendingItem("a", { status: "completed" }),
      pendingItem("b"),
      pendingItem("c", { status: "completed" }),
    ]);
    const done = h.manager.verifyAllDownloads();
    await vi.advanceTimersByTimeAsync(100);
    await done;
    expect(answers).toEqual(["start a.mp4", "end", "start c.mp4", "end"]);
  });

  it("outside the desktop shell the list changes but no command is sent, and nothing starts or pauses", async () => {
    const h = (harness = setup());
    h.hold(true);
    h.manager.addItems([
      pendingItem("a", { status: "paused" }),
      pendingItem("b", { status: "failed" }),
      pendingItem("c", { status: "completed" }),
    ]);
    removeFakeShell();
    h.manager.resumeAllDownloads();
    await h.manager.toggleDownload("a");
    expect(statuses(h)).toEqual(["a:paused", "b:failed", "c:completed"]);
    h.manager.resumeDownloads(["a"]);
    await h.manager.removeDownloadItem("b");
    h.manager.clearCompletedDownloads();
    expect(statuses(h)).toEqual(["a:pending"]);
    await h.manager.clearAllDownloads();
    expect(statuses(h)).toEqual([]);
    expect(h.shell.calls.filter((c) => c.cmd !== "get_file_info")).toEqual([]);
  });
});

describe("dispose", () => {
  it("stops runs, the core's transfers, the progress listener and the timers", async () => {
    const h = setup({ handlers: { download_file_resumable: () => new Promise(() => {}) } });
    h.manager.addItems([pendingItem("v1"), pendingItem("v2", { retryAt: Date.now() + 5000 })]);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.shell.listenerCount("download-progress")).toBe(1);
    h.manager.dispose();
    expect(h.shell.listenerCount("download-progress")).toBe(0);
    expect(callsOf(h, "pause_download").map((c) => c.args?.videoId)).toEqual(["v1"]);
    expect(h.manager.services.get("v1")!.isCancelled).toBe(true);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(callsOf(h, "download_file_resumable")).toHaveLength(1);
    expect(vi.getTimerCount()).toBe(0);
  });
});
