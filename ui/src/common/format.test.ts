import { describe, expect, it } from "vitest";
import { formatBytes, formatDuration } from "./format";
import { tileGradient, tileGradientIndex } from "../library/tileGradient";

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [1, "1 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1536, "1.5 KB"],
    [1048576, "1 MB"],
    [1572864, "1.5 MB"],
    [1073741824, "1 GB"],
    [5.25 * 1024 ** 4, "5.3 TB"],
    [1024 ** 5, "1024 TB"],
  ])("%d → %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe("formatDuration", () => {
  it.each([
    [0, "--"],
    [undefined, "--"],
    [null, "--"],
    [Number.POSITIVE_INFINITY, "--"],
    [42.4, "42s"],
    [59.4, "59s"],
    [60, "1m 0s"],
    [125, "2m 5s"],
    [3599, "59m 59s"],
    [3600, "1h 0m"],
    [3780, "1h 3m"],
    [90061, "25h 1m"],
  ])("%s → %s", (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });
});

describe("tileGradient", () => {
  it.each([
    ["default", 1, "#f97316", "#f43f5e"],
    ["session", 6, "#9333ea", "#db2777"],
    ["", 0, "#7c3aed", "#4f46e5"],
  ])("%j → gradient %i", (key, index, from, to) => {
    expect(tileGradientIndex(key)).toBe(index);
    expect(tileGradient(key)).toBe(`linear-gradient(135deg, ${from}, ${to})`);
  });
});
