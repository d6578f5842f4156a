import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { projectUploadCards } from "./UploadCards";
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
    // Each is named with the file, so that the rows' buttons differ for a screen reader.
    expect(screen.getAllByRole("button").map((b) => b.getAttribute("aria-label"))).toEqual(
      buttons.map((b) => `${b} clip.mov`),
    );
    fireEvent.click(screen.getByRole("button", { name: `${buttons[0]} clip.mov` }));
    const called = {
      Pause: actions.onPause,
      Resume: actions.onResume,
      Retry: actions.onRetry,
      Remove: actions.onRemove,
    }[buttons[0]];
    expect(called).toHaveBeenCalledWith(expect.objectContaining({ id: "u1" }));
  });
});

describe("the open project's upload cards", () => {
  it("are the first of its open uploads in list order, up to the limit, with how many there are", () => {
    const order = ["d", "c", "b", "a", "e"];
    const cards = new Set(["a", "d", "e"]);
    expect(projectUploadCards(order, cards, 10)).toEqual({ ids: ["d", "a", "e"], total: 3 });
    expect(projectUploadCards(order, cards, 2)).toEqual({ ids: ["d", "a"], total: 3 });
    expect(projectUploadCards(order, new Set(), 10)).toEqual({ ids: [], total: 0 });
  });
});
