import { describe, expect, it } from "vitest";
import {
  chooseChunkSize,
  chunkConcurrency,
  chunkCount,
  chunkRange,
  confirmedBytes,
  GiB,
  MiB,
  mimeTypeFor,
  sourceChange,
  uploadProgressStats,
} from "./uploadItem";

const TiB = 1024 * GiB;

describe("chooseChunkSize and chunkCount", () => {
  it.each([
    ["an empty file", 0, 10 * MiB, 0],
    ["one byte", 1, 10 * MiB, 1],
    ["exactly 100 MiB", 100 * MiB, 10 * MiB, 10],
    ["100 MiB and one byte", 100 * MiB + 1, 15 * MiB, 7],
    ["exactly 500 MiB", 500 * MiB, 15 * MiB, 34],
    ["500 MiB and one byte", 500 * MiB + 1, 25 * MiB, 21],
    ["exactly 2 GiB", 2 * GiB, 25 * MiB, 82],
    ["3 GiB", 3 * GiB, 100 * MiB, 31],
    ["2 TiB (the 10000-chunk rule)", 2 * TiB, 210 * MiB, 9987],
    ["6 TiB (held at 500 MiB)", 6 * TiB, 500 * MiB, 12583],
  ])("%s", (_name, size, chunk, count) => {
    expect(chooseChunkSize(size)).toBe(chunk);
    expect(chunkCount(size, chooseChunkSize(size))).toBe(count);
  });

  it("never needs more than 10000 chunks up to the 500 MiB cap", () => {
    for (const size of [977 * GiB, 1 * TiB + 12345, 4 * TiB, 4.76 * TiB]) {
      expect(chunkCount(size, chooseChunkSize(size))).toBeLessThanOrEqual(10_000);
    }
  });

  it("the last chunk holds what remains", () => {
    expect(chunkRange(0, 10 * MiB, 25 * MiB)).toEqual({ offset: 0, length: 10 * MiB });
    expect(chunkRange(2, 10 * MiB, 25 * MiB)).toEqual({ offset: 20 * MiB, length: 5 * MiB });
  });
});

describe("chunkConcurrency", () => {
  it.each([
    [10 * MiB, false, 5],
    [100 * MiB, false, 5],
    [100 * MiB + 1, false, 4],
    [200 * MiB, false, 4],
    [210 * MiB, false, 3],
    [10 * MiB, true, 4],
    [500 * MiB, true, 4],
  ])("chunks of %d bytes, B2 %s: %d in flight", (size, b2, n) => {
    expect(chunkConcurrency(size, b2)).toBe(n);
  });
});

describe("confirmedBytes", () => {
  const c = 10;
  it.each([
    ["nothing", [], 25, 0],
    ["full chunks and the short last one", [0, 1, 2], 25, 25],
    ["duplicates count once", [1, 1, 1], 25, 10],
    ["negative, fractional and out-of-file indexes are ignored", [-1, 0.5, 3, 7, 2], 25, 5],
    ["an empty file", [0], 0, 0],
  ])("%s", (_name, indexes, size, bytes) => {
    expect(confirmedBytes(indexes as number[], c, size)).toBe(bytes);
  });
});

