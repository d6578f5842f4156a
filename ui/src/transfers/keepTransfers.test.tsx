import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { installFakeFetch } from "../test/fakeFetch";
import { installFakeShell, keyringHandlers, removeFakeShell } from "../test/fakeShell";

// The wiring keeps state per document, so every test loads the page's modules afresh.
async function page() {
  vi.resetModules();
  const [{ App }, keep, session, downloads, uploads, config] = await Promise.all([
    import("../App"),
    import("./keepTransfers"),
    import("../service/sessionStore"),
    import("./downloads"),
    import("./uploads"),
    import("../service/config"),
  ]);
  config.setApiUrl("https://api.example.test");
  return { App, keep, session, downloads, uploads };
}

const stored = {
  version: 2,
  savedAt: 1,
  items: [{ videoId: "v1", filename: "a.mp4", relativePath: "a.mp4", sizeBytes: "10", rootName: "P", localPath: "/d/P/a.mp4", overwrite: false, status: "paused", progress: 40, autoResume: false }],
  uploads: [{ id: "u1", fileName: "b.mov", filePath: "/b.mov", fileSize: 10, projectId: "p", folderId: null, status: "paused", progress: 0, chunksCompleted: 0, totalChunks: 1 }],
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
    get_download_state: () => stored,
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
  const dl = downloads.currentDownloadManager()!;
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
  expect(get_download_state_calls()).toBe(1);

  function get_download_state_calls() {
    return (window.__VANTRI__!.invoke as unknown as { mock: { calls: unknown[][] } }).mock.calls.filter((c) => c[0] === "get_download_state").length;
  }
});
