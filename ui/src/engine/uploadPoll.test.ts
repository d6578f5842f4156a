import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Video } from "../service/records";
import { systemClock } from "./clock";
import type { UploadItem } from "./uploadItem";
import { createUploadManager, type UploadManagerWorkings } from "./uploadManager";
import { createProcessingPoll, readyKeys } from "./uploadPoll";

const API = "https://api.test";

function item(id: string, extra: Partial<UploadItem>): UploadItem {
  return {
    id,
    fileName: "Clip.MOV",
    filePath: `/f/${id}`,
    fileSize: 1,
    projectId: "p1",
    folderId: null,
    status: "processing",
    progress: 100,
    chunksCompleted: 1,
    totalChunks: 1,
    ...extra,
  };
}

describe("readyKeys", () => {
  it("keys ready videos by folder and lower-cased name", () => {
    const videos = [
      { id: "1", filename: "A.mov", status: "READY", folderId: null },
      { id: "2", name: "b.mov", status: "Done", folderId: "f1" },
      { id: "3", filename: "c.mov", status: "processing", folderId: null },
      { id: "4", filename: "d.mov", status: "completed", folderId: "f2" },
    ] as Video[];
    expect([...readyKeys(videos)]).toEqual(["::a.mov", "f1::b.mov", "f2::d.mov"]);
  });
});

describe("processing poll", () => {
  let manager: UploadManagerWorkings;
  let open: { projectId: string | null; folderId: string | null };
  let answer: () => unknown;
  let urls: string[];
  let replaced: Video[][];
  let reloads: [string, string | null][];
  let poll: ReturnType<typeof createProcessingPoll>;

  beforeEach(() => {
    vi.useFakeTimers();
    open = { projectId: "p1", folderId: null };
    answer = () => ({ data: [] });
    urls = [];
    replaced = [];
    reloads = [];
    manager = createUploadManager({
      invoke: (() => Promise.reject("no core")) as never,
      isNativeShell: () => true,
      fetch: (() => Promise.reject(new TypeError("no service"))) as never,
      apiUrl: () => API,
      sessionToken: () => "",
      clock: systemClock,
      random: Math.random,
      toast: () => {},
      showError: () => {},
      target: () => open,
      isB2Url: () => false,
      onOnline: () => () => {},
      log: () => {},
    });
    const fakeFetch = vi.fn(async (url: string) => {
      urls.push(url);
      const body = answer();
      if (body instanceof Error) throw body;
      return new Response(JSON.stringify(body), { status: 200 });
    });
    poll = createProcessingPoll({
      manager,
      fetch: fakeFetch as unknown as typeof fetch,
      clock: systemClock,
      apiUrl: () => API,
      sessionToken: () => "tok",
      open: () => open,
      replaceVideos: (videos) => replaced.push(videos),
      reloadVideos: (projectId, folderId) => reloads.push([projectId, folderId]),
    });
    manager.store.subscribe(() => poll.refresh());
  });

  afterEach(() => {
    poll.dispose();
    manager.dispose();
    vi.useRealTimers();
  });

  it("lists the open project every 8 s only while one of its uploads is processing", async () => {
    manager.addItems([item("other", { projectId: "p2" })]);
    poll.refresh();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(urls).toEqual([]);

    manager.addItems([item("u1", {})]);
    await vi.advanceTimersByTimeAsync(7_999);
    expect(urls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(urls).toEqual([`${API}/api/videos?projectId=p1`]);

    open = { projectId: "p1", folderId: "f1" };
    poll.refresh();
    await vi.advanceTimersByTimeAsync(8_000);
    expect(urls[1]).toBe(`${API}/api/videos?projectId=p1&folderId=f1`);
    expect(replaced).toHaveLength(2);
  });

  it("keeps its 8 s rhythm while more uploads turn processing in between", async () => {
    manager.addItems([item("u1", {})]);
    // another upload of the project turns processing every 5 s
    for (let i = 2; i <= 4; i++) {
      await vi.advanceTimersByTimeAsync(5_000);
      manager.addItems([item(`u${i}`, { fileName: `clip${i}.mov` })]);
    }
    expect(urls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(urls).toHaveLength(2);
  });

  it("completes the uploads whose folder and name match a ready video, removes them and reloads once", async () => {
    open = { projectId: "p1", folderId: "f1" };
    manager.addItems([
      item("root", { folderId: null }),
      item("inF1", { folderId: "f1" }),
      item("inF1b", { folderId: "f1", fileName: "other.mov" }),
      item("elsewhere", { projectId: "p2", folderId: "f1" }),
    ]);
    answer = () => ({
      data: [
        { id: "v1", filename: "clip.mov", folderId: "f1", status: "ready" },
        { id: "v2", filename: "other.mov", folderId: "f1", status: "processing" },
      ],
    });
    poll.refresh();
    await vi.advanceTimersByTimeAsync(8_000);
    expect(manager.store.getState().order).toEqual(["root", "inF1b", "elsewhere"]);
    expect(reloads).toEqual([["p1", "f1"]]);

    // an unreadable answer changes nothing
    answer = () => new TypeError("Load failed");
    await vi.advanceTimersByTimeAsync(8_000);
    expect(manager.store.getState().order).toEqual(["root", "inF1b", "elsewhere"]);
    expect(replaced).toHaveLength(1);
  });
});
