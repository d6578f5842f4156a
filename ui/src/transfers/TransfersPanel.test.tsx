// The transfers panel over real transfer lists: opening and closing, both tabs with their cards,
// empty states, select-all box, bulk buttons and footer, the operations each control calls, and
// the lists at scale (a window of cards drawn, one card re-rendered per progress update).
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { createElement, memo } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useTransferStatus } from "./transferStatus";
import { mergeItem, type DownloadItem, type DownloadPatch } from "../engine/downloadItem";
import type { DownloadManager } from "../engine/downloadManager";
import { useDownloadManager } from "./downloads";
import { createTransferList, type TransferList } from "../engine/transferList";
import type { TransferItemCardProps } from "./TransferItemCard";
import { downloadOps, uploadOps, useTransferSelection } from "./transferOps";
import { TransfersButton } from "./TransfersButton";
import { closeTransfersPanel, useTransfersPanel } from "./panelState";
import { MiB, mergeUpload, type UploadItem, type UploadPatch } from "../engine/uploadItem";
import type { UploadManager } from "../engine/uploadManager";
import { useUploadManager } from "./uploadStore";

// Every render of a card that got past its memo, by label.
const cardRenders = vi.hoisted(() => new Map<string, number>());
vi.mock("./TransferItemCard", async (importOriginal) => {
  const real = await importOriginal<typeof import("./TransferItemCard")>();
  const Counted = memo(function Counted(props: TransferItemCardProps) {
    cardRenders.set(props.label, (cardRenders.get(props.label) ?? 0) + 1);
    return createElement(real.TransferItemCard, props);
  });
  return { ...real, TransferItemCard: Counted };
});

const LIST_HEIGHT = 500;

let downloads: TransferList<DownloadItem, DownloadPatch>;
let uploads: TransferList<UploadItem, UploadPatch>;

beforeEach(() => {
  // happy-dom lays nothing out: the list is 500 px high and scrolls freely.
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(LIST_HEIGHT);
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(700);
  const tops = new WeakMap<Element, number>();
  vi.spyOn(Element.prototype, "scrollTop", "get").mockImplementation(function (this: Element) {
    return tops.get(this) ?? 0;
  });
  vi.spyOn(Element.prototype, "scrollTop", "set").mockImplementation(function (this: Element, top: number) {
    tops.set(this, top);
  });
  downloads = createTransferList<DownloadItem, DownloadPatch>(
    (i) => i.videoId,
    mergeItem,
    () => {},
  );
  uploads = createTransferList<UploadItem, UploadPatch>(
    (i) => i.id,
    mergeUpload,
    () => {},
  );
  useDownloadManager.setState({ manager: { store: downloads.store } as unknown as DownloadManager });
  useUploadManager.setState({ manager: { store: uploads.store } as unknown as UploadManager });
  useTransferSelection.setState({ uploads: new Set(), downloads: new Set() });
  useTransfersPanel.setState({ open: false, tab: "uploads" });
  useTransferStatus.setState({ activeDownloads: 0, activeUploads: 0 });
  for (const op of Object.keys(downloadOps) as (keyof typeof downloadOps)[])
    vi.spyOn(downloadOps, op).mockImplementation(() => {});
  for (const op of Object.keys(uploadOps) as (keyof typeof uploadOps)[])
    vi.spyOn(uploadOps, op).mockImplementation(() => {});
  cardRenders.clear();
});

afterEach(() => {
  cleanup();
  useDownloadManager.setState({ manager: null });
  useUploadManager.setState({ manager: null });
});

const download = (n: number, status: DownloadItem["status"], extra: Partial<DownloadItem> = {}): DownloadItem => ({
  videoId: `v${n}`,
  filename: `clip${n}.mov`,
  relativePath: `Day 1/clip${n}.mov`,
  sizeBytes: String(2 * MiB),
  rootName: "Brand",
  localPath: `/videos/Brand/Day 1/clip${n}.mov`,
  overwrite: false,
  status,
  progress: 0,
  ...extra,
});

