import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setLibrary, initialLibraryState } from "../library/libraryStore";
import type { Project } from "../service/records";
import { createTransferList } from "../engine/transferList";
import { useTransfersPanel } from "./panelState";
import { FOLLOW_MS } from "../engine/transferList";
import { MAX_UPLOAD_CARDS, UploadCards } from "./UploadCards";
import { mergeUpload, type UploadItem, type UploadPatch } from "../engine/uploadItem";
import { openUploadProject, type UploadManager } from "../engine/uploadManager";
import { useUploadManager } from "./uploadStore";

const project: Project = { id: "p1", name: "P", workspaceId: "w", archived: false, videoCount: 0 };

const upload = (i: number, extra: Partial<UploadItem> = {}): UploadItem => ({
  id: `u${i}`,
  fileName: `clip${i}.mov`,
  filePath: `/card/clip${i}.mov`,
  fileSize: 2048,
  projectId: "p1",
  folderId: null,
  status: "pending",
  progress: 0,
  chunksCompleted: 0,
  totalChunks: 1,
  ...extra,
});

function showList(items: UploadItem[]) {
  const list = createTransferList<UploadItem, UploadPatch>(
    (i) => i.id,
    mergeUpload,
    () => {},
    openUploadProject,
  );
  list.addItems(items);
  const manager = { store: list.store, openUploadsOf: (id: string) => list.keysWith(id) ?? new Set() };
  useUploadManager.setState({ manager: manager as unknown as UploadManager });
  render(<UploadCards />);
  return list;
}

afterEach(() => {
  vi.useRealTimers();
  cleanup();
  useUploadManager.setState({ manager: null });
  setLibrary({ ...initialLibraryState });
  useTransfersPanel.setState({ open: false, tab: "uploads" });
});

describe("upload cards of a very large upload", () => {
  it("shows the first cards in list order and counts the rest, which the panel lists", () => {
    vi.useFakeTimers();
    setLibrary({ currentProject: project, view: "project-detail" });
    const items = Array.from({ length: 100_000 }, (_, i) =>
      upload(i, i === 1 ? { status: "completed" } : i === 2 ? { projectId: "other" } : {}),
    );
    const list = showList(items);
    const cards = screen.getAllByTestId("upload-card");
    expect(cards).toHaveLength(MAX_UPLOAD_CARDS);
    expect(screen.getByTestId("upload-more").textContent).toBe(
      `99,950 more uploads queued (99,998 in all)Show all in Transfers`,
    );
    fireEvent.click(screen.getByRole("button", { name: "Show all in Transfers" }));
    expect(useTransfersPanel.getState()).toEqual({ open: true, tab: "uploads" });
    // as uploads finish, the next ones take their places; in a list this long, a few times a second
    act(() => list.updateItem("u0", { status: "completed" }));
    act(() => list.updateItem("u3", { status: "completed" }));
    act(() => vi.advanceTimersByTime(FOLLOW_MS - 10));
    expect(screen.getByTestId("upload-more").textContent).toContain("(99,998 in all)");
    act(() => vi.advanceTimersByTime(10));
    expect(screen.getAllByTestId("upload-card")).toHaveLength(MAX_UPLOAD_CARDS);
    expect(screen.getByTestId("upload-more").textContent).toContain("(99,996 in all)");
  });

  it("no count line while every card fits; a short list is followed at once; the list view shows rows", () => {
    setLibrary({ currentProject: project, view: "project-detail", viewMode: "list" });
    const list = showList([upload(1), upload(2)]);
    act(() => list.addItems([upload(3)]));
    act(() => list.addItems([upload(4)]));
    expect(screen.getAllByTestId("upload-row")).toHaveLength(4);
    expect(screen.queryByTestId("upload-more")).toBeNull();
  });
});
