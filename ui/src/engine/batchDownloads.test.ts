import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke, isNativeShell } from "../bridge/bridge";
import { toFolder, type Folder, type Project } from "../service/records";
import { installFakeShell, removeFakeShell } from "../test/fakeShell";
import { createBatchDownloads, type BatchDownloads } from "./batchDownloads";
import { systemClock } from "./clock";
import { mergeItem, type DownloadItem, type DownloadPatch } from "./downloadItem";
import { createTransferList } from "./transferList";
import { coreProbe, listClaims, Placer } from "./placement";

const API = "https://api.test";
const ROOT = "/home/u/dl";
const project: Project = { id: "p1", name: "Demo", workspaceId: "w", archived: false, videoCount: 0 };

// Footage (f1) › Day 1 (f2); Empty (f3)
const tree: Folder[] = [
  toFolder({ id: "f1", name: "Footage", children: [{ id: "f2", name: "Day 1" }] }),
  toFolder({ id: "f3", name: "Empty" }),
];

type Json = Record<string, unknown>;
const ok = (body: unknown, status = 200) =>
  new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });
const video = (id: string, extra: Json = {}): Json => ({
  id,
  filename: `${id}.mp4`,
  status: "ready",
  size: 1000,
  folderId: null,
  ...extra,
});

interface Harness {
  batch: BatchDownloads;
  /** Paths the core was asked about. */
  probes(): string[];
  items(): DownloadItem[];
  remove(videoId: string): void;
  /** Status lines in the order they were shown. */
  statuses: string[];
  /** Files the core would find, path → size. */
  files: Map<string, number>;
  /** The video a file on the disk was downloaded for, by path (the core's mark). */
  owners: Map<string, string>;
  requests: string[];
  panelOpened: number;
  selectionCleared: number;
  strategy: { value: string };
}

function setup(service: {
  manifest?: () => Response;
  /** Videos by listing: "project", "project/<folderId>", "folder/<folderId>"; an Error answers 500. */
  listings?: Record<string, Json[] | Error>;
  preset?: DownloadItem[];
}): Harness {
  const files = new Map<string, number>();
  const owners = new Map<string, string>();
  const statuses: string[] = [];
  const requests: string[] = [];
  const strategy = { value: "resume" };
  const h = { panelOpened: 0, selectionCleared: 0 };
  const shell = installFakeShell({
    get_file_info: (args) => {
      const path = String(args?.path);
      if (path === `${ROOT}/Demo` || path === ROOT) {
        if ([...files.keys()].some((f) => f.startsWith(`${path}/`))) return { name: "Demo", size: 4096 };
      }
      if (!files.has(path)) throw "Cannot read file: No such file or directory";
      return {
        name: path.split("/").pop(),
        size: files.get(path),
        ...(owners.has(path) ? { videoId: owners.get(path) } : {}),
      };
    },
  });
  const list = createTransferList<DownloadItem, DownloadPatch>(
    (i) => i.videoId,
    mergeItem,
    () => {},
    (i) => i.localPath || undefined,
  );
  const claims = listClaims((path) => (list.keysWith(path)?.size ?? 0) > 0);
  list.addItems(service.preset ?? []);
  const fakeFetch = vi.fn(async (input: RequestInfo | URL) => {
    const url = new URL(String(input));
    requests.push(`${url.pathname}${url.search}`);
    const listings = service.listings ?? {};
    const answer = (key: string) => {
      const videos = listings[key] ?? [];
      return videos instanceof Error ? ok({ success: false, error: videos.message }, 500) : ok({ data: videos });
    };
    if (url.pathname === "/api/projects/p1/download-manifest")
      return service.manifest ? service.manifest() : ok({ success: true, data: {} });
    if (url.pathname === "/api/videos") {
      const folderId = url.searchParams.get("folderId");
      return answer(folderId ? `project/${folderId}` : "project");
    }
    const folder = /^\/api\/folders\/([^/]+)\/videos$/.exec(url.pathname);
    if (folder) return answer(`folder/${folder[1]}`);
    throw new TypeError("Failed to fetch");
  });
  const batch = createBatchDownloads({
    invoke,
    isNativeShell,
    fetch: fakeFetch as unknown as typeof fetch,
    apiUrl: () => API,
    sessionToken: () => "tok",
    clock: systemClock,
    downloads: () => ({
      store: list.store,
      addItems: list.addItems,
      chooseDownloadRoot: async () => ROOT,
      placer: (root, dirName, folders) =>
        new Placer({
          root,
          dirName,
          tree: folders,
          strategy: strategy.value,
          claims,
          probe: isNativeShell() ? coreProbe((path) => invoke("get_file_info", { path })) : null,
        }),
    }),
    openDownloadsPanel: () => h.panelOpened++,
    clearFolderSelection: () => h.selectionCleared++,
    yieldToPage: () => Promise.resolve(),
    log: () => {},
  });
  batch.store.subscribe((s, prev) => {
    if (s.status !== prev.status && s.status) statuses.push(s.status);
  });
  return {
    batch,
    items: () => list.list(),
    probes: () => shell.calls.filter((c) => c.cmd === "get_file_info").map((c) => String(c.args?.path)),
    remove: (videoId) => list.removeItems([videoId]),
    statuses,
    files,
    owners,
    requests,
    strategy,
    get panelOpened() {
      return h.panelOpened;
    },
    get selectionCleared() {
      return h.selectionCleared;
    },
  };
}

