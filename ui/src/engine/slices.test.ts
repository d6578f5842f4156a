import { describe, expect, it } from "vitest";
import { eachInSlices, slices } from "./slices";

describe("slices", () => {
  it("rests once a slice has run its budget, counts only working time, and visits every entry once", async () => {
    let now = 0;
    const clock = { now: () => now };
    const rests: number[] = [];
    const pace = slices(clock, 8, async () => {
      rests.push(now);
      now += 100; // the page drew for a while
    });
    const seen: number[] = [];
    // every entry costs 0.02 ms and the clock is read every 256 entries: a rest after every second read
    await eachInSlices(
      Array.from({ length: 2000 }, (_, i) => i),
      pace,
      (entry, index) => {
        expect(entry).toBe(index);
        seen.push(entry);
        now += 0.02;
      },
    );
    expect(seen).toHaveLength(2000);
    expect(rests.length).toBe(3);
    expect(pace.busyMs()).toBeCloseTo(40, 5);
  });
});