const upload = (n: number, status: UploadItem["status"], extra: Partial<UploadItem> = {}): UploadItem => ({
  id: `u${n}`,
  fileName: `take${n}.mp4`,
  filePath: `/footage/take${n}.mp4`,
  fileSize: 25 * MiB,
  projectId: "p1",
  folderId: null,
  status,
  progress: 0,
  chunksCompleted: 0,
  totalChunks: 3,
  ...extra,
});

function openPanel(tab?: "Uploads" | "Downloads") {
  render(<TransfersButton />);
  fireEvent.click(screen.getByRole("button", { name: "Transfers" }));
  if (tab) fireEvent.click(screen.getByRole("tab", { name: tab }));
  return screen.getByRole("dialog", { name: "Transfers" });
}

const labels = () => screen.queryAllByTestId("transfer-label").map((l) => l.textContent);
const bulkButtons = () =>
  bar()
    .queryAllByRole("button")
    .map((b) => b.textContent);
const cardOf = (label: string) => screen.getByTitle(label).closest<HTMLElement>("[data-testid=transfer-card]")!;
const bar = () => within(screen.getByTestId("transfer-bar"));
const closed = () => waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
const selectAll = () => bar().getByRole("checkbox");
const checked = () => selectAll().getAttribute("aria-checked");

