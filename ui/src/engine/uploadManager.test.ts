import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke, isNativeShell } from "../bridge/bridge";
import { installFakeShell, removeFakeShell, type FakeShell } from "../test/fakeShell";
import { systemClock } from "./clock";
import { createUploadManager, type UploadManagerWorkings } from "./uploadManager";
import { MiB, type UploadItem } from "./uploadItem";
import { SESSION_GONE_TEXT, STALL_RESTART_TEXT, STALL_WARNING_TEXT, UploadService } from "./uploadService";

const API = "https://api.test";
const FILE = "/home/u/clip.mov";

function json(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });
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

interface Session {
  totalChunks: number;
  confirmed: Map<number, string>;
  body: Record<string, unknown>;
}

type Route = (body: Record<string, unknown>, url: string) => Response | Promise<Response> | undefined;

interface ChunkCall {
  cmd: string;
  index: number;
  args: Record<string, unknown>;
}

interface Harness {
  manager: UploadManagerWorkings;
  shell: FakeShell;
  toasts: string[];
  /** What happened, in order: "urls:0-99", "put:3", "confirm:3", "complete". */
  events: string[];
  sessions: Map<string, Session>;
  /** Per-endpoint overrides; returning undefined falls through to the fake service. */
  faults: Partial<Record<"initiate" | "urls" | "completed" | "confirm" | "complete" | "videos", Route>>;
  requests: { path: string; body: Record<string, unknown> }[];
  /** The core's answer to one chunk command; the default stores the part and returns its ETag. */
  chunk: (call: ChunkCall) => Promise<unknown> | unknown;
  chunkCalls: ChunkCall[];
  /** Chunk commands in the core now, and the most at once. */
  inFlight: { now: number; most: number };
  videos: Record<string, unknown>[];
  /**
   * The local file as the core sees it. `size` null: the size the run expects (each file is what
   * its item recorded), else the file's own, which a test changes to change the file.
   */
  file: { size: number | null; mtime: number | null; identity: string };
  online(): void;
  item(id: string): UploadItem;
  calls(cmd: string): Record<string, unknown>[];
}

function setup(
  options: { mtime?: number | null; b2?: boolean; token?: string; checkpoint?: () => Promise<void> } = {},
): Harness {
  const sessions = new Map<string, Session>();
  const events: string[] = [];
  const toasts: string[] = [];
  const requests: Harness["requests"] = [];
  const onlineListeners = new Set<() => void>();
  const pausedTransfers = new Set<string>();
  /** Rejecters of chunk commands in flight, by transfer, as the core's registry holds them. */
  const running = new Map<string, Set<(reason: unknown) => void>>();
  let sessionCount = 0;

  const h = {} as Harness;
  h.events = events;
  h.sessions = sessions;
  h.toasts = toasts;
  h.requests = requests;
  h.faults = {};
  h.chunkCalls = [];
  h.inFlight = { now: 0, most: 0 };
  h.videos = [];
  h.file = { size: null, mtime: options.mtime === undefined ? 1000 : options.mtime, identity: "2049:1001" };
  h.chunk = ({ index }) => ({ etag: `etag-${index}` });
  /** The size the last check expected: the fake file's size while the test leaves it alone. */
  let expectedSize = 25 * MiB;
  const fileSize = () => h.file.size ?? expectedSize;

  const chunkCommand = (cmd: string) => async (args: Record<string, unknown> | undefined) => {
    const a = args ?? {};
    const transferId = String(a.transferId);
    if (pausedTransfers.has(transferId)) throw "Upload paused";
    const url = new URL(String(a.uploadUrl));
    const index = Number(url.searchParams.get("part"));
    const call = { cmd, index, args: a };
    h.chunkCalls.push(call);
    events.push(`put:${index}`);
    const stop = deferred<never>();
    const set = running.get(transferId) ?? new Set();
    running.set(transferId, set);
    set.add(stop.reject);
    h.inFlight.now++;
    h.inFlight.most = Math.max(h.inFlight.most, h.inFlight.now);
    try {
      return await Promise.race([Promise.resolve(h.chunk(call)), stop.promise]);
    } finally {
      h.inFlight.now--;
      set.delete(stop.reject);
    }
  };

  const shell = installFakeShell({
    get_file_info: (args) => {
      const path = String(args?.path);
      if (path.includes("missing")) throw "Cannot read file: No such file or directory";
      return { name: path.split("/").pop(), size: 25 * MiB };
    },
    start_upload_transfer: (args) => {
      pausedTransfers.delete(String(args?.transferId));
      return true;
    },
    pause_upload: (args) => {
      const id = String(args?.transferId);
      pausedTransfers.add(id);
      const set = running.get(id) ?? new Set();
      for (const reject of set) reject("Upload paused");
      return set.size;
    },
    // The core's checks in its order: empty, then the size against the expected one.
    validate_file_for_upload: (args) => {
      const expected = args?.expectedSize as number | undefined;
      if (typeof expected === "number" && h.file.size === null) expectedSize = expected;
      const size = fileSize();
      const seen = { currentSize: size, currentMtime: h.file.mtime, fileIdentity: h.file.identity };
      if (size === 0) return { valid: false, ...seen, reason: "File is empty" };
      if (typeof expected === "number" && expected !== size) {
        return {
          valid: false,
          ...seen,
          reason: `File size changed: was ${expected} bytes, now ${size} bytes. File may have been modified while paused.`,
        };
      }
      return { valid: true, ...seen };
    },
    abort_upload: (args) => {
      h.sessions.delete(String(args?.uploadId));
      events.push(`abort:${String(args?.uploadId)}`);
      return true;
    },
    open_upload_file: () => ({ handleId: "upload_handle_0", fileSize: fileSize(), fileIdentity: h.file.identity }),
    close_upload_file: () => true,
    upload_chunk_from_handle: chunkCommand("upload_chunk_from_handle"),
    upload_chunk_to_url: chunkCommand("upload_chunk_to_url"),
    "dialog.open": () => [FILE],
  });
  h.shell = shell;

  const service = async (
    path: string,
    method: string,
    body: Record<string, unknown>,
    url: string,
  ): Promise<Response> => {
    const route = (name: keyof Harness["faults"]) => h.faults[name]?.(body, url);
    if (method === "POST" && path === "/api/videos/chunked-upload/initiate") {
      const fault = await route("initiate");
      if (fault) return fault;
      const uploadId = `up-${++sessionCount}`;
      sessions.set(uploadId, { totalChunks: Number(body.totalChunks), confirmed: new Map(), body });
      events.push(`initiate:${uploadId}`);
      return json(200, { data: { uploadId } });
    }
    if (method === "POST" && path === "/api/videos/chunked-upload/batch-chunk-urls") {
      const fault = await route("urls");
      if (fault) return fault;
      const indexes = body.chunkIndexes as number[];
      events.push(`urls:${indexes[0]}-${indexes[indexes.length - 1]}`);
      const host = options.b2 ? "bucket.s3.us-west-004.storage.test" : "store.test";
      return json(200, {
        data: {
          urls: indexes.map((i) => ({
            chunkIndex: i,
            uploadUrl: `https://${host}/${String(body.uploadId)}?part=${i}`,
          })),
        },
      });
    }
    const held = /^\/api\/videos\/chunked-upload\/([^/]+)\/completed-chunks$/.exec(path);
    if (method === "GET" && held) {
      const fault = await route("completed");
      if (fault) return fault;
      const session = sessions.get(decodeURIComponent(held[1]!));
      if (!session) return json(404, { error: "Upload session not found" });
      return json(200, { data: { completedChunkIndexes: [...session.confirmed.keys()] } });
    }
    if (method === "POST" && path === "/api/videos/chunked-upload/chunk-complete") {
      const fault = await route("confirm");
      if (fault) return fault;
      const session = sessions.get(String(body.uploadId));
      if (!session) return json(404, { error: "NoSuchUpload" });
      session.confirmed.set(Number(body.chunkIndex), String(body.etag));
      events.push(`confirm:${String(body.chunkIndex)}`);
      return json(200, { data: {} });
    }
    if (method === "POST" && path === "/api/videos/chunked-upload/complete") {
      const fault = await route("complete");
      if (fault) return fault;
      const session = sessions.get(String(body.uploadId));
      if (!session) return json(404, { error: "NoSuchUpload: the specified upload does not exist" });
      if (session.confirmed.size !== session.totalChunks)
        return json(400, { error: "Cannot complete upload: chunks missing" });
      sessions.delete(String(body.uploadId));
      events.push("complete");
      return json(200, { data: { videoId: "vid-1" } });
    }
    if (method === "GET" && path === "/api/videos") {
      const fault = await route("videos");
      if (fault) return fault;
      return json(200, { data: h.videos });
    }
    throw new TypeError("Load failed");
  };

  const fakeFetch = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = String(input);
    const { pathname } = new URL(url);
    const body = typeof init?.body === "string" ? (JSON.parse(init.body) as Record<string, unknown>) : {};
    requests.push({ path: pathname, body });
    if (init?.signal?.aborted) throw new DOMException("The operation was aborted.", "AbortError");
    const answer = service(pathname, init?.method ?? "GET", body, url);
    if (!init?.signal) return answer;
    const signal = init.signal;
    return Promise.race([
      answer,
      new Promise<never>((_, reject) =>
        signal.addEventListener("abort", () => reject(new DOMException("The operation was aborted.", "AbortError"))),
      ),
    ]);
  });

  h.manager = createUploadManager({
    invoke,
    isNativeShell,
    fetch: fakeFetch as unknown as typeof fetch,
    apiUrl: () => API,
    sessionToken: () => options.token ?? "tok",
    clock: systemClock,
    random: (() => {
      let n = 0;
      return () => (n += 0.125);
    })(),
    toast: (t) => toasts.push(t.message),
    showError: (message) => toasts.push(message),
    target: () => ({ projectId: "p1", folderId: "f1" }),
    isB2Url: (url) => new URL(url).hostname.includes("s3.us-west-004"),
    onOnline: (listener) => {
      onlineListeners.add(listener);
      return () => onlineListeners.delete(listener);
    },
    log: () => {},
    ...(options.checkpoint ? { checkpoint: options.checkpoint } : {}),
  });
  h.online = () => onlineListeners.forEach((l) => l());
  h.item = (id) => h.manager.store.getState().items[id]!;
  h.calls = (cmd) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args ?? {});
  return h;
}

