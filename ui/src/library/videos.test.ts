import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { toProject, toVideo } from "../service/records";
import { setApiUrl } from "../service/config";
import { useSessionStore } from "../service/sessionStore";
import { installFakeFetch, json, type RecordedRequest } from "../test/fakeFetch";
import { initialLibraryState, setLibrary } from "./libraryStore";
import { currentToasts, resetToastsForTest } from "../common/toasts";
import {
  deleteSelected,
  initialVideoState,
  keepUnchanged,
  loadMoreVideos,
  loadVideos,
  renameVideo,
  selectAllVideos,
  useVideos,
} from "./videos";

const page = (from: number, n: number) =>
  Array.from({ length: n }, (_, i) => ({
    id: `v${from + i}`,
    filename: `f${from + i}.mp4`,
    status: "ready",
    size: "10",
  }));
const query = (req: RecordedRequest) => Object.fromEntries(new URL(req.url).searchParams);

beforeEach(() => {
  setApiUrl("https://api.test");
  useSessionStore.setState({ sessionToken: "tok" });
  setLibrary({ ...initialLibraryState, currentProject: toProject({ id: "p1", name: "P" }) });
  useVideos.setState({ ...initialVideoState });
  resetToastsForTest();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.unstubAllGlobals());

describe("loading", () => {
  it("loads the project root page by page with its cursor, and its statistics", async () => {
    const { requests } = installFakeFetch({
      "GET /api/videos/infinite": (req) =>
        query(req).cursor === "c1"
          ? json(200, { data: page(100, 100), nextCursor: "c2", hasMore: false })
          : json(200, { data: page(0, 100), nextCursor: "c1", hasMore: true }),
      "GET /api/videos/stats": () => json(200, { data: { count: "200", totalSize: 2000 } }),
    });
    await loadVideos("p1", null);
    expect(query(requests[0]!)).toEqual({ projectId: "p1", limit: "100" });
    expect(requests[1]!.url).toBe("https://api.test/api/videos/stats?projectId=p1");
    expect(useVideos.getState()).toMatchObject({
      cursor: "c1",
      hasMore: true,
      loading: false,
      stats: { count: 200, totalSize: 2000 },
    });
    expect(useVideos.getState().videos[0]!.size).toBe(10);

    await Promise.all([loadMoreVideos(), loadMoreVideos()]); // one page at a time
    expect(requests.filter((r) => r.path === "/api/videos/infinite")).toHaveLength(2);
    expect(query(requests[2]!)).toEqual({ projectId: "p1", limit: "100", cursor: "c1" });
    expect(
      useVideos
        .getState()
        .videos.map((v) => v.id)
        .slice(98, 102),
    ).toEqual(["v98", "v99", "v100", "v101"]);
    await loadMoreVideos(); // no more pages
    expect(requests.filter((r) => r.path === "/api/videos/infinite")).toHaveLength(2);
  });

  it("loads a folder in one request without paging, and never pages inside a folder", async () => {
    const { requests } = installFakeFetch({ "GET /api/videos": () => json(200, { data: page(0, 3) }) });
    useVideos.setState({ cursor: "stale", hasMore: true });
    await loadVideos("p1", "f1");
    expect(query(requests[0]!)).toEqual({ projectId: "p1", folderId: "f1" });
    expect(useVideos.getState()).toMatchObject({ cursor: null, hasMore: false });
    setLibrary({ activeFolderId: "f1" });
    useVideos.setState({ cursor: "c", hasMore: true });
    await loadMoreVideos();
    expect(requests).toHaveLength(1);
  });

  it("a failed load keeps the list and ends loading; a failed statistics request is ignored", async () => {
    useVideos.setState({ videos: [toVideo({ id: "old", status: "ready" })] });
    installFakeFetch({ "GET /api/videos/infinite": () => json(500, {}) });
    await loadVideos("p1", null);
    expect(useVideos.getState().videos.map((v) => v.id)).toEqual(["old"]);
    expect(useVideos.getState().loading).toBe(false);
    expect(console.error).toHaveBeenCalledWith("Failed to fetch videos");

    installFakeFetch({ "GET /api/videos/infinite": () => json(200, { data: page(0, 1), hasMore: false }) });
    await loadVideos("p1", null);
    expect(useVideos.getState().videos.map((v) => v.id)).toEqual(["v0"]);
  });
});

describe("a new listing of the same videos", () => {
  it("keeps the object of each video that has not changed, and takes the new one of each that has", () => {
    const sprite = { spriteCount: 4, intervalSeconds: 1, thumbnailWidth: 8, thumbnailHeight: 6, gridColumns: 2 };
    const before = [
      toVideo({ id: "a", filename: "a.mov", status: "ready", thumbnailSpriteData: sprite }),
      toVideo({ id: "b", filename: "b.mov", status: "processing" }),
      toVideo({ id: "c", filename: "c.mov", status: "ready", commentCount: 1 }),
    ];
    const after = [
      toVideo({ id: "c", filename: "c.mov", status: "ready" }), // a field less
      toVideo({ id: "b", filename: "b.mov", status: "ready" }),
      toVideo({ id: "a", filename: "a.mov", status: "ready", thumbnailSpriteData: { ...sprite } }),
      toVideo({ id: "d", filename: "d.mov", status: "ready" }),
    ];
    const kept = keepUnchanged(before, after);
    expect(kept.map((v) => v.id)).toEqual(["c", "b", "a", "d"]);
    expect(
      kept.map((v, i) => (v === before.find((o) => o.id === v.id) ? "old" : v === after[i] ? "new" : "?")),
    ).toEqual(["new", "new", "old", "new"]);
  });
});

describe("selectAllVideos", () => {
  it("selects the listed videos, then up to 1000 ids of the project; a second press clears", async () => {
    useVideos.setState({ videos: page(0, 3).map(toVideo), hasMore: true, cursor: "c" });
    const { requests } = installFakeFetch({
      "GET /api/videos": () => json(200, { data: page(0, 1000).map((v) => ({ id: v.id })) }),
    });
    await selectAllVideos();
    expect(query(requests[0]!)).toEqual({ projectId: "p1", limit: "1000" });
    expect(useVideos.getState().selectedIds.size).toBe(1000);
    await selectAllVideos();
    expect(useVideos.getState().selectedIds.size).toBe(0);
  });

  it("keeps the listed ones selected when the query fails, and asks nothing without more pages", async () => {
    useVideos.setState({ videos: page(0, 3).map(toVideo), hasMore: true, search: "f1" });
    installFakeFetch({});
    await selectAllVideos();
    expect([...useVideos.getState().selectedIds]).toEqual(["v1"]);

    useVideos.setState({ selectedIds: new Set(), hasMore: false, search: "" });
    const { requests } = installFakeFetch({});
    await selectAllVideos();
    expect(useVideos.getState().selectedIds.size).toBe(3);
    expect(requests).toEqual([]);
  });
});

describe("writes", () => {
  it("deleteSelected deletes one after another, clears the selection and reloads", async () => {
    useVideos.setState({ selectedIds: new Set(["a", "b"]), dialog: { kind: "delete-selected" } });
    const { requests } = installFakeFetch({
      "DELETE /api/videos/a": () => json(204, {}),
      "DELETE /api/videos/b": () => json(500, {}),
      "GET /api/videos/infinite": () => json(200, { data: [] }),
      "GET /api/videos/stats": () => json(200, { data: { count: 0 } }),
    });
    await deleteSelected();
    expect(requests.map((r) => `${r.method} ${r.path}`).slice(0, 3)).toEqual([
      "DELETE /api/videos/a",
      "DELETE /api/videos/b",
      "GET /api/videos/infinite",
    ]);
    expect(useVideos.getState()).toMatchObject({ dialog: null });
    expect(useVideos.getState().selectedIds.size).toBe(0);
    expect(currentToasts()).toEqual([]);
  });

  it("deleteSelected stops at a request that gets no answer and keeps the selection", async () => {
    useVideos.setState({ selectedIds: new Set(["a", "b", "c"]) });
    const { requests } = installFakeFetch({ "DELETE /api/videos/a": () => json(200, {}) });
    await deleteSelected();
    expect(requests.map((r) => r.path)).toEqual(["/api/videos/a", "/api/videos/b"]);
    expect(useVideos.getState().selectedIds.size).toBe(3);
    expect(currentToasts().map((t) => t.message)).toEqual(["Failed to delete some videos"]);
  });

  it.each([
    [() => json(400, { message: "Name taken", error: "x" }), "Name taken"],
    [() => json(409, { error: "Conflict" }), "Conflict"],
    [() => json(500, {}), "Failed to rename video (500)"],
    [null, "Network error renaming video"],
  ])("renameVideo failure %#: %j, the dialog stays open", async (answer, text) => {
    const video = toVideo({ id: "v1", filename: "a.mp4", status: "ready" });
    useVideos.setState({ dialog: { kind: "rename", video } });
    const { requests } = installFakeFetch(answer ? { "PATCH /api/videos/v1": answer } : {});
    expect(await renameVideo(video, "  b.mp4  ")).toBe(false);
    expect(requests[0]!.body).toEqual({ filename: "b.mp4" });
    expect(currentToasts().map((t) => t.message)).toEqual([text]);
    expect(useVideos.getState().dialog).not.toBeNull();
  });
});