const manifest = (items: Json[] | undefined, rootName?: string) => () =>
  ok({ success: true, data: { rootName, ...(items ? { items } : {}) } });
const entry = (videoId: string, extra: Json = {}): Json => ({
  videoId,
  filename: `${videoId}.mp4`,
  folderId: null,
  size: 1000,
  sizeBytes: 1000,
  downloadUrl: `https://store.test/${videoId}`,
  ...extra,
});

/** Runs fake time on until the operation has ended. */
async function settle(operation: Promise<void>): Promise<void> {
  let done = false;
  void operation.finally(() => (done = true));
  while (!done) await vi.advanceTimersByTimeAsync(10);
  await operation;
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  removeFakeShell();
});

describe("project download from the manifest", () => {
  it("an empty manifest queues nothing but says so and opens the panel; the line goes after 3 s", async () => {
    const h = setup({ manifest: manifest([]) });
    await h.batch.downloadProject(project, tree);
    expect(h.items()).toEqual([]);
    expect(h.statuses).toEqual(["Preparing download for Demo...", "Queuing 0 files"]);
    expect(h.panelOpened).toBe(1);
    expect(h.batch.store.getState()).toMatchObject({ isPreparing: false, status: "Queuing 0 files" });
    await vi.advanceTimersByTimeAsync(2999);
    expect(h.batch.store.getState().status).toBe("Queuing 0 files");
    await vi.advanceTimersByTimeAsync(1);
    expect(h.batch.store.getState().status).toBe("");
  });

  it("places the tree under the manifest's directory name, takes entries over whole and leaves out listed videos", async () => {
    const listed: DownloadItem = {
      videoId: "v0",
      filename: "v0.mp4",
      relativePath: "v0.mp4",
      sizeBytes: "1",
      rootName: "Demo",
      localPath: "/x/v0.mp4",
      overwrite: false,
      status: "completed",
      progress: 100,
    };
    const h = setup({
      preset: [listed],
      manifest: manifest(
        [
          entry("v0"),
          entry("v1", { folderId: "f2", extra: "kept" }),
          entry("v2", { sizeBytes: undefined, name: "n2", filename: undefined }),
          entry("v1"),
        ],
        "Demo Root",
      ),
    });
    await h.batch.downloadProject(project, tree);
    const [v0, v1, v2] = h.items();
    expect(v0).toBe(listed);
    expect(v1).toMatchObject({
      videoId: "v1",
      filename: "v1.mp4",
      relativePath: "Footage/Day 1/v1.mp4",
      rootName: "Demo Root",
      localPath: `${ROOT}/Demo Root/Footage/Day 1/v1.mp4`,
      sizeBytes: "1000",
      status: "pending",
      overwrite: false,
      progress: 0,
      downloadedBytes: 0,
      extra: "kept",
      downloadUrl: "https://store.test/v1",
    });
    expect(v2).toMatchObject({ filename: "n2", localPath: `${ROOT}/Demo Root/n2`, sizeBytes: "0" });
    expect(h.items()).toHaveLength(3);
    expect(h.statuses.at(-1)).toBe("Queuing 2 files");
    // nothing can be below a project folder that does not exist: the core is asked once
    expect(h.probes()).toEqual([`${ROOT}/Demo Root`]);
  });

  it("under resume skips complete files, continues this video's half file, and leaves another's alone", async () => {
    const h = setup({ manifest: manifest([entry("a"), entry("b"), entry("c")]) });
    h.files.set(`${ROOT}/Demo/a.mp4`, 1000);
    h.files.set(`${ROOT}/Demo/b.mp4`, 497);
    h.owners.set(`${ROOT}/Demo/b.mp4`, "b");
    h.files.set(`${ROOT}/Demo/c.mp4`, 300);
    h.owners.set(`${ROOT}/Demo/c.mp4`, "someone-else");
    await h.batch.downloadProject(project, tree);
    expect(h.items().map((i) => [i.videoId, i.filename, i.progress, i.downloadedBytes, i.overwrite])).toEqual([
      ["b", "b.mp4", 50, 497, false],
      ["c", "c (1).mp4", 0, 0, false],
    ]);
    expect(h.probes().sort()).toEqual([
      `${ROOT}/Demo`,
      `${ROOT}/Demo/a.mp4`,
      `${ROOT}/Demo/b.mp4`,
      `${ROOT}/Demo/c (1).mp4`,
      `${ROOT}/Demo/c.mp4`,
    ]);
    expect(h.statuses.at(-1)).toBe("Queuing 2 files · 1 already complete (skipped)");
  });

  it("under overwrite and rename settles clashes, and two videos of one name never share a file", async () => {
    const twins = [entry("a", { filename: "clip.mp4" }), entry("b", { filename: "clip.mp4" })];
    for (const [strategy, expected] of [
      [
        "overwrite",
        [
          ["clip.mp4", true],
          ["clip (1).mp4", true],
        ],
      ],
      [
        "rename",
        [
          ["clip (2).mp4", false],
          ["clip (3).mp4", false],
        ],
      ],
    ] as const) {
      const h = setup({ manifest: manifest(twins) });
      h.strategy.value = strategy;
      h.files.set(`${ROOT}/Demo/clip.mp4`, 10);
      h.files.set(`${ROOT}/Demo/clip (1).mp4`, 10);
      await h.batch.downloadProject(project, tree);
      expect(h.items().map((i) => [i.filename, i.overwrite])).toEqual(expected);
      expect(new Set(h.items().map((i) => i.localPath)).size).toBe(2);
      removeFakeShell();
    }
  });

  it("no test outside the shell; an existing empty file is no clash", async () => {
    const h = setup({ manifest: manifest([entry("a"), entry("b")]) });
    h.files.set(`${ROOT}/Demo/a.mp4`, 0);
    h.files.set(`${ROOT}/Demo/b.mp4`, 5000);
    removeFakeShell();
    await h.batch.downloadProject(project, tree);
    expect(h.items().map((i) => i.videoId)).toEqual(["a", "b"]);
  });

  it.each([
    ["a non-2xx answer with its error", () => ok({ error: "Project not found" }, 404), "Error: Project not found"],
    ["success false with a message", () => ok({ success: false, message: "Manifest busy" }), "Error: Manifest busy"],
    ["an answer without text", () => ok({}, 500), "Error: Failed to get download manifest"],
  ])("a failed manifest (%s) shows the error for 5 s", async (_, answer, text) => {
    const h = setup({ manifest: answer });
    await h.batch.downloadProject(project, tree);
    expect(h.batch.store.getState()).toMatchObject({ status: text, isPreparing: false });
    expect(h.panelOpened).toBe(0);
    await vi.advanceTimersByTimeAsync(4999);
    expect(h.batch.store.getState().status).toBe(text);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.batch.store.getState().status).toBe("");
  });
});