function upload(id: string, fileSize: number, extra: Partial<UploadItem> = {}): UploadItem {
  return {
    id,
    fileName: "clip.mov",
    filePath: FILE,
    fileSize,
    projectId: "p1",
    folderId: null,
    status: "pending",
    progress: 0,
    chunksCompleted: 0,
    totalChunks: 0,
    ...extra,
  };
}

/** Lets promise chains and short timers settle. */
const settle = (ms = 0) => vi.advanceTimersByTimeAsync(ms);

/** Advances time in small steps until the condition holds (at most two minutes). */
async function until(condition: () => boolean): Promise<void> {
  for (let waited = 0; waited < 120_000; waited += 50) {
    if (condition()) return;
    await settle(50);
  }
  throw new Error("condition not met in time");
}

let harness: Harness | null = null;

beforeEach(() => {
  vi.useFakeTimers();
  // back-off waits without jitter
  vi.spyOn(Math, "random").mockReturnValue(0.5);
});

afterEach(() => {
  harness?.manager.dispose();
  harness = null;
  vi.useRealTimers();
  removeFakeShell();
});

describe("a project's open uploads", () => {
  it("are its uploads that are not completed, whatever their folder, through every change of the list", () => {
    const h = (harness = setup({ token: "" }));
    const m = h.manager;
    const open = (projectId: string) => [...m.openUploadsOf(projectId)].sort();
    m.addItems([
      upload("a", 1, { folderId: "f1", status: "paused" }),
      upload("b", 1, { projectId: "p2", status: "paused" }),
      upload("c", 1, { status: "completed" }),
      upload("d", 1, { status: "processing" }),
    ]);
    expect([open("p1"), open("p2"), open("p3")]).toEqual([["a", "d"], ["b"], []]);
    m.updateItem("d", { status: "completed" });
    m.updateItem("c", { status: "failed" });
    m.dropItems(["a"]);
    expect([open("p1"), open("p2")]).toEqual([["c"], ["b"]]);
  });
});

