import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { App } from "../App";
import { useTransferStatus } from "./transferStatus";
import { setApiUrl } from "../service/config";
import { initialSessionState, useSessionStore } from "../service/sessionStore";
import { installFakeFetch } from "../test/fakeFetch";
import { installFakeShell, keyringHandlers, removeFakeShell } from "../test/fakeShell";
import { currentDownloadManager } from "./downloads";
import { useLibrary } from "../library/libraryStore";
import { LARGE_LIST } from "../engine/transferList";
import { currentUploadManager } from "./uploadStore";
import type { DownloadManagerWorkings } from "../engine/downloadManager";
import type { UploadManagerWorkings } from "../engine/uploadManager";

beforeEach(() => {
  useSessionStore.setState({ ...initialSessionState, ready: true });
  setApiUrl("https://api.example.test");
});
afterEach(() => {
  cleanup();
  removeFakeShell();
  vi.unstubAllGlobals();
});

it("shows running downloads in the header and footer, and ends the manager on sign-out", async () => {
  const shell = installFakeShell({
    ...keyringHandlers().handlers,
    pause_download: () => true,
    start_download_transfer: () => new Promise(() => {}),
  });
  installFakeFetch({});
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "log").mockImplementation(() => {});
  useSessionStore.setState({ sessionToken: "t" });
  render(<App />);

  // The test stands in for the runs: it changes items as a run would.
  const manager = currentDownloadManager() as DownloadManagerWorkings;
  expect(manager).not.toBeNull();
  expect(shell.listenerCount("download-progress")).toBe(1);
  act(() => {
    manager.addItems([
      {
        videoId: "v1",
        filename: "a.mp4",
        relativePath: "Cuts/a.mp4",
        sizeBytes: "2048",
        rootName: "P",
        localPath: "/d/P/Cuts/a.mp4",
        overwrite: false,
        status: "failed",
        progress: 40,
      },
    ]);
    manager.updateItem("v1", { status: "downloading", speed: 1536, eta: 125 });
  });
  const button = screen.getByRole("button", { name: "Transfers" });
  expect(button.dataset.active).toBe("true");
  expect(useTransferStatus.getState().activeDownloads).toBe(1);
  expect(screen.getByText("v1.0.3").parentElement!.textContent).toBe("1 active downloadsv1.0.3");
  expect(screen.getByTestId("footer-downloads").className).toContain("text-brand-ink");

  // The panel's list draws the cards that fit its height; happy-dom lays nothing out.
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(500);
  fireEvent.click(button);
  fireEvent.click(screen.getByRole("tab", { name: /Downloads/ }));
  const card = screen.getByTestId("transfer-card");
  expect(card.textContent).toContain("a.mp4");
  expect(screen.getByTestId("transfer-detail").textContent).toBe("1.5 KB/s · 2m 5s left");

  act(() => useSessionStore.setState({ sessionToken: "" }));
  expect(currentDownloadManager()).toBeNull();
  expect(shell.listenerCount("download-progress")).toBe(0);
  expect(useTransferStatus.getState().activeDownloads).toBe(0);
  expect(screen.queryByRole("button", { name: "Transfers" })).toBeNull();
});

it("starts the upload manager with the main screen, counts running uploads and ends it on sign-out", async () => {
  const shell = installFakeShell({
    ...keyringHandlers().handlers,
    pause_upload: () => 1,
    start_upload_transfer: () => new Promise(() => {}),
  });
  installFakeFetch({});
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "log").mockImplementation(() => {});
  useSessionStore.setState({ sessionToken: "t" });
  render(<App />);

  const manager = currentUploadManager() as UploadManagerWorkings;
  expect(manager).not.toBeNull();
  await act(async () => {
    manager.addItems([
      {
        id: "1-0.5",
        fileName: "a.mov",
        filePath: "/a.mov",
        fileSize: 10,
        projectId: "p",
        folderId: null,
        status: "pending",
        progress: 0,
        chunksCompleted: 0,
        totalChunks: 1,
      },
    ]);
    await Promise.resolve();
  });
  expect(manager.store.getState().items["1-0.5"]!.status).toBe("uploading");
  expect(useTransferStatus.getState().activeUploads).toBe(1);
  expect(screen.getByTestId("footer-uploads").textContent).toBe("1 active uploads");
  expect(screen.getByTestId("footer-uploads").className).toContain("text-info");

  // Whether the open project has upload cards: followed at once in a short list, and in a task of
  // its own a moment later in a long one.
  act(() =>
    useLibrary.setState({ currentProject: { id: "p", name: "P", workspaceId: "w", archived: false, videoCount: 0 } }),
  );
  expect(useTransferStatus.getState().hasUploadCards).toBe(true);
  const elsewhere = Array.from({ length: LARGE_LIST }, (_, i) => ({
    id: `2-${i}`,
    fileName: `${i}.mov`,
    filePath: `/${i}.mov`,
    fileSize: 10,
    projectId: "q",
    folderId: null,
    status: "paused" as const,
    progress: 0,
    chunksCompleted: 0,
    totalChunks: 1,
  }));
  act(() => manager.addItems(elsewhere));
  act(() => manager.updateItem("1-0.5", { status: "failed" }));
  act(() => manager.dropItems(["1-0.5"]));
  expect(useTransferStatus.getState().hasUploadCards).toBe(true);
  await vi.waitFor(() => expect(useTransferStatus.getState().hasUploadCards).toBe(false));

  act(() => useSessionStore.setState({ sessionToken: "" }));
  expect(currentUploadManager()).toBeNull();
  expect(useTransferStatus.getState()).toMatchObject({ activeUploads: 0, hasUploadCards: false });
  useLibrary.setState({ currentProject: null });
  // the running upload was stopped in the core
  expect(shell.calls.filter((c) => c.cmd === "pause_upload")).toEqual([
    { cmd: "pause_upload", args: { transferId: "1-0.5" } },
  ]);
});
