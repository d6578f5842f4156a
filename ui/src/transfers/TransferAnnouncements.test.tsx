import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LiveRegion } from "../components/LiveRegion";
import { resetAnnouncementsForTest } from "../components/announcer";
import type { DownloadManager } from "../engine/downloadManager";
import { createTransferList } from "../engine/transferList";
import type { UploadManager } from "../engine/uploadManager";
import { useDownloadManager } from "./downloads";
import { GATHER_MS, TransferAnnouncements } from "./TransferAnnouncements";
import { useUploadManager } from "./uploadStore";

interface Item {
  key: string;
  status: string;
  progress: number;
  relativePath?: string;
  fileName?: string;
}

const list = () =>
  createTransferList<Item, Partial<Item>>(
    (i) => i.key,
    (i, patch) => ({ ...i, ...patch }),
    () => {},
  );

let downloads: ReturnType<typeof list>;
let uploads: ReturnType<typeof list>;

beforeEach(() => {
  vi.useFakeTimers();
  resetAnnouncementsForTest();
  downloads = list();
  uploads = list();
});
afterEach(() => {
  cleanup();
  useDownloadManager.setState({ manager: null });
  useUploadManager.setState({ manager: null });
  vi.useRealTimers();
});

function start() {
  useDownloadManager.setState({ manager: { store: downloads.store } as unknown as DownloadManager });
  useUploadManager.setState({ manager: { store: uploads.store } as unknown as UploadManager });
  render(
    <>
      <LiveRegion />
      <TransferAnnouncements />
    </>,
  );
}

const said = () => Array.from(screen.getByTestId("live-region").children, (p) => p.textContent);
const settle = () => act(() => vi.advanceTimersByTime(GATHER_MS));

describe("announcing finished transfers", () => {
  it("says a download and an upload done once each, and nothing for progress, restored items or failures", () => {
    // Restored with the list: already done, never said.
    downloads.addItems([{ key: "old", status: "completed", progress: 100, relativePath: "P/old.mov" }]);
    start();
    act(() => {
      downloads.addItems([{ key: "v1", status: "downloading", progress: 0, relativePath: "P/Day 1/clip.mov" }]);
      uploads.addItems([{ key: "u1", status: "uploading", progress: 0, fileName: "take.mov" }]);
    });
    act(() => {
      for (let p = 10; p < 100; p += 10) downloads.updateItem("v1", { progress: p });
      downloads.updateItem("v1", { status: "completed", progress: 100 });
    });
    settle();
    expect(said()).toEqual(["Download complete: clip.mov"]);

    act(() => uploads.updateItem("u1", { status: "processing" }));
    settle();
    act(() => uploads.updateItem("u1", { status: "completed" })); // processing → done: said already
    act(() => downloads.updateItem("v1", { status: "completed", progress: 100 }));
    act(() => {
      downloads.addItems([{ key: "v2", status: "downloading", progress: 0, relativePath: "P/bad.mov" }]);
    });
    act(() => downloads.updateItem("v2", { status: "failed" })); // its error notification says it
    settle();
    expect(said()).toEqual(["Download complete: clip.mov", "Upload complete: take.mov"]);
  });

  it("says transfers that finish together in one line", () => {
    start();
    act(() => {
      downloads.addItems(
        ["a", "b", "c"].map((k) => ({ key: k, status: "downloading", progress: 0, relativePath: `P/${k}.mov` })),
      );
      uploads.addItems([{ key: "u", status: "uploading", progress: 0, fileName: "u.mov" }]);
    });
    act(() => {
      for (const k of ["a", "b"]) downloads.updateItem(k, { status: "completed" });
      uploads.updateItem("u", { status: "processing" });
    });
    act(() => vi.advanceTimersByTime(GATHER_MS - 1));
    expect(said()).toEqual([]);
    settle();
    expect(said()).toEqual(["2 downloads and 1 upload complete"]);
    act(() => downloads.updateItem("c", { status: "completed" }));
    settle();
    expect(said()).toEqual(["2 downloads and 1 upload complete", "Download complete: c.mov"]);
  });
});