describe("pickFilesForUpload", () => {
  it("queues every readable chosen file into the open project and folder, in the chooser's order", async () => {
    const h = (harness = setup({ token: "" }));
    h.shell.handlers["dialog.open"] = () => [FILE, "/home/u/missing.mov", FILE];
    await h.manager.pickFilesForUpload();
    expect(h.calls("dialog.open")).toEqual([{ multiple: true, directory: false, title: "Choose files to upload" }]);
    expect(h.calls("validate_file_for_upload")).toEqual([{ filePath: FILE }, { filePath: FILE }]);
    const { order, items } = h.manager.store.getState();
    expect(order).toHaveLength(2);
    expect(order[0]).not.toBe(order[1]);
    for (const id of order) {
      expect(id).toMatch(/^\d+-0\.\d+$/);
      expect(items[id]).toEqual({
        id,
        fileName: "clip.mov",
        filePath: FILE,
        fileSize: 25 * MiB,
        projectId: "p1",
        folderId: "f1",
        status: "pending",
        progress: 0,
        chunksCompleted: 0,
        totalChunks: 3,
        fileMtimeMs: 1000,
        fileIdentity: "2049:1001",
      });
    }
  });

  it("does nothing when the chooser is cancelled", async () => {
    const h = (harness = setup());
    h.shell.handlers["dialog.open"] = () => null;
    await h.manager.pickFilesForUpload();
    expect(h.manager.store.getState().order).toEqual([]);
    expect(h.calls("get_file_info")).toEqual([]);
  });
});

describe("one upload run", () => {
  it("opens a session, sends each chunk by handle, confirms it, completes and waits for processing", async () => {
    const h = (harness = setup());
    h.manager.addItems([upload("u1", 25 * MiB, { folderId: "f9" })]);
    await settle(100);

    expect(h.item("u1")).toMatchObject({
      status: "processing",
      progress: 100,
      uploadedBytes: 25 * MiB,
      chunksCompleted: 3,
      speed: 0,
      eta: 0,
      autoResume: false,
      retryCount: 0,
      uploadId: "up-1",
      fileMtimeMs: 1000,
      fileIdentity: "2049:1001",
      completedChunks: [0, 1, 2],
    });
    expect(h.item("u1").error).toBeUndefined();
    expect(h.sessions.size).toBe(0);
    const initiate = h.requests.find((r) => r.path.endsWith("/initiate"))!.body;
    expect(initiate).toEqual({
      projectId: "p1",
      filename: "clip.mov",
      contentType: "video/quicktime",
      fileSize: 25 * MiB,
      chunkSize: 10 * MiB,
      totalChunks: 3,
      folderId: "f9",
    });
    expect(h.chunkCalls.map((c) => [c.cmd, c.args.offset, c.args.length])).toEqual([
      ["upload_chunk_from_handle", 0, 10 * MiB],
      ["upload_chunk_from_handle", 10 * MiB, 10 * MiB],
      ["upload_chunk_from_handle", 20 * MiB, 5 * MiB],
    ]);
    expect(h.chunkCalls[0]!.args).toMatchObject({
      handleId: "upload_handle_0",
      contentType: "video/quicktime",
      transferId: "u1",
    });
    expect(h.requests.filter((r) => r.path.endsWith("/chunk-complete")).map((r) => r.body)).toEqual(
      [0, 1, 2].map((i) => ({ uploadId: "up-1", chunkIndex: i, etag: `etag-${i}` })),
    );
    const order = h.shell.calls.map((c) => c.cmd).filter((c) => !c.startsWith("upload_chunk"));
    // the file is checked at the start and again once every part is sent, before completing
    expect(order).toEqual([
      "start_upload_transfer",
      "validate_file_for_upload",
      "open_upload_file",
      "validate_file_for_upload",
      "close_upload_file",
    ]);
    expect(h.calls("validate_file_for_upload")).toEqual([
      { filePath: FILE, expectedSize: 25 * MiB },
      { filePath: FILE, expectedSize: 25 * MiB },
    ]);
    expect(h.toasts).toEqual([]);
  });

  it("a run that breaks down unexpectedly fails its item once instead of leaving it running or starting it again", async () => {
    const broken = vi
      .spyOn(UploadService.prototype, "uploadFile")
      .mockRejectedValue(new TypeError("x.startsWith is not a function"));
    try {
      const h = (harness = setup());
      h.manager.addItems([upload("u1", 1 * MiB)]);
      await settle(100);
      expect(h.item("u1")).toMatchObject({
        status: "failed",
        error: "Could not run the upload: x.startsWith is not a function",
      });
      expect(broken).toHaveBeenCalledTimes(1);
    } finally {
      broken.mockRestore();
    }
  });

  it("reads chunks by path when the file cannot be opened once, and sends no folder for the project's top level", async () => {
    const h = (harness = setup());
    h.shell.handlers.open_upload_file = () => {
      throw "Cannot open file: /home/u/clip.mov — Too many open files";
    };
    h.manager.addItems([upload("u1", 15 * MiB)]);
    await settle(100);
    expect(h.item("u1").status).toBe("processing");
    expect(h.chunkCalls.map((c) => c.cmd)).toEqual(["upload_chunk_to_url", "upload_chunk_to_url"]);
    expect(h.chunkCalls[0]!.args).toMatchObject({ filePath: FILE, offset: 0, length: 10 * MiB });
    expect(h.requests.find((r) => r.path.endsWith("/initiate"))!.body).not.toHaveProperty("folderId");
    expect(h.calls("close_upload_file")).toEqual([]);
  });

  it("an empty file opens a session of 0 chunks and completes it at once", async () => {
    const h = (harness = setup());
    h.manager.addItems([upload("u1", 0)]);
    await settle(100);
    expect(h.item("u1")).toMatchObject({ status: "processing", progress: 100, chunksCompleted: 0 });
    expect(h.requests.find((r) => r.path.endsWith("/initiate"))!.body).toMatchObject({
      totalChunks: 0,
      chunkSize: 10 * MiB,
    });
    expect(h.events).toEqual(["initiate:up-1", "complete"]);
  });

  it("asks for links a hundred chunks at a time, each batch only after the previous one settled", async () => {
    const h = (harness = setup());
    h.manager.addItems([upload("u1", 250 * 100 * MiB - 1)]);
    await settle(1000);
    expect(h.item("u1").status).toBe("processing");
    const batches = h.events.filter((e) => e.startsWith("urls"));
    expect(batches).toEqual(["urls:0-99", "urls:100-199", "urls:200-249"]);
    const at = (e: string) => h.events.indexOf(e);
    expect(at("urls:100-199")).toBeGreaterThan(Math.max(...Array.from({ length: 100 }, (_, i) => at(`confirm:${i}`))));
    expect(at("urls:200-249")).toBeGreaterThan(
      Math.max(...Array.from({ length: 100 }, (_, i) => at(`confirm:${i + 100}`))),
    );
  });

  it.each([
    ["ordinary storage, 10 MiB chunks", 25 * 10 * MiB, false, 5],
    ["ordinary storage, 210 MiB chunks", 2 * 1024 * 1024 * MiB, false, 3],
    ["B2 storage", 25 * 10 * MiB, true, 4],
  ])("keeps at most as many chunks in flight as allowed: %s", async (_name, size, b2, most) => {
    const h = (harness = setup({ b2 }));
    const gates: (() => void)[] = [];
    h.chunk = ({ index }) => new Promise((resolve) => gates.push(() => resolve({ etag: `e${index}` })));
    h.manager.addItems([upload("u1", size)]);
    for (let round = 0; round < 12; round++) {
      await settle(10);
      gates.splice(0).forEach((open) => open());
    }
    expect(h.inFlight.most).toBe(most);
  });

  it("progress counts only confirmed chunks, with speed and time left from the run's rate", async () => {
    const h = (harness = setup());
    h.chunk = async ({ index }) => {
      await new Promise((r) => setTimeout(r, 1000));
      return { etag: `e${index}` };
    };
    h.shell.handlers.open_upload_file = () => ({ handleId: "h", fileSize: 40 * MiB });
    const seen: UploadItem[] = [];
    h.manager.store.subscribe((s) => s.items.u1 && seen.push(s.items.u1));
    h.manager.addItems([upload("u1", 40 * MiB)]);
    await settle(5000);
    const firstChunk = seen.find((i) => i.chunksCompleted === 1)!;
    expect(firstChunk.progress).toBe(25);
    expect(firstChunk.uploadedBytes).toBe(10 * MiB);
    expect(firstChunk.speed).toBeGreaterThan(0);
    expect(firstChunk.eta).toBeCloseTo((30 * MiB) / firstChunk.speed!);
    expect(h.item("u1").status).toBe("processing");
  });
});