describe("hostile manifest names", () => {
  it.each([
    ["rootName with parent steps", { rootName: "../../etc" }, {}, `${ROOT}/.._.._etc/v.mp4`],
    ["rootName of two dots", { rootName: ".." }, {}, `${ROOT}/__/v.mp4`],
    ["filename climbing out", {}, { filename: "../../.bashrc" }, `${ROOT}/Demo/.._.._.bashrc`],
    ["filename that is absolute", {}, { filename: "/etc/passwd" }, `${ROOT}/Demo/_etc_passwd`],
    ["filename with NUL and a newline", {}, { filename: "a\u0000b\nc.mp4" }, `${ROOT}/Demo/a_b_c.mp4`],
    ["a relativePath that is ignored", {}, { relativePath: "../../../x.mp4", filename: "x.mp4" }, `${ROOT}/Demo/x.mp4`],
    [
      "ordinary names stay as they are",
      { rootName: "Brand Campaign 2026" },
      { filename: "Interview – take 2 (final).MOV" },
      `${ROOT}/Brand Campaign 2026/Interview – take 2 (final).MOV`,
    ],
  ])("%s", async (_, data, extra, path) => {
    const h = setup({ manifest: () => ok({ success: true, data: { ...data, items: [entry("v", extra)] } }) });
    await h.batch.downloadProject(project, tree);
    expect(h.items()).toHaveLength(1);
    const item = h.items()[0]!;
    expect(item.localPath).toBe(path);
    expect(item.localPath.startsWith(`${ROOT}/`)).toBe(true);
    expect(`${ROOT}/${item.rootName}/${item.relativePath}`).toBe(path);
  });

  it("folder names from the tree are single segments", async () => {
    const hostileTree = [toFolder({ id: "h1", name: "..", children: [{ id: "h2", name: "a/../../b" }] })];
    const h = setup({ manifest: manifest([entry("v", { folderId: "h2" })]) });
    await h.batch.downloadProject(project, hostileTree);
    expect(h.items()[0]!.localPath).toBe(`${ROOT}/Demo/__/a_.._.._b/v.mp4`);
  });
});