describe("uploadProgressStats", () => {
  it("the first update takes the run's rate; later ones smooth it", () => {
    const first = uploadProgressStats({
      confirmedBytes: 500,
      fileSize: 1000,
      runBytes: 500,
      elapsedSeconds: 5,
      previousSpeed: 0,
    });
    expect(first).toEqual({ uploadedBytes: 500, progress: 50, speed: 100, eta: 5 });
    const second = uploadProgressStats({
      confirmedBytes: 800,
      fileSize: 1000,
      runBytes: 800,
      elapsedSeconds: 4,
      previousSpeed: 100,
    });
    expect(second.speed).toBeCloseTo(0.65 * 100 + 0.35 * 200);
    expect(second.eta).toBeCloseTo(200 / second.speed);
  });

  it("holds bytes within the file, the progress at 100 and survives zero time and empty files", () => {
    const over = uploadProgressStats({
      confirmedBytes: 2000,
      fileSize: 1000,
      runBytes: 2000,
      elapsedSeconds: 0,
      previousSpeed: 0,
    });
    expect(over).toMatchObject({ uploadedBytes: 1000, progress: 100, eta: 0 });
    expect(over.speed).toBe(2000 / 0.001);
    expect(
      uploadProgressStats({ confirmedBytes: 0, fileSize: 0, runBytes: 0, elapsedSeconds: 1, previousSpeed: 0 }),
    ).toEqual({
      uploadedBytes: 0,
      progress: 0,
      speed: 0,
      eta: 0,
    });
  });
});

describe("sourceChange", () => {
  const recorded = { size: 100, mtimeMs: 5000, identity: "8:1" };
  it.each([
    ["the same file", { size: 100, mtimeMs: 5000, identity: "8:1" }, null],
    ["another size", { size: 101, mtimeMs: 5000, identity: "8:1" }, "File size changed: was 100 bytes, now 101 bytes."],
    [
      "an older time (a copy put back)",
      { size: 100, mtimeMs: 4000, identity: "8:1" },
      "File changed: modified 1970-01-01T00:00:04.000Z, was 1970-01-01T00:00:05.000Z when queued.",
    ],
    [
      "a newer time",
      { size: 100, mtimeMs: 6000, identity: "8:1" },
      "File changed: modified 1970-01-01T00:00:06.000Z, was 1970-01-01T00:00:05.000Z when queued.",
    ],
    [
      "another file at the path",
      { size: 100, mtimeMs: 5000, identity: "8:2" },
      "File changed: another file was put in its place after it was queued.",
    ],
    ["a time or identity the check could not tell", { size: 100, mtimeMs: null, identity: null }, null],
  ])("%s", (_name, seen, change) => {
    expect(sourceChange(recorded, seen)).toBe(change);
  });

  it("compares only what the item recorded", () => {
    expect(sourceChange({ size: 100, mtimeMs: 0 }, { size: 100, mtimeMs: 9000, identity: "8:9" })).toBeNull();
  });
});

describe("mimeTypeFor", () => {
  it.each([
    ["clip.MOV", "video/quicktime"],
    ["a.b.mp4", "video/mp4"],
    ["x.m4v", "video/mp4"],
    ["raw.R3D", "application/octet-stream"],
    ["photo.JPEG", "image/jpeg"],
    ["scan.tif", "image/tiff"],
    ["shot.cr2", "image/x-canon-cr2"],
    ["mix.opus", "audio/opus"],
    ["deck.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"],
    ["sheet.ods", "application/vnd.oasis.opendocument.spreadsheet"],
    ["backup.tar.gz", "application/gzip"],
    ["notes.yml", "text/yaml"],
    ["README.markdown", "text/markdown"],
    ["main.cpp", "text/x-c++src"],
    ["index.php", "application/x-httpd-php"],
    ["mp4", "video/mp4"],
    ["Makefile", "application/octet-stream"],
    ["trailing.", "application/octet-stream"],
    ["weird.exe", "application/octet-stream"],
    ["proto.constructor", "application/octet-stream"],
  ])("%s → %s", (name, type) => {
    expect(mimeTypeFor(name)).toBe(type);
  });

  it("gives program sources thirteen types of their own", () => {
    const sources = ["js", "ts", "py", "java", "c", "h", "cpp", "php", "rb", "go", "rs", "swift", "kt"];
    const types = sources.map((ext) => mimeTypeFor(`f.${ext}`));
    expect(types.every((t) => t !== "application/octet-stream")).toBe(true);
    expect(types.filter((t) => t.startsWith("application/"))).toHaveLength(1);
  });
});