describe("resuming a session", () => {
  function heldSession(h: Harness, held: number[]) {
    h.sessions.set("old", { totalChunks: 10, confirmed: new Map(held.map((i) => [i, `e${i}`])), body: {} });
  }

  it("sends only the chunks the service lacks and starts from what it holds", async () => {
    const h = (harness = setup());
    heldSession(h, [0, 1, 2, 3, 4]);
    const seen: UploadItem[] = [];
    h.manager.store.subscribe((s) => s.items.u1 && seen.push(s.items.u1));
    h.manager.addItems([
      upload("u1", 100 * MiB, { uploadId: "old", fileMtimeMs: 1000, completedChunks: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9] }),
    ]);
    await settle(100);
    expect(h.calls("validate_file_for_upload")[0]).toEqual({ filePath: FILE, expectedSize: 100 * MiB });
    expect(seen.find((i) => i.uploadedBytes !== undefined)).toMatchObject({
      progress: 50,
      chunksCompleted: 5,
      uploadedBytes: 50 * MiB,
    });
    expect(h.chunkCalls.map((c) => c.index)).toEqual([5, 6, 7, 8, 9]);
    expect(h.events.filter((e) => e.startsWith("urls"))).toEqual(["urls:5-9"]);
    expect(h.item("u1")).toMatchObject({ status: "processing", uploadId: "old" });
  });

  it("a file that cannot be read any more fails for good with the check's reason and keeps its session", async () => {
    const h = (harness = setup());
    h.shell.handlers.validate_file_for_upload = () => ({
      valid: false,
      currentSize: 0,
      currentMtime: null,
      fileIdentity: null,
      reason: `File not found: ${FILE}`,
    });
    h.manager.addItems([upload("u1", 100, { uploadId: "old", fileMtimeMs: 1000 })]);
    await settle(100);
    const text = `File validation failed: File not found: ${FILE}`;
    // the file may come back (a drive plugged in again): Retry then resumes the same session
    expect(h.item("u1")).toMatchObject({
      status: "failed",
      error: text,
      retryCount: 1,
      autoResume: false,
      uploadId: "old",
      fileSize: 100,
    });
    expect(h.toasts).toEqual([`Upload failed: ${text}`]);
    expect(h.chunkCalls).toEqual([]);
    expect(h.calls("abort_upload")).toEqual([]);
  });

  it("opens a new session and starts from the first chunk when the service no longer knows the old one", async () => {
    const h = (harness = setup());
    h.faults.completed = () => new Response("gone", { status: 404 });
    h.manager.addItems([upload("u1", 30 * MiB, { uploadId: "old", fileMtimeMs: 1000 })]);
    await settle(100);
    expect(h.chunkCalls.map((c) => c.index)).toEqual([0, 1, 2]);
    expect(h.item("u1")).toMatchObject({ status: "processing", uploadId: "up-1" });
  });
});

