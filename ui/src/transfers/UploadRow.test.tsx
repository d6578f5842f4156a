import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { projectUploads } from "./UploadCards";
import type { UploadItem } from "../engine/uploadItem";
import { UploadRow } from "./UploadRow";

const base: UploadItem = {
  id: "u1",
  fileName: "clip.mov",
  filePath: "/clip.mov",
  fileSize: 2048,
  projectId: "p1",
  folderId: null,
  status: "pending",
  progress: 0,
  chunksCompleted: 0,
  totalChunks: 4,
};

afterEach(cleanup);

describe("UploadRow", () => {
  it.each([
    [{ status: "uploading", progress: 42.4 }, "42%", ["Pause", "Remove"]],
    [{ status: "paused", chunksCompleted: 1 }, "Paused 25%", ["Resume", "Remove"]],
    [{ status: "processing" }, "Processing", ["Remove"]],
    [{ status: "failed", error: "x" }, "Failed", ["Retry", "Remove"]],
    [{ status: "pending" }, "Queued", ["Remove"]],
  ] as const)("%o", (extra, text, buttons) => {
    const actions = { onPause: vi.fn(), onResume: vi.fn(), onRetry: vi.fn(), onRemove: vi.fn() };
    render(<UploadRow item={{ ...base, ...(extra as Partial<UploadItem>) }} {...actions} />);
    expect(screen.getByTestId("upload-row-text").textContent).toBe(text);
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(buttons);
    fireEvent.click(screen.getByRole("button", { name: buttons[0] }));
    const called = {
      Pause: actions.onPause,
      Resume: actions.onResume,
      Retry: actions.onRetry,
      Remove: actions.onRemove,
    }[buttons[0]];
    expect(called).toHaveBeenCalledWith(expect.objectContaining({ id: "u1" }));
  });
});

describe("projectUploads", () => {
  it("keeps the open project's uploads that are not completed, in list order, whatever their folder", () => {
    const items = {
      a: { ...base, id: "a", folderId: "f1" },
      b: { ...base, id: "b", projectId: "p2" },
      c: { ...base, id: "c", status: "completed" as const },
      d: { ...base, id: "d", status: "processing" as const },
    };
    const state = { items, order: ["d", "c", "b", "a"], running: new Set<string>() };
    expect(projectUploads(state, "p1").map((i) => i.id)).toEqual(["d", "a"]);
    expect(projectUploads(state, null)).toEqual([]);
  });
});
