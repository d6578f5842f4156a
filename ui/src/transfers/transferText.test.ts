import { describe, expect, it } from "vitest";
import { statusWord, transferDetail } from "./transferText";

describe("statusWord", () => {
  it.each([
    ["pending", "Queued", "amber"],
    ["downloading", "Active", "orange"],
    ["completed", "Done", "green"],
    ["failed", "Failed", "red"],
    ["weird", "weird", "grey"],
  ])("%s → %s", (status, text, tone) => {
    expect(statusWord(status)).toEqual({ text, tone });
  });
});

describe("transferDetail", () => {
  it.each([
    [{ status: "downloading", speed: 1536, eta: 125 }, "1.5 KB/s · 2m 5s left"],
    [{ status: "downloading", phase: "verifying", speed: 0, error: "Verifying..." }, "Verifying..."],
    [
      { status: "downloading", phase: "stalled", speed: 0, error: "No progress detected — monitoring connection…" },
      "No progress detected — monitoring connection…",
    ],
    [
      { status: "uploading", speed: 0, error: "Upload request failed. Retrying automatically…" },
      "Upload request failed. Retrying automatically…",
    ],
    [{ status: "downloading", speed: 0, error: "left over" }, "Starting..."],
    [{ status: "uploading", speed: 0 }, "Starting..."],
    [{ status: "downloading" }, "-- MB/s · -- left"],
    [
      { status: "downloading", phase: "retrying", speed: 0, error: "Server busy, retrying in 4s (attempt 3/10)" },
      "Server busy, retrying in 4s (attempt 3/10)",
    ],
    [{ status: "failed", error: "Server returned 404 Not Found" }, "Server returned 404 Not Found"],
    [
      { status: "pending", error: "Network issue — restarting automatically…" },
      "Network issue — restarting automatically…",
    ],
    [{ status: "completed", error: "stale" }, null],
    [{ status: "completed", check: "verified" }, "Verified"],
    [{ status: "completed", check: "changed" }, "Changed on disk since download"],
    [{ status: "pending" }, null],
  ])("%j → %j", (item, text) => {
    expect(transferDetail(item)?.text ?? null).toBe(text);
  });
});