describe("a file that changed is never uploaded as if unchanged", () => {
  const changedAt = (was: number, now: number) =>
    `File validation failed: File changed: modified ${new Date(now).toISOString()}, was ${new Date(was).toISOString()} when queued.`;
  const REPLACED = "File validation failed: File changed: another file was put in its place after it was queued.";

  it("a file that grew while it waited fails before any session opens; Retry uploads it whole as it is now", async () => {
    const h = (harness = setup({ token: "" }));
    h.file.size = 8 * MiB;
    h.shell.handlers.get_file_info = () => ({ name: "clip.mov", size: 8 * MiB });
    const [queued] = await h.manager.queueFiles([FILE], "p1", null);
    expect(queued).toMatchObject({ fileSize: 8 * MiB, fileMtimeMs: 1000, fileIdentity: "2049:1001" });

    h.file = { size: 17 * MiB, mtime: 2000, identity: "2049:1001" };
    h.manager.uploadAllPending();
    await settle(100);
    const text = `File validation failed: File size changed: was ${8 * MiB} bytes, now ${17 * MiB} bytes. File may have been modified while paused.`;
    expect(h.item(queued!.id)).toMatchObject({ status: "failed", error: text, autoResume: false });
    expect(h.toasts).toEqual([`Upload failed: ${text}`]);
    expect(h.requests.filter((r) => r.path.endsWith("/initiate"))).toEqual([]);
    expect(h.chunkCalls).toEqual([]);
    // the item now describes the file as it is, so that Retry sends all of it
    expect(h.item(queued!.id)).toMatchObject({ fileSize: 17 * MiB, totalChunks: 2, fileMtimeMs: 2000 });

    h.manager.retryUploadItem(h.item(queued!.id));
    h.manager.uploadAllPending();
    await settle(100);
    expect(h.item(queued!.id).status).toBe("processing");
    expect(h.requests.find((r) => r.path.endsWith("/initiate"))!.body).toMatchObject({
      fileSize: 17 * MiB,
      totalChunks: 2,
    });
    expect(h.chunkCalls.map((c) => [c.args.offset, c.args.length])).toEqual([
      [0, 10 * MiB],
      [10 * MiB, 7 * MiB],
    ]);
  });

  it.each([
    [
      "grew between the check and the open",
      { fileSize: 9 * MiB },
      `File validation failed: File size changed: was ${8 * MiB} bytes, now ${9 * MiB} bytes.`,
    ],
    ["was replaced between the check and the open", { fileIdentity: "2049:2002" }, REPLACED],
  ])(
    "the file the handle reads is checked too: one that %s fails before any session opens",
    async (_name, answer, text) => {
      const h = (harness = setup());
      h.shell.handlers.open_upload_file = () => ({
        handleId: "upload_handle_0",
        fileSize: 8 * MiB,
        fileIdentity: "2049:1001",
        ...answer,
      });
      h.manager.addItems([upload("u1", 8 * MiB, { fileMtimeMs: 1000, fileIdentity: "2049:1001" })]);
      await settle(100);
      expect(h.item("u1")).toMatchObject({ status: "failed", error: text });
      expect(h.requests.filter((r) => r.path.endsWith("/initiate"))).toEqual([]);
      expect(h.calls("close_upload_file")).toEqual([{ handleId: "upload_handle_0" }]);
    },
  );

  it.each([
    ["a same-size copy with an older modification time", { mtime: 500 }, changedAt(1000, 500)],
    ["a newer modification time", { mtime: 5000 }, changedAt(1000, 5000)],
    ["another file of the same size and time moved over it", { identity: "2049:2002" }, REPLACED],
  ])(
    "paused after some chunks, then %s: Start fails it and aborts the session of the old parts",
    async (_name, change, text) => {
      const h = (harness = setup());
      const gates: (() => void)[] = [];
      h.chunk = ({ index }) => new Promise((resolve) => gates.push(() => resolve({ etag: `e${index}` })));
      h.manager.addItems([upload("u1", 100 * MiB, { fileMtimeMs: 1000, fileIdentity: "2049:1001" })]);
      await settle(10);
      gates.splice(0, 5).forEach((open) => open());
      await settle(10);
      await h.manager.pauseUploadItem(h.item("u1"));
      await settle(10);
      expect(h.item("u1")).toMatchObject({ status: "paused", uploadId: "up-1", chunksCompleted: 5 });
      const sent = h.chunkCalls.length;

      Object.assign(h.file, change);
      h.manager.resumeUploadItem(h.item("u1"));
      await settle(100);
      expect(h.item("u1")).toMatchObject({
        status: "failed",
        error: text,
        uploadedBytes: 0,
        progress: 0,
        chunksCompleted: 0,
      });
      expect(h.item("u1").uploadId).toBeUndefined();
      expect(h.toasts).toEqual([`Upload failed: ${text}`]);
      expect(h.chunkCalls).toHaveLength(sent);
      expect(h.events).toContain("abort:up-1");
      expect(h.events).not.toContain("complete");
      expect(h.requests.filter((r) => r.path.endsWith("/complete"))).toEqual([]);
    },
  );

  it("a file overwritten in place while its chunks go up is caught before completing; the mixed session is aborted", async () => {
    const h = (harness = setup());
    h.chunk = ({ index }) => {
      // another program rewrites the file while chunk 1 is being read: same size, new bytes
      if (index === 1) h.file.mtime = 2000;
      return { etag: `e${index}` };
    };
    h.manager.addItems([upload("u1", 25 * MiB)]);
    await settle(100);
    expect(h.chunkCalls.map((c) => c.index)).toEqual([0, 1, 2]);
    expect(h.item("u1")).toMatchObject({ status: "failed", error: changedAt(1000, 2000) });
    expect(h.item("u1").uploadId).toBeUndefined();
    expect(h.requests.filter((r) => r.path.endsWith("/complete"))).toEqual([]);
    expect(h.events.at(-1)).toBe("abort:up-1");
    expect(h.sessions.size).toBe(0);
  });

  it("a change under a long upload is caught at the next batch, before its links are asked for", async () => {
    const h = (harness = setup());
    h.chunk = ({ index }) => {
      if (index === 10) h.file.mtime = 2000;
      return { etag: `e${index}` };
    };
    h.manager.addItems([upload("u1", 250 * 100 * MiB - 1)]);
    await settle(1000);
    expect(h.item("u1")).toMatchObject({ status: "failed", error: changedAt(1000, 2000) });
    expect(h.events.filter((e) => e.startsWith("urls"))).toEqual(["urls:0-99"]);
    expect(h.chunkCalls).toHaveLength(100);
    expect(h.events).toContain("abort:up-1");
  });

  it("when the file cannot be checked before completing, the session is not completed; the next run checks and completes it", async () => {
    const h = (harness = setup());
    let checks = 0;
    const check = h.shell.handlers.validate_file_for_upload!;
    h.shell.handlers.validate_file_for_upload = (args) => {
      if (++checks === 2) throw "Command channel closed";
      return check(args);
    };
    h.manager.addItems([upload("u1", 15 * MiB)]);
    await settle(100);
    expect(h.item("u1")).toMatchObject({
      status: "pending",
      error: "Cannot check the file before completing the upload: Command channel closed. Retrying automatically…",
      uploadId: "up-1",
    });
    expect(h.requests.filter((r) => r.path.endsWith("/complete"))).toEqual([]);
    await settle(3000);
    expect(h.item("u1")).toMatchObject({ status: "processing", uploadId: "up-1" });
    expect(h.chunkCalls).toHaveLength(2);
  });
});