describe("project download by discovery", () => {
  const listings = {
    project: [video("r1"), video("s1", { folderId: "f1" }), video("proc", { status: "Processing" })],
    "project/f1": [video("s1", { folderId: "f1" })],
    "project/f2": [
      video("s2", { folderId: "f2" }),
      video("gone", { folderId: "f2" }),
      video("nolink", { folderId: "f2" }),
      video("broken", { folderId: "f2" }),
    ],
  };

  it("a manifest without items lists the project and every folder, and queues every video for the scheduler", async () => {
    const h = setup({ listings });
    const done = h.batch.downloadProject(project, tree);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.requests.filter((r) => r.startsWith("/api/videos")).sort()).toEqual([
      "/api/videos?projectId=p1",
      "/api/videos?projectId=p1&folderId=f1",
      "/api/videos?projectId=p1&folderId=f2",
      "/api/videos?projectId=p1&folderId=f3",
    ]);
    expect(h.items().map((i) => i.videoId)).toEqual(["r1", "s1", "s2", "gone", "nolink", "broken"]);
    expect(h.items()[2]).toMatchObject({ relativePath: "Footage/Day 1/s2.mp4", sizeBytes: "1000", rootName: "Demo" });
    expect(h.statuses).toEqual(["Preparing download for Demo...", "Discovering project files...", "Queuing 6 files"]);
    expect(h.batch.store.getState().isPreparing).toBe(false);
    expect(h.panelOpened).toBe(1);
    await done;
    // Queued, not started: the runs (and their links) are the scheduler's.
    expect(h.items().every((i) => i.status === "pending")).toBe(true);
    expect(h.requests.filter((r) => r.endsWith("/downloads"))).toEqual([]);
  });

  it("nothing new to download clears the line", async () => {
    const h = setup({ listings: { project: [video("p", { status: "transcoding" })] } });
    await h.batch.downloadProject(project, tree);
    expect(h.items()).toEqual([]);
    expect(h.batch.store.getState()).toMatchObject({ status: "", isPreparing: false });
  });

  it("a failed folder listing fails the batch with its text", async () => {
    const h = setup({ listings: { project: [video("r1")], "project/f2": new Error("Folder listing broke") } });
    await h.batch.downloadProject(project, tree);
    expect(h.items()).toEqual([]);
    expect(h.batch.store.getState()).toMatchObject({ status: "Error: Folder listing broke", isPreparing: false });
  });
});

