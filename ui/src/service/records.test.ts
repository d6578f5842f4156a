import { describe, expect, it } from "vitest";
import {
  toFolder,
  toNumber,
  toProject,
  toVideo,
  toVideoStats,
  toWorkspace,
  videoDisplayName,
  workspaceLabel,
} from "./records";

describe("numbers", () => {
  it.each([
    [1048576, 1048576],
    ["1048576", 1048576],
    ["  12.5 ", 12.5],
    ["", undefined],
    ["abc", undefined],
    [null, undefined],
    [Number.NaN, undefined],
    [true, undefined],
  ])("%j → %j", (raw, expected) => {
    expect(toNumber(raw)).toBe(expected);
  });
});

describe("records", () => {
  it("reads a video with string numbers, defaults and the name fall-backs", () => {
    const v = toVideo({
      id: 7,
      size: "1048576",
      duration: "65",
      status: "READY",
      extra: 1,
      thumbnailSpriteData: { spriteCount: "12" },
    });
    expect(v).toEqual({
      id: "7",
      status: "READY",
      size: 1048576,
      duration: 65,
      folderId: null,
      thumbnailSpriteData: {
        spriteCount: 12,
        intervalSeconds: 2,
        thumbnailWidth: 160,
        thumbnailHeight: 90,
        gridColumns: 10,
      },
    });
    expect(videoDisplayName(v)).toBe("7");
    expect(videoDisplayName(toVideo({ id: "x", name: "b.mov" }))).toBe("b.mov");
    expect(videoDisplayName(toVideo({ id: "x", name: "b.mov", filename: "a.mov" }))).toBe("a.mov");
  });

  it("sums sizes that arrive as text as numbers", () => {
    const total = [toVideo({ id: "a", size: "1048576" }), toVideo({ id: "b", size: 1024 })].reduce(
      (s, v) => s + (v.size ?? 0),
      0,
    );
    expect(total).toBe(1049600);
  });

  it("treats a folder without children and one with an empty array as leaves, and reads nested trees", () => {
    expect(toFolder({ id: "a", name: "A" }).children).toEqual([]);
    expect(toFolder({ id: "a", name: "A", children: [] }).children).toEqual([]);
    const tree = toFolder({ id: "a", name: "A", videoCount: "3", totalSize: "10", children: [{ id: "b", name: "B" }] });
    expect(tree).toEqual({
      id: "a",
      name: "A",
      videoCount: 3,
      totalSize: 10,
      children: [{ id: "b", name: "B", children: [], videoCount: 0, totalSize: 0 }],
    });
  });

  it("reads a project's count, archived flag and optional fields", () => {
    expect(
      toProject({
        id: "p",
        name: "P",
        workspaceId: "w",
        _count: { videos: "4" },
        archived: true,
        updatedAt: "2024-01-01",
      }),
    ).toEqual({
      id: "p",
      name: "P",
      workspaceId: "w",
      archived: true,
      videoCount: 4,
      updatedAt: "2024-01-01",
    });
    expect(toProject({ id: "p", name: "P", archived: "true" })).toMatchObject({ archived: false, videoCount: 0 });
  });

  it("prefers a workspace's display name and reads statistics", () => {
    expect(workspaceLabel(toWorkspace({ id: "w", name: "acme", displayName: "Acme Inc" }))).toBe("Acme Inc");
    expect(workspaceLabel(toWorkspace({ id: "w", name: "acme", displayName: "" }))).toBe("acme");
    expect(toVideoStats({ count: "3", totalSize: "2048" })).toEqual({ count: 3, totalSize: 2048 });
    expect(toVideoStats(null)).toEqual({ count: 0, totalSize: 0 });
  });
});