describe("chunk failures", () => {
  it("an expired link gets one fresh link for that chunk and one more attempt", async () => {
    const h = (harness = setup());
    h.chunk = ({ index, args }) => {
      if (index === 1 && !String(args.uploadUrl).includes("fresh")) {
        throw "S3 upload returned HTTP 403 Forbidden for chunk (offset=10485760, len=10485760): Request has expired";
      }
      return { etag: `e${index}` };
    };
    h.faults.urls = (body) => {
      const indexes = body.chunkIndexes as number[];
      if (indexes.length !== 1) return undefined;
      return json(200, { data: { urls: [{ chunkIndex: 1, uploadUrl: "https://store.test/up-1?part=1&fresh=1" }] } });
    };
    h.manager.addItems([upload("u1", 25 * MiB)]);
    await settle(100);
    expect(h.chunkCalls.filter((c) => c.index === 1).map((c) => c.args.uploadUrl)).toEqual([
      "https://store.test/up-1?part=1",
      "https://store.test/up-1?part=1&fresh=1",
    ]);
    expect(h.requests.filter((r) => r.path.endsWith("/batch-chunk-urls")).map((r) => r.body.chunkIndexes)).toEqual([
      [0, 1, 2],
      [1],
    ]);
    expect(h.item("u1").status).toBe("processing");
  });

  it("when the fresh link fails too, that failure ends the run, which retries itself", async () => {
    const h = (harness = setup());
    h.chunk = ({ index, args }) => {
      if (index !== 1) return { etag: `e${index}` };
      if (String(args.uploadUrl).includes("fresh"))
        throw "S3 upload returned HTTP 400 Bad Request for chunk (offset=10485760, len=10485760): InvalidPart";
      throw "S3 upload returned HTTP 403 Forbidden for chunk (offset=10485760, len=10485760): Request has expired";
    };
    h.faults.urls = (body) =>
      (body.chunkIndexes as number[]).length === 1
        ? json(200, { data: { urls: [{ chunkIndex: 1, uploadUrl: "https://store.test/x?part=1&fresh=1" }] } })
        : undefined;
    h.manager.addItems([upload("u1", 25 * MiB)]);
    await settle(100);
    const now = Date.now();
    expect(h.item("u1")).toMatchObject({
      status: "pending",
      error:
        "S3 upload returned HTTP 400 Bad Request for chunk (offset=10485760, len=10485760): InvalidPart. Retrying automatically…",
      retryCount: 1,
      autoResume: true,
      uploadId: "up-1",
      uploadedBytes: 15 * MiB,
      speed: 0,
    });
    expect(h.item("u1").retryAt! - now).toBeGreaterThanOrEqual(2900);
    expect(h.item("u1").retryAt! - now).toBeLessThanOrEqual(3000);
    // the first failure paused the transfer in the core once
    expect(h.calls("pause_upload")).toEqual([{ transferId: "u1" }]);
    expect(h.toasts).toEqual([]);
  });

  it("a missing source is not retried and fails the upload for good", async () => {
    const h = (harness = setup());
    h.chunk = ({ index }) => {
      if (index === 0) throw "Upload handle not found: upload_handle_0. File may have been closed or session expired.";
      return { etag: `e${index}` };
    };
    h.manager.addItems([upload("u1", 15 * MiB)]);
    await settle(100);
    expect(h.chunkCalls.filter((c) => c.index === 0)).toHaveLength(1);
    expect(h.item("u1")).toMatchObject({ status: "failed", retryCount: 1 });
    expect(h.toasts).toEqual([
      "Upload failed: Upload handle not found: upload_handle_0. File may have been closed or session expired.",
    ]);
  });

  it("a transient storage error is retried by the chunk with back-off", async () => {
    const h = (harness = setup());
    let failures = 2;
    h.chunk = ({ index }) => {
      if (index === 0 && failures-- > 0)
        throw "S3 upload returned HTTP 503 Service Unavailable for chunk (offset=0, len=10485760): SlowDown";
      return { etag: `e${index}` };
    };
    h.manager.addItems([upload("u1", 15 * MiB)]);
    await settle(10_000);
    expect(h.chunkCalls.filter((c) => c.index === 0)).toHaveLength(3);
    expect(h.item("u1").status).toBe("processing");
  });
});

describe("the end of a failed run", () => {
  it.each([
    ["a storage limit", json(403, { error: "Storage limit reached" }), "Storage limit reached"],
    [
      "a denied permission",
      json(403, { message: "Permission denied for this project" }),
      "Permission denied for this project",
    ],
  ])("%s fails at once with a toast", async (_name, answer, text) => {
    const h = (harness = setup());
    h.faults.initiate = () => answer.clone();
    h.manager.addItems([upload("u1", 15 * MiB)]);
    await settle(100);
    expect(h.item("u1")).toMatchObject({ status: "failed", error: text, retryCount: 1, autoResume: false });
    expect(h.item("u1").retryAt).toBeUndefined();
    expect(h.toasts).toEqual([`Upload failed: ${text}`]);
  });

  it("a gone session in any letter case starts a new upload with the gone-session text", async () => {
    const h = (harness = setup());
    let once = true;
    h.faults.confirm = () => {
      if (!once) return undefined;
      once = false;
      return json(404, { error: "The upload was NOSUCHUPLOAD" });
    };
    h.manager.addItems([upload("u1", 15 * MiB)]);
    await settle(100);
    expect(h.item("u1")).toMatchObject({
      status: "pending",
      error: SESSION_GONE_TEXT,
      uploadedBytes: 0,
      retryCount: 1,
    });
    expect(h.item("u1").uploadId).toBeUndefined();
    await settle(3000);
    expect(h.item("u1")).toMatchObject({ status: "processing", uploadId: "up-2" });
    expect(h.toasts).toEqual([]);
  });

  it("retries itself after 3, 6, 12, 24 and 48 s, then fails with a toast", async () => {
    const h = (harness = setup());
    h.faults.initiate = () => json(400, { error: "Project is archived" });
    h.manager.addItems([upload("u1", 15 * MiB)]);
    const waits: number[] = [];
    for (let run = 1; run <= 5; run++) {
      await settle(10);
      const item = h.item("u1");
      expect(item).toMatchObject({
        status: "pending",
        retryCount: run,
        error: "Project is archived. Retrying automatically…",
      });
      waits.push(item.retryAt! - Date.now());
      await settle(item.retryAt! - Date.now());
    }
    await settle(10);
    expect(waits.map((w) => Math.round(w / 1000))).toEqual([3, 6, 12, 24, 48]);
    expect(h.item("u1")).toMatchObject({ status: "failed", retryCount: 6, error: "Project is archived" });
    expect(h.toasts).toEqual(["Upload failed: Project is archived"]);
    expect(h.requests.filter((r) => r.path.endsWith("/initiate"))).toHaveLength(6);
  });

  it("a chunk answer without an ETag is retried, then ends the run with its own text", async () => {
    const h = (harness = setup());
    h.chunk = () => ({});
    h.manager.addItems([upload("u1", 1 * MiB)]);
    await until(() => h.item("u1").retryCount === 1);
    expect(h.chunkCalls).toHaveLength(5);
    expect(h.item("u1").error).toBe("No etag in chunk upload response (chunk 0). Retrying automatically…");
  });
});