describe("folder downloads", () => {
  it("a folder under resume: one complete, one partial of its own, one new", async () => {
    const h = setup({
      manifest: manifest([entry("a", { folderId: "f1" }), entry("b", { folderId: "f1" })]),
      listings: {
        "folder/f1": [video("a", { folderId: "f1" }), video("b", { folderId: "f1" })],
        "folder/f2": [video("c", { folderId: "f2" })],
      },
    });
    h.files.set(`${ROOT}/Demo/Footage/a.mp4`, 1000);
    h.files.set(`${ROOT}/Demo/Footage/b.mp4`, 250);
    h.owners.set(`${ROOT}/Demo/Footage/b.mp4`, "b");
    await settle(h.batch.downloadFolder(project, tree, tree[0]!));
    expect(h.items().map((i) => [i.videoId, i.relativePath, i.downloadedBytes, i.progress])).toEqual([
      ["b", "Footage/b.mp4", 250, 25],
      ["c", "Footage/Day 1/c.mp4", 0, 0],
    ]);
    expect(h.statuses).toEqual([
      "Scanning folder Footage...",
      "Scanning for videos in Footage...",
      "Preparing downloads for 3 videos from Footage...",
      "Queuing 2 videos · 1 already complete (skipped) · 1 resuming from partial",
    ]);
    expect(h.panelOpened).toBe(1);
    expect(h.batch.store.getState().isPreparing).toBe(false);
  });

  it("a video without size is never taken for a file that is there: it gets a numbered name", async () => {
    const h = setup({ listings: { "folder/f3": [video("a", { folderId: "f3", size: undefined })] } });
    h.files.set(`${ROOT}/Demo/Empty/a.mp4`, 1);
    await settle(h.batch.downloadFolder(project, tree, tree[1]!));
    expect(h.items().map((i) => [i.relativePath, i.downloadedBytes])).toEqual([["Empty/a (1).mp4", 0]]);
  });

  it("a folder of processing videos finds nothing new, for 3 s", async () => {
    const h = setup({
      listings: {
        "folder/f3": [
          video("a", { status: "PROCESSING" }),
          video("b", { status: "uploading" }),
          video("c", { status: "pending" }),
        ],
      },
    });
    await h.batch.downloadFolder(project, tree, tree[1]!);
    expect(h.batch.store.getState()).toMatchObject({ status: "No new videos found to download.", isPreparing: false });
    expect(h.panelOpened).toBe(0);
    await vi.advanceTimersByTimeAsync(3000);
    expect(h.batch.store.getState().status).toBe("");
  });

  it("a folder's videos are queued from its listings alone: no manifest, no link asked before the run", async () => {
    const h = setup({ listings: { "folder/f3": [video("a"), video("b"), video("c")] } });
    await settle(h.batch.downloadFolder(project, tree, tree[1]!));
    expect(h.items().map((i) => [i.videoId, i.status])).toEqual([
      ["a", "pending"],
      ["b", "pending"],
      ["c", "pending"],
    ]);
    expect(h.requests.filter((r) => r.includes("manifest") || r.endsWith("/downloads"))).toEqual([]);
    expect(h.statuses.at(-1)).toBe("Queuing 3 videos");
  });

  it("a failed subfolder listing clears the line without an error text", async () => {
    const h = setup({ listings: { "folder/f1": [video("a")], "folder/f2": new Error("gone") } });
    await h.batch.downloadFolder(project, tree, tree[0]!);
    expect(h.items()).toEqual([]);
    expect(h.batch.store.getState()).toMatchObject({ status: "", isPreparing: false });
    expect(h.statuses.at(-1)).toBe("Scanning for videos in Footage...");
  });

  it("selected folders: one after another, a video in two of them queued once", async () => {
    const h = setup({
      manifest: manifest([entry("a", { folderId: "f1" }), entry("b", { folderId: "f2" })]),
      listings: { "folder/f1": [video("a", { folderId: "f1" })], "folder/f2": [video("b", { folderId: "f2" })] },
    });
    // Day 1 (f2) selected first, then its parent Footage (f1)
    await h.batch.downloadSelectedFolders(project, tree, [tree[0]!.children[0]!, tree[0]!]);
    expect(h.items().map((i) => i.videoId)).toEqual(["b", "a"]);
    expect(h.requests.filter((r) => r.includes("manifest"))).toHaveLength(0);
    expect(h.statuses).toEqual([
      "Scanning folder Day 1...",
      "Scanning for videos in Day 1...",
      "Preparing downloads for 1 videos from Day 1...",
      "Queuing 1 videos",
      "Scanning folder Footage...",
      "Scanning for videos in Footage...",
      "Preparing downloads for 1 videos from Footage...",
      "Queuing 1 videos",
    ]);
    expect(h.selectionCleared).toBe(1);
  });

  it("selected folders none of which is in the tree end quietly", async () => {
    const h = setup({});
    await h.batch.downloadSelectedFolders(project, tree, [toFolder({ id: "elsewhere", name: "X" })]);
    expect(h.batch.store.getState()).toMatchObject({ status: "", isPreparing: false });
    expect(h.selectionCleared).toBe(1);
    expect(h.items()).toEqual([]);
  });
});

