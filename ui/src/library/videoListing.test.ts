import { describe, expect, it } from "vitest";
import { toVideo } from "../service/records";
import {
  assetCountText,
  cardBadges,
  fileKind,
  formatRelativeTime,
  formatVideoLength,
  gridColumns,
  listVideos,
  scrubFrame,
  selectAllState,
  videoStatusStyle,
} from "./videoListing";

const v = (id: string, raw: Record<string, unknown> = {}) => toVideo({ id, status: "ready", ...raw });

describe("listVideos", () => {
  const videos = [
    v("1", { filename: "Beach.mov", status: "READY" }),
    v("2", { name: "alpha.mp4", status: "processing" }),
    v("3", { filename: "Zoo cut.mp4", status: "TRANSCODING" }),
    v("4", { status: "failed" }),
  ];
  const ids = (list: { id: string }[]) => list.map((x) => x.id);

  it.each([
    ["", "all", "newest", ["1", "2", "3", "4"]],
    ["", "all", "oldest", ["4", "3", "2", "1"]],
    ["", "all", "name", ["4", "2", "1", "3"]],
    ["", "ready", "newest", ["1"]],
    ["", "processing", "newest", ["2", "3"]],
    ["ZOO", "all", "newest", ["3"]],
    ["p4", "all", "newest", ["2", "3"]],
    [".mp4", "all", "newest", ["2", "3"]],
  ])("search %j, filter %s, sort %s", (search, filter, sort, expected) => {
    expect(ids(listVideos(videos, search, filter, sort))).toEqual(expected);
  });

  it("'oldest' reverses only the loaded pages: a new page comes first", () => {
    const pages = Array.from({ length: 300 }, (_, i) => v(`p${i}`));
    const shown = listVideos(pages, "", "all", "oldest");
    expect(shown[0]!.id).toBe("p299");
    expect(shown.at(-1)!.id).toBe("p0");
    const more = [...pages, ...Array.from({ length: 100 }, (_, i) => v(`q${i}`))];
    expect(listVideos(more, "", "all", "oldest")[0]!.id).toBe("q99");
    expect(pages[0]!.id).toBe("p0"); // the loaded list itself is untouched
  });
});

describe("videoStatusStyle", () => {
  it.each([
    ["uploading", "Uploading", "blue"],
    ["PROCESSING", "Processing", "amber"],
    ["TRANSCODING", "Processing", "amber"],
    ["ready", "Ready", "green"],
    ["Failed", "Failed", "red"],
    ["completed", "COMPLETED", "muted"],
  ])("%s → %s, %s", (status, label, colour) => {
    expect(videoStatusStyle(status)).toEqual({ label, colour });
  });
});

describe("fileKind", () => {
  it.each([
    ["a.JPG", "image"],
    ["clip.final.MOV", "video"],
    ["a.r3d", "video"],
    ["song.opus", "audio"],
    ["brief.docx", "document"],
    ["x.tar.gz", "archive"],
    ["main.rs", "code"],
    ["README", "other"],
    ["weird.xyz", "other"],
  ])("%s → %s", (name, kind) => {
    expect(fileKind(name)).toBe(kind);
  });
});

describe("text forms", () => {
  it.each([
    [75.9, "1:15"],
    [3600, "60:00"],
    [5, "0:05"],
    [0, ""],
    [-3, ""],
    [undefined, ""],
  ])("length %s → %j", (seconds, text) => {
    expect(formatVideoLength(seconds)).toBe(text);
  });

  const now = Date.parse("2026-12-15T12:00:00Z");
  const ago = (ms: number) => new Date(now - ms).toISOString();
  const MIN = 60_000;
  const DAY = 24 * 60 * MIN;
  it.each([
    [ago(-5 * MIN), "just now"],
    [ago(59_000), "just now"],
    [ago(MIN), "1m ago"],
    [ago(59 * MIN), "59m ago"],
    [ago(60 * MIN), "1h ago"],
    [ago(DAY), "1d ago"],
    [ago(7 * DAY), "1w ago"],
    [ago(34 * DAY), "4w ago"],
    [ago(35 * DAY), "1mo ago"],
    [ago(364 * DAY), "12mo ago"],
    [ago(365 * DAY), "1y ago"],
    [ago(800 * DAY), "2y ago"],
  ])("age of %s → %s", (value, text) => {
    expect(formatRelativeTime(value, now)).toBe(text);
  });

  it("counts assets", () => {
    expect([0, 1, 2].map(assetCountText)).toEqual(["0 Assets", "1 Asset", "2 Assets"]);
  });
});

describe("cardBadges", () => {
  it.each([
    [
      { duration: 75.9, commentCount: 1, currentVersion: 2 },
      { length: "1:15", comments: 1, version: "v2" },
    ],
    [
      { duration: 0, commentCount: 0, currentVersion: 1 },
      { length: null, comments: null, version: null },
    ],
    [
      { duration: "120", commentCount: "3", currentVersion: "3" },
      { length: "2:00", comments: 3, version: "v3" },
    ],
  ])("%j", (raw, badges) => {
    expect(cardBadges(v("x", raw))).toEqual(badges);
  });
});

describe("selection box", () => {
  it.each([
    [0, 10, "none"],
    [3, 10, "some"],
    [10, 10, "all"],
    [1000, 1200, "some"],
    [12, 10, "all"],
  ])("%d of %d → %s", (selected, count, state) => {
    expect(selectAllState(selected, count)).toBe(state);
  });
});

describe("scrubFrame", () => {
  const sprite = { spriteCount: 50, intervalSeconds: 2, thumbnailWidth: 160, thumbnailHeight: 90, gridColumns: 10 };

  it("picks the frame, row and column for a position", () => {
    expect(scrubFrame(0.5, 100, sprite, 320, 180, "fill")).toMatchObject({ frame: 25, row: 2, column: 5 });
    expect(scrubFrame(1, 100, sprite, 320, 180, "fill")).toMatchObject({ frame: 49, row: 4, column: 9 });
    expect(scrubFrame(0, 100, sprite, 320, 180, "fill")).toMatchObject({ frame: 0, row: 0, column: 0 });
    // a sheet shorter than the video clamps to its last frame
    expect(scrubFrame(0.9, 1000, sprite, 320, 180, "fill").frame).toBe(49);
  });

  it("scales the frame to cover (fill) or fit the tile and shifts the sheet to it", () => {
    const fill = scrubFrame(0.5, 100, sprite, 200, 200, "fill");
    expect(fill).toMatchObject({ width: 160 * (200 / 90), height: 200 });
    expect(fill.sheetWidth).toBeCloseTo(10 * fill.width);
    expect(fill.sheetHeight).toBeCloseTo(5 * fill.height);
    expect(fill.offsetX).toBeCloseTo(-5 * fill.width);
    expect(fill.offsetY).toBeCloseTo(-2 * fill.height);
    const fit = scrubFrame(0.5, 100, sprite, 200, 200, "fit");
    expect(fit).toMatchObject({ width: 200, height: 90 * (200 / 160) });
    // 51 frames need six rows
    expect(scrubFrame(0, 100, { ...sprite, spriteCount: 51 }, 160, 90, "fill").sheetHeight).toBe(6 * 90);
  });
});

describe("gridColumns", () => {
  it.each([
    [1000, "S", 7],
    [1000, "M", 5],
    [1000, "L", 4],
    [1000, "XL", 4],
    [100, "L", 1],
  ])("%d px at size %s → %d", (width, size, columns) => {
    expect(gridColumns(width, size)).toBe(columns);
  });
});