describe("opening and closing", () => {
  it("opens from the header on the uploads tab, keeps the tab chosen, and closes by backdrop, button and Escape", async () => {
    const dialog = openPanel();
    expect(screen.getByRole("tab", { name: "Uploads" }).getAttribute("aria-selected")).toBe("true");
    expect(dialog.textContent).toContain("No uploads");
    expect(dialog.textContent).toContain("Upload files from project view");

    fireEvent.click(screen.getByRole("tab", { name: "Downloads" }));
    expect(screen.getByRole("tab", { name: "Downloads" }).getAttribute("aria-selected")).toBe("true");
    expect(dialog.textContent).toContain("No downloads");
    expect(dialog.textContent).toContain("Download files or projects");
    expect(screen.getByTestId("transfer-footer").textContent).toBe("0 completed / 0 total");

    fireEvent.mouseDown(screen.getByTestId("transfers-backdrop"));
    await closed();
    fireEvent.click(screen.getByRole("button", { name: "Transfers" }));
    expect(screen.getByRole("tab", { name: "Downloads" }).getAttribute("aria-selected")).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await closed();
    fireEvent.click(screen.getByRole("button", { name: "Transfers" }));
    fireEvent.keyDown(document, { key: "Escape" });
    await closed();
  });

  it("keeps keyboard focus inside the open panel", () => {
    const dialog = openPanel();
    const controls = [...dialog.querySelectorAll("button")];
    const first = controls[0]!;
    const last = controls.at(-1)!;
    last.focus();
    fireEvent.keyDown(document, { key: "Tab" });
    expect(document.activeElement).toBe(first);
    fireEvent.keyDown(document, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(last);
    screen.getByRole("button", { name: "Transfers" }).focus();
    fireEvent.keyDown(document, { key: "Tab" });
    expect(document.activeElement).toBe(first);
  });

  it("marks the header button and each tab while its kind transfers something", () => {
    render(<TransfersButton />);
    const button = screen.getByRole("button", { name: "Transfers" });
    expect(button.dataset.active).toBe("false");
    act(() => useTransferStatus.setState({ activeUploads: 1 }));
    expect(button.dataset.active).toBe("true");
    expect(button.className).toContain("border-brand");
    expect(button.querySelector("svg")!.getAttribute("class")).toContain("animate-[spin_3s_linear_infinite]");

    act(() => downloads.addItems([download(1, "downloading")]));
    fireEvent.click(button);
    const dot = (tab: string) => within(screen.getByRole("tab", { name: tab })).queryByTestId("tab-active-dot");
    expect(dot("Downloads")).not.toBeNull();
    expect(dot("Uploads")).toBeNull();
    act(() => {
      downloads.updateItem("v1", { status: "paused" });
      uploads.addItems([upload(1, "uploading")]);
    });
    expect(dot("Downloads")).toBeNull();
    expect(dot("Uploads")).not.toBeNull();
  });
});

describe("the downloads tab", () => {
  beforeEach(() => {
    downloads.addItems([
      download(1, "downloading", { progress: 40, speed: 1536, eta: 125 }),
      download(2, "pending"),
      download(3, "paused", { progress: 10 }),
      download(4, "failed", { error: "Download failed with status 404" }),
      download(5, "completed", { progress: 100 }),
      download(6, "downloading", { phase: "verifying", error: "Verifying..." }),
    ]);
  });

  it("shows the cards in list order with the buttons each state allows", () => {
    openPanel("Downloads");
    expect(labels()).toEqual(["clip1.mov", "clip2.mov", "clip3.mov", "clip4.mov", "clip5.mov", "clip6.mov"]);
    const buttons = (label: string) =>
      within(cardOf(label))
        .queryAllByRole("button")
        .map((b) => b.getAttribute("aria-label"));
    expect(buttons("clip1.mov")).toEqual(["Open folder", "Pause", "Remove"]);
    expect(buttons("clip2.mov")).toEqual(["Open folder", "Start", "Remove"]);
    expect(buttons("clip4.mov")).toEqual(["Open folder", "Retry", "Remove"]);
    expect(buttons("clip5.mov")).toEqual(["Open folder", "Verify download", "Remove"]);
    expect(buttons("clip6.mov")).toEqual(["Open folder", "Remove"]);
    expect(cardOf("clip1.mov").textContent).toContain("1.5 KB/s · 2m 5s left");
    expect(screen.getByTestId("transfer-footer").textContent).toBe("1 completed / 6 total");
  });

  it("says on a finished card what the last Verify found of its file", () => {
    downloads.addItems([
      download(7, "completed", { progress: 100, check: "verified" }),
      download(8, "completed", { progress: 100, check: "changed" }),
    ]);
    openPanel("Downloads");
    const line = (label: string) => within(cardOf(label)).getByTestId("transfer-status").textContent;
    expect(line("clip7.mov")).toBe("Done · Verified");
    expect(line("clip8.mov")).toBe("Done · Changed on disk since download");
    expect(line("clip5.mov")).toBe("Done");
  });

  it("calls each card operation with the item's video id", () => {
    openPanel("Downloads");
    const press = (label: string, name: string) => fireEvent.click(within(cardOf(label)).getByRole("button", { name }));
    press("clip1.mov", "Pause");
    expect(downloadOps.pause).toHaveBeenCalledWith("v1");
    press("clip2.mov", "Start");
    press("clip4.mov", "Retry");
    expect(vi.mocked(downloadOps.toggle).mock.calls).toEqual([["v2"], ["v4"]]);
    press("clip5.mov", "Verify download");
    expect(downloadOps.verify).toHaveBeenCalledWith("v5");
    press("clip5.mov", "Open folder");
    expect(downloadOps.openFolder).toHaveBeenCalledWith("v5");
    press("clip3.mov", "Remove");
    expect(downloadOps.remove).toHaveBeenCalledWith("v3");
  });

  it("offers the whole list's buttons without a selection, the selection's with one", () => {
    openPanel("Downloads");
    expect(screen.getByTestId("transfer-bar").textContent).toContain("6 downloads");
    expect(bulkButtons()).toEqual(["Pause All", "Resume All", "Verify All", "Clear Completed", "Clear All"]);
    const clearAll = bar().getByRole("button", { name: "Clear All" });
    expect(clearAll.className).toContain("text-destructive");
    expect(bar().getByRole("button", { name: "Clear Completed" }).className).not.toContain("text-destructive");
    for (const [name, op] of [
      ["Pause All", downloadOps.pauseAll],
      ["Resume All", downloadOps.resumeAll],
      ["Verify All", downloadOps.verifyAll],
      ["Clear Completed", downloadOps.clearCompleted],
      ["Clear All", downloadOps.clearAll],
    ] as const) {
      fireEvent.click(bar().getByRole("button", { name }));
      expect(op).toHaveBeenCalledTimes(1);
    }

    // A finished item alone selected: nothing to pause or resume.
    fireEvent.click(within(cardOf("clip5.mov")).getByRole("checkbox"));
    expect(screen.getByTestId("transfer-bar").textContent).toContain("1 Selected");
    expect(bulkButtons()).toEqual(["Clear"]);
    expect(cardOf("clip5.mov").dataset.selected).toBe("true");

    fireEvent.click(within(cardOf("clip1.mov")).getByRole("checkbox"));
    fireEvent.click(within(cardOf("clip2.mov")).getByRole("checkbox"));
    expect(bulkButtons()).toEqual(["Pause", "Resume", "Clear"]);
    fireEvent.click(bar().getByRole("button", { name: "Pause" }));
    fireEvent.click(bar().getByRole("button", { name: "Resume" }));
    fireEvent.click(bar().getByRole("button", { name: "Clear" }));
    expect(downloadOps.pauseSelected).toHaveBeenCalledTimes(1);
    expect(downloadOps.resumeSelected).toHaveBeenCalledTimes(1);
    expect(downloadOps.clearSelected).toHaveBeenCalledTimes(1);
  });

  it("follows the statuses of the selected items as they change", () => {
    openPanel("Downloads");
    fireEvent.click(within(cardOf("clip1.mov")).getByRole("checkbox"));
    expect(bulkButtons()).toEqual(["Pause", "Clear"]);
    act(() => downloads.updateItem("v1", { status: "paused" }));
    expect(bulkButtons()).toEqual(["Resume", "Clear"]);
  });

  it("shows a mixed select-all box while some are selected, checks it when all are, and a click toggles all", () => {
    openPanel("Downloads");
    expect(checked()).toBe("false");
    fireEvent.click(within(cardOf("clip3.mov")).getByRole("checkbox"));
    expect(checked()).toBe("mixed");

    fireEvent.click(selectAll());
    expect(useTransferSelection.getState().downloads).toEqual(new Set(["v1", "v2", "v3", "v4", "v5", "v6"]));
    expect(checked()).toBe("true");
    expect(screen.getByTestId("transfer-bar").textContent).toContain("6 Selected");

    fireEvent.click(selectAll());
    expect(useTransferSelection.getState().downloads.size).toBe(0);
    expect(bulkButtons()).toContain("Clear All");
  });
});

describe("the uploads tab", () => {
  beforeEach(() => {
    uploads.addItems([
      upload(1, "uploading", { progress: 40, uploadedBytes: 10 * MiB, speed: 2 * MiB, eta: 8 }),
      upload(2, "pending"),
      upload(3, "paused", { progress: 20, uploadedBytes: 5 * MiB }),
      upload(4, "failed", { error: "Storage limit reached" }),
      upload(5, "processing", { progress: 100 }),
      upload(6, "completed", { progress: 100 }),
    ]);
  });

  it("shows the cards with their size lines and buttons, and counts processing as completed", () => {
    openPanel();
    expect(labels()).toEqual(["take1.mp4", "take2.mp4", "take3.mp4", "take4.mp4", "take5.mp4", "take6.mp4"]);
    const subs = screen.getAllByTestId("transfer-sub").map((s) => s.textContent);
    expect(subs).toEqual(["10 MB / 25 MB", "25 MB", "5 MB / 25 MB", "25 MB", "25 MB", "25 MB"]);
    expect(cardOf("take1.mp4").textContent).toContain("2 MB/s · 8s left");
    expect(screen.getByTestId("transfer-footer").textContent).toBe("2 completed / 6 total");

    const press = (label: string, name: string) => fireEvent.click(within(cardOf(label)).getByRole("button", { name }));
    press("take1.mp4", "Pause");
    press("take2.mp4", "Start");
    press("take4.mp4", "Retry");
    press("take5.mp4", "Remove");
    expect(uploadOps.pause).toHaveBeenCalledWith("u1");
    expect(uploadOps.resume).toHaveBeenCalledWith("u2");
    expect(uploadOps.retry).toHaveBeenCalledWith("u4");
    expect(uploadOps.remove).toHaveBeenCalledWith("u5");
  });

  it("offers bulk buttons only for a selection, and a select-all box without a mixed state", () => {
    openPanel();
    expect(bulkButtons()).toEqual([]);
    expect(screen.getByTestId("transfer-bar").textContent).toContain("6 uploads");
    fireEvent.click(within(cardOf("take1.mp4")).getByRole("checkbox"));
    fireEvent.click(within(cardOf("take4.mp4")).getByRole("checkbox"));
    expect(checked()).toBe("false");
    expect(bulkButtons()).toEqual(["Pause", "Resume", "Clear"]);
    expect(bar().getByRole("button", { name: "Clear" }).className).toContain("text-destructive");
    fireEvent.click(bar().getByRole("button", { name: "Pause" }));
    fireEvent.click(bar().getByRole("button", { name: "Resume" }));
    fireEvent.click(bar().getByRole("button", { name: "Clear" }));
    expect(uploadOps.pauseSelected).toHaveBeenCalledTimes(1);
    expect(uploadOps.resumeSelected).toHaveBeenCalledTimes(1);
    expect(uploadOps.clearSelected).toHaveBeenCalledTimes(1);
    expect(useTransferSelection.getState().downloads.size).toBe(0);
  });

  it('offers "Upload all pending" while an upload waits', () => {
    openPanel();
    fireEvent.click(screen.getByRole("button", { name: "Upload all pending" }));
    expect(uploadOps.uploadAllPending).toHaveBeenCalledTimes(1);
    act(() => uploads.updateItem("u2", { status: "uploading" }));
    expect(screen.queryByRole("button", { name: "Upload all pending" })).toBeNull();
    fireEvent.click(screen.getByRole("tab", { name: "Downloads" }));
    act(() => uploads.updateItem("u2", { status: "pending" }));
    expect(screen.queryByRole("button", { name: "Upload all pending" })).toBeNull();
  });
});

describe("ten thousand transfers", () => {
  const many = 10_000;
  beforeEach(() => {
    downloads.addItems(
      Array.from({ length: many }, (_, i) => download(i, i % 3 === 0 ? "downloading" : "pending", { progress: 1 })),
    );
  });

  function scrollList(top: number) {
    const list = screen.getByTestId("transfer-list");
    act(() => {
      list.scrollTop = top;
      fireEvent.scroll(list);
    });
  }

  it("draws only the cards in view, and the last ones once scrolled to the end", () => {
    openPanel("Downloads");
    const drawn = labels();
    // 500 px of 94 px rows, and a few either side.
    expect(drawn.length).toBeGreaterThanOrEqual(6);
    expect(drawn.length).toBeLessThanOrEqual(20);
    expect(drawn[0]).toBe("clip0.mov");
    expect(screen.getByTestId("transfer-bar").textContent).toContain(`${many} downloads`);

    const height = parseFloat((screen.getByTestId("transfer-list").firstElementChild as HTMLElement).style.height);
    scrollList(height - LIST_HEIGHT);
    expect(labels()).toContain(`clip${many - 1}.mov`);
    expect(labels()).not.toContain("clip0.mov");
    expect(labels().length).toBeLessThanOrEqual(20);
  });

  it("re-renders one card for one item's progress, none for an item out of view", () => {
    openPanel("Downloads");
    cardRenders.clear();
    act(() => downloads.updateItem("v3", { progress: 55, speed: 4096, eta: 10 }));
    expect([...cardRenders]).toEqual([["clip3.mov", 1]]);
    expect(cardOf("clip3.mov").textContent).toContain("55%");

    cardRenders.clear();
    act(() => downloads.updateItem("v9000", { progress: 70 }));
    expect(cardRenders.size).toBe(0);
  });

  it("selects all ten thousand with one click and reads the bar from the counts", () => {
    openPanel("Downloads");
    fireEvent.click(selectAll());
    expect(screen.getByTestId("transfer-bar").textContent).toContain(`${many} Selected`);
    expect(bulkButtons()).toEqual(["Pause", "Resume", "Clear"]);
    act(() => closeTransfersPanel());
  });
});