describe("completing the session", () => {
  it.each([
    ["a refused completion is tried four times", "Assembly failed", 4],
    ["a failure that reads as network trouble gets all five attempts", "Upstream network failure", 5],
  ])("%s", async (_name, error, attempts) => {
    const h = (harness = setup());
    h.faults.complete = () => json(500, { error });
    h.manager.addItems([upload("u1", 5 * MiB)]);
    await until(() => h.item("u1").retryCount === 1);
    expect(h.requests.filter((r) => r.path.endsWith("/complete"))).toHaveLength(attempts);
    expect(h.item("u1")).toMatchObject({ error: `${error}. Retrying automatically…`, uploadId: "up-1" });
  });

  /** Videos of the same name and size that an earlier upload of the same file made. */
  const earlier = [
    { id: "vid-0", filename: "clip.mov", folderId: null, size: 5 * MiB, status: "ready", uploadId: "up-0" },
    { id: "vid-00", filename: "CLIP.mov", folderId: null, size: 5 * MiB, status: "ready" },
  ];

  it.each([
    ["the video that session made is listed: the upload is done", true],
    ["only earlier videos of the same name and size are listed: the file goes up again", false],
  ])("a lost completion answer, then a gone session: %s", async (_name, made) => {
    const h = (harness = setup());
    h.videos.push(...earlier);
    let lose = true;
    h.faults.complete = (body) => {
      if (!lose) return undefined;
      lose = false;
      // the answer never arrives; the session is gone, completed by the service or not
      h.sessions.delete(String(body.uploadId));
      if (made)
        h.videos.push({
          id: "vid-1",
          filename: "clip.mov",
          folderId: null,
          size: 5 * MiB,
          status: "processing",
          uploadId: String(body.uploadId),
        });
      throw new TypeError("Load failed");
    };
    h.manager.addItems([upload("u1", 5 * MiB)]);
    if (made) {
      await until(() => h.item("u1").status === "processing");
      expect(h.item("u1")).toMatchObject({ progress: 100, uploadId: "up-1" });
      expect(h.requests.filter((r) => r.path.endsWith("/initiate"))).toHaveLength(1);
      return;
    }
    await until(() => h.item("u1").retryCount === 1);
    expect(h.item("u1")).toMatchObject({ status: "pending", error: SESSION_GONE_TEXT });
    expect(h.item("u1").uploadId).toBeUndefined();
    await until(() => h.item("u1").status === "processing");
    expect(h.item("u1").uploadId).toBe("up-2");
    expect(h.chunkCalls).toHaveLength(2);
  });
});

describe("pausing", () => {
  it("pausing mid-batch ends the run paused without a toast; resuming sends only the rest", async () => {
    const h = (harness = setup());
    const gates: (() => void)[] = [];
    h.chunk = ({ index }) => new Promise((resolve) => gates.push(() => resolve({ etag: `e${index}` })));
    h.manager.addItems([upload("u1", 100 * MiB)]);
    await settle(10);
    expect(h.chunkCalls.map((c) => c.index)).toEqual([0, 1, 2, 3, 4]);
    gates.splice(0, 2).forEach((open) => open());
    await settle(10);
    expect(h.chunkCalls.map((c) => c.index)).toEqual([0, 1, 2, 3, 4, 5, 6]);

    await h.manager.pauseUploadItem(h.item("u1"));
    await settle(10);
    expect(h.item("u1")).toMatchObject({ status: "paused", autoResume: false, uploadId: "up-1", chunksCompleted: 2 });
    expect(h.manager.store.getState().running.size).toBe(0);
    expect(h.chunkCalls).toHaveLength(7);
    expect(h.toasts).toEqual([]);

    h.chunk = ({ index }) => ({ etag: `e${index}` });
    h.manager.resumeUploadItem(h.item("u1"));
    await settle(100);
    expect(h.chunkCalls.slice(7).map((c) => c.index)).toEqual([2, 3, 4, 5, 6, 7, 8, 9]);
    expect(h.item("u1")).toMatchObject({ status: "processing", uploadId: "up-1" });
  });
});

describe("watchdog", () => {
  it("warns after 45 s without progress and restarts the stalled chunks after 180 s", async () => {
    const h = (harness = setup());
    h.chunk = () => new Promise(() => {});
    h.manager.addItems([upload("u1", 15 * MiB)]);
    await settle(30_000);
    expect(h.item("u1").error).toBeUndefined();
    await settle(15_000);
    expect(h.item("u1")).toMatchObject({ error: STALL_WARNING_TEXT, speed: 0, eta: 0, uploadedBytes: 0 });
    expect(h.calls("pause_upload")).toEqual([]);

    await settle(135_000);
    expect(h.item("u1").error).toBe(STALL_RESTART_TEXT);
    expect(h.calls("pause_upload")).toEqual([{ transferId: "u1" }]);
    // the stopped chunks are retried, find the transfer paused, and the run ends to restart itself
    await until(() => h.item("u1").retryCount === 1);
    expect(h.item("u1")).toMatchObject({ error: "Upload paused. Retrying automatically…", retryCount: 1 });
    h.chunk = ({ index }) => ({ etag: `e${index}` });
    await settle(3_000);
    expect(h.item("u1").status).toBe("processing");
  });
});

describe("upload scheduler", () => {
  it("runs three uploads at a time and starts the fourth when one ends", async () => {
    const h = (harness = setup());
    const gates = new Map<string, () => void>();
    h.chunk = ({ args, index }) =>
      new Promise((resolve) => gates.set(`${String(args.transferId)}:${index}`, () => resolve({ etag: "e" })));
    h.manager.addItems(["a", "b", "c", "d"].map((id) => upload(id, 5 * MiB)));
    await settle(10);
    expect([...h.manager.store.getState().running]).toEqual(["a", "b", "c"]);
    expect(h.item("d").status).toBe("pending");
    gates.get("b:0")!();
    await settle(10);
    expect(h.item("b").status).toBe("processing");
    expect(h.item("d").status).toBe("uploading");
  });

  it("waits for retryAt, and starts an auto-resuming item at once when the network returns", async () => {
    const h = (harness = setup());
    const later = Date.now() + 60_000;
    h.manager.addItems([
      upload("a", 5 * MiB, { retryAt: later, autoResume: true }),
      upload("b", 5 * MiB, { retryAt: later }),
    ]);
    await settle(10_000);
    expect(h.item("a").status).toBe("pending");
    h.online();
    await settle(10);
    expect(h.item("a")).toMatchObject({ status: "processing" });
    expect(h.item("b")).toMatchObject({ status: "pending", retryAt: later });
    await settle(50_000);
    expect(h.item("b").status).toBe("processing");
  });

  it("a second start of a running item is refused", async () => {
    const h = (harness = setup());
    h.chunk = () => new Promise(() => {});
    h.manager.addItems([upload("a", 5 * MiB)]);
    await settle(10);
    await h.manager.runUpload(h.item("a"));
    expect(h.calls("start_upload_transfer")).toHaveLength(1);
  });
});

