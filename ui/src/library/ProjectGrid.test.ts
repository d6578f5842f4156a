import { describe, expect, it } from "vitest";
import { gridColumns } from "./ProjectGrid";

describe("grid columns, as an auto-fill grid with 16 px gaps lays them out", () => {
  it.each([
    { width: 1000, min: 240, columns: 3 }, // 4 would need 4 × 240 + 3 × 16 = 1008
    { width: 1008, min: 240, columns: 4 },
    { width: 1368, min: 240, columns: 5 },
    { width: 1368, min: 180, columns: 7 }, // 7 × 180 + 6 × 16 = 1356
    { width: 1368, min: 320, columns: 4 },
    { width: 200, min: 320, columns: 1 }, // narrower than one column: still one
    { width: 0, min: 240, columns: 1 }, // not laid out yet
  ])("$width px at $min px minimum → $columns", ({ width, min, columns }) => {
    expect(gridColumns(width, min)).toBe(columns);
  });
});