describe("one batch at a time", () => {
  it("a second batch does not start while one is being prepared", async () => {
    let answer!: (r: Response) => void;
    const h = setup({ manifest: () => new Promise<Response>((r) => (answer = r)) as unknown as Response });
    const first = h.batch.downloadProject(project, tree);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.batch.store.getState().isPreparing).toBe(true);
    await h.batch.downloadFolder(project, tree, tree[0]!);
    await h.batch.downloadProject(project, tree);
    expect(h.requests.filter((r) => r.includes("manifest"))).toHaveLength(1);
    answer(ok({ success: true, data: { items: [entry("a")] } }));
    await first;
    expect(h.items().map((i) => i.videoId)).toEqual(["a"]);
  });
});

describe("downloadable count", () => {
  const listings = {
    "folder/f1": [video("a"), video("b"), video("c", { status: "done" })],
    "folder/f2": [video("d"), video("e", { status: "Completed" }), video("f", { status: "processing" })],
    "folder/f3": [video("g", { status: "transcoding" })],
  };

  it.each([
    ["a folder with its subfolder", ["f1"], 5],
    ["a folder and its subfolder both selected count once", ["f1", "f2"], 5],
    ["only processing videos", ["f3"], 0],
    ["nothing selected", [], 0],
  ])("%s", async (_, selected, count) => {
    const h = setup({ listings });
    h.batch.store.setState({ downloadableCount: 99 });
    await h.batch.refreshDownloadableCount(project, tree, new Set(selected));
    expect(h.batch.store.getState().downloadableCount).toBe(count);
  });

  it("is 0 without a project or when a listing fails; a later recount has the last word", async () => {
    const h = setup({ listings });
    await h.batch.refreshDownloadableCount(null, tree, new Set(["f1"]));
    expect(h.batch.store.getState().downloadableCount).toBe(0);
    const failing = setup({ listings: { ...listings, "folder/f2": new Error("gone") } });
    failing.batch.store.setState({ downloadableCount: 7 });
    await failing.batch.refreshDownloadableCount(project, tree, new Set(["f1"]));
    expect(failing.batch.store.getState().downloadableCount).toBe(0);
    const slow = h.batch.refreshDownloadableCount(project, tree, new Set(["f1"]));
    const fast = h.batch.refreshDownloadableCount(project, tree, new Set(["f3"]));
    await Promise.all([fast, slow]);
    expect(h.batch.store.getState().downloadableCount).toBe(0);
  });
});