describe("operations of the transfers panel", () => {
  it('"Upload all pending" starts five pending uploads at once, past the limit and their retry times', async () => {
    const h = (harness = setup({ token: "" }));
    h.chunk = () => new Promise(() => {});
    const later = Date.now() + 60_000;
    h.manager.addItems(["a", "b", "c", "d", "e"].map((id) => upload(id, 5 * MiB, { retryAt: later })));
    h.manager.addItems([upload("f", 5 * MiB, { status: "paused" })]);
    await settle(10);
    expect(h.manager.store.getState().running.size).toBe(0);
    h.manager.uploadAllPending();
    await settle(10);
    expect([...h.manager.store.getState().running].sort()).toEqual(["a", "b", "c", "d", "e"]);
    expect(h.item("f").status).toBe("paused");
  });

  it("the selection's Pause pauses only the uploading items and keeps their error; Resume restarts the counts", async () => {
    const h = (harness = setup());
    h.chunk = () => new Promise(() => {});
    h.manager.addItems([
      upload("a", 5 * MiB),
      upload("b", 5 * MiB, { status: "failed", error: "boom", retryCount: 4 }),
    ]);
    await settle(10);
    h.manager.updateItem("a", { error: "Network error, retrying" });
    h.manager.pauseUploads(["a", "b"]);
    expect(h.item("a")).toMatchObject({
      status: "paused",
      speed: 0,
      eta: 0,
      autoResume: false,
      error: "Network error, retrying",
    });
    expect(h.item("b").status).toBe("failed");
    expect(h.calls("pause_upload")).toEqual([{ transferId: "a" }]);
    h.manager.resumeUploads(["a", "b"]);
    expect(h.item("b")).toMatchObject({ status: "pending", autoResume: true, retryCount: 0 });
    expect(h.item("b").error).toBeUndefined();
  });

  it("clearing aborts the service's session of an unfinished upload, not of one being processed", async () => {
    const h = (harness = setup());
    h.manager.addItems([
      upload("a", 5 * MiB, { status: "paused", uploadId: "up-a" }),
      upload("b", 5 * MiB, { status: "processing", uploadId: "up-b" }),
      upload("c", 5 * MiB, { status: "paused" }),
    ]);
    h.manager.clearUploads(["a", "b", "c"]);
    await settle(10);
    expect(h.manager.store.getState().order).toEqual([]);
    expect(h.calls("abort_upload")).toEqual([{ uploadId: "up-a", apiUrl: API, sessionToken: "tok" }]);
    expect(h.calls("pause_upload").map((a) => a.transferId)).toEqual(["a", "b", "c"]);
  });
});

describe("checkpoints a crash must not lose", () => {
  it("the new session before its first chunk, and the completion before it is asked for; the run waits for each", async () => {
    const gates: (() => void)[] = [];
    const seen: string[] = [];
    const h = (harness = setup({
      checkpoint: () => {
        const item = h.item("a");
        seen.push(`${item.uploadId} completion:${item.completionRequested ?? false} chunks:${h.chunkCalls.length}`);
        return new Promise<void>((resolve) => gates.push(resolve));
      },
    }));
    h.manager.addItems([upload("a", 25 * MiB)]);
    await settle(100);
    expect(seen).toEqual(["up-1 completion:false chunks:0"]);
    gates[0]!();
    await settle(100);
    expect(seen).toEqual(["up-1 completion:false chunks:0", "up-1 completion:true chunks:3"]);
    expect(h.requests.filter((r) => r.path.endsWith("/complete"))).toHaveLength(0);
    gates[1]!();
    await until(() => h.item("a").status === "processing");
  });

  it("a single-chunk upload does not wait for them, and still notes its completion", async () => {
    const checkpoint = vi.fn(() => new Promise<void>(() => {}));
    const h = (harness = setup({ checkpoint }));
    h.manager.addItems([upload("a", 5 * MiB)]);
    await until(() => h.item("a").status === "processing");
    expect(checkpoint).not.toHaveBeenCalled();
    expect(h.item("a").completionRequested).toBe(true);
  });

  it.each([
    [
      "the video that session made means an earlier run completed it",
      [{ id: "vid-1", filename: "x.mov", folderId: null, size: 1, uploadId: "gone" }],
      0,
    ],
    ["without the video a new session starts", [], 1],
    [
      "a video of the same name and size from another upload is no proof: a new session starts",
      [
        { id: "vid-0", filename: "clip.mov", folderId: null, size: 5 * MiB, status: "ready", uploadId: "up-0" },
        { id: "vid-00", filename: "clip.mov", folderId: null, size: 5 * MiB, status: "ready" },
      ],
      1,
    ],
  ])("a restart that finds the session of a requested completion gone: %s", async (_, videos, initiates) => {
    const h = (harness = setup());
    const status = "processing";
    h.faults.completed = () => json(404, { error: "NoSuchUpload: The specified upload does not exist." });
    h.videos.push(...videos);
    h.manager.addItems([upload("u1", 5 * MiB, { uploadId: "gone", fileMtimeMs: 1000, completionRequested: true })]);
    await until(() => h.item("u1").status === status);
    expect(h.requests.filter((r) => r.path.endsWith("/initiate"))).toHaveLength(initiates);
    expect(h.chunkCalls).toHaveLength(initiates);
  });

  it("a gone session without a requested completion starts anew even when a video of that name is listed", async () => {
    const h = (harness = setup());
    h.faults.completed = () => json(404, { error: "NoSuchUpload: The specified upload does not exist." });
    h.videos.push({ id: "vid-1", filename: "clip.mov", folderId: null, size: 5 * MiB, status: "ready" });
    h.manager.addItems([upload("u1", 5 * MiB, { uploadId: "gone", fileMtimeMs: 1000 })]);
    await until(() => h.item("u1").status === "processing");
    expect(h.requests.filter((r) => r.path.endsWith("/initiate"))).toHaveLength(1);
    expect(h.item("u1").completionRequested).toBe(true);
  });
});
