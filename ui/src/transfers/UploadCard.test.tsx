import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { UploadCard } from "./UploadCard";
import { MiB, type UploadItem } from "../engine/uploadItem";

const base: UploadItem = {
  id: "u1",
  fileName: "clip.mov",
  filePath: "/clip.mov",
  fileSize: 25 * MiB,
  projectId: "p1",
  folderId: null,
  status: "pending",
  progress: 0,
  chunksCompleted: 0,
  totalChunks: 3,
};

function show(extra: Partial<UploadItem>) {
  const actions = { onPause: vi.fn(), onResume: vi.fn(), onRetry: vi.fn() };
  render(<UploadCard item={{ ...base, ...extra }} aspectRatio="wide" showCardInfo {...actions} />);
  return actions;
}

afterEach(cleanup);

describe("UploadCard", () => {
  it.each([
    [{ status: "pending" }, "Queued", "25 MB · Queued", null],
    [{ status: "uploading" }, "Starting...", "0 B / 25 MB · Uploading", 0],
    [
      { status: "uploading", speed: 1536, eta: 125, progress: 40, uploadedBytes: 10 * MiB },
      "1.5 KB/s2m 5s left",
      "10 MB / 25 MB · Uploading",
      40,
    ],
    [{ status: "uploading", completedChunks: [0], chunksCompleted: 1 }, "Starting...", "10 MB / 25 MB · Uploading", 33],
    [{ status: "paused", chunksCompleted: 2, progress: 0 }, "Paused (2/3)", "25 MB · Paused", 67],
    [{ status: "processing" }, "Processing", "25 MB · Processing", null],
    [{ status: "failed", error: "Storage limit reached" }, "Storage limit reached", "25 MB · Failed", null],
    [{ status: "failed" }, "Error", "25 MB · Failed", null],
  ] as const)("%o", (extra, tile, info, bar) => {
    show(extra as Partial<UploadItem>);
    expect(screen.getByTestId("upload-tile").textContent).toBe(tile);
    expect(screen.getByTestId("upload-info").textContent).toBe(info);
    const progress = screen.queryByRole("progressbar");
    expect(progress?.getAttribute("aria-valuenow") ?? null).toBe(bar === null ? null : String(bar));
  });

  it("offers the one action that fits the state", () => {
    const uploading = show({ status: "uploading" });
    fireEvent.click(screen.getByRole("button", { name: "Pause upload" }));
    expect(uploading.onPause).toHaveBeenCalledTimes(1);
    cleanup();
    const paused = show({ status: "paused" });
    fireEvent.click(screen.getByRole("button", { name: "Resume upload" }));
    expect(paused.onResume).toHaveBeenCalledTimes(1);
    cleanup();
    const failed = show({ status: "failed" });
    fireEvent.click(screen.getByRole("button", { name: "Retry upload" }));
    expect(failed.onRetry).toHaveBeenCalledTimes(1);
    cleanup();
    show({ status: "processing" });
    expect(screen.queryAllByRole("button")).toEqual([]);
  });
});
