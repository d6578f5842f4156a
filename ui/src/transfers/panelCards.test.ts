import { describe, expect, it } from "vitest";
import type { DownloadItem } from "../engine/downloadItem";
import { downloadCardView, uploadCardView } from "./panelCards";
import { MiB, type UploadItem } from "../engine/uploadItem";

const download: DownloadItem = {
  videoId: "v1",
  filename: "clip (1).mov",
  relativePath: "Footage/Day 1/clip (1).mov",
  sizeBytes: "1572864",
  rootName: "Brand",
  localPath: "/home/u/Videos/Brand/Footage/Day 1/clip (1).mov",
  overwrite: false,
  status: "pending",
  progress: 0,
};

const upload: UploadItem = {
  id: "u1",
  fileName: "interview.mov",
  filePath: "/home/u/interview.mov",
  fileSize: 25 * MiB,
  projectId: "p1",
  folderId: null,
  status: "pending",
  progress: 0,
  chunksCompleted: 0,
  totalChunks: 3,
};

const sorted = (s: ReadonlySet<string>) => [...s].sort();

describe("a download's card", () => {
  it("shows the last segment of the path and the size", () => {
    const view = downloadCardView(download);
    expect(view.label).toBe("clip (1).mov");
    expect(view.sub).toBe("1.5 MB");
    expect(downloadCardView({ ...download, relativePath: "top.mov", sizeBytes: "0" })).toMatchObject({
      label: "top.mov",
      sub: "0 B",
    });
  });

  it.each([
    ["pending", {}, ["openFolder", "play", "remove"]],
    ["paused", {}, ["openFolder", "play", "remove"]],
    ["failed", {}, ["openFolder", "remove", "retry"]],
    ["downloading", {}, ["openFolder", "pause", "remove"]],
    [
      "downloading",
      { phase: "retrying", error: "Server busy, retrying in 4s (attempt 2/10)" },
      ["openFolder", "pause", "remove"],
    ],
    // A verification cannot be paused.
    ["downloading", { phase: "verifying", error: "Verifying..." }, ["openFolder", "remove"]],
    ["completed", {}, ["openFolder", "remove", "verify"]],
    ["completed", { localPath: "" }, ["remove", "verify"]],
  ] as const)("%s %o offers %o", (status, extra, buttons) => {
    expect(sorted(downloadCardView({ ...download, ...extra, status }).buttons)).toEqual(buttons);
  });
});

describe("an upload's card", () => {
  it.each([
    ["pending", {}, "25 MB", ["play", "remove"]],
    ["uploading", {}, "0 / 25 MB", ["pause", "remove"]],
    ["uploading", { progress: 40, uploadedBytes: 10 * MiB }, "10 MB / 25 MB", ["pause", "remove"]],
    // A restored item knows only its confirmed chunks: two 10 MiB chunks.
    ["paused", { progress: 80, completedChunks: [0, 1] as number[] }, "20 MB / 25 MB", ["play", "remove"]],
    ["paused", {}, "25 MB", ["play", "remove"]],
    ["failed", { progress: 30, uploadedBytes: 5 * MiB }, "25 MB", ["remove", "retry"]],
    ["processing", { progress: 100 }, "25 MB", ["remove"]],
    ["completed", { progress: 100 }, "25 MB", ["remove"]],
  ] as const)("%s %o: %s, offers %o", (status, extra, sub, buttons) => {
    const view = uploadCardView({ ...upload, ...extra, status });
    expect(view.label).toBe("interview.mov");
    expect(view.sub).toBe(sub);
    expect(sorted(view.buttons)).toEqual(buttons);
  });
});
