import { describe, expect, it } from "vitest";
import { downloadRetryDelay } from "./downloadItem";
import { autoRestartDelay } from "./transferRules";
import { afterFailedAttempt } from "./downloadErrors";

describe("afterFailedAttempt", () => {
  it.each([
    // link errors fetch a new link for the first three failures
    ["Server returned 403 Forbidden", 0, "refresh-link"],
    ["Request has expired", 2, "refresh-link"],
    ["SignatureDoesNotMatch: the request signature we calculated does not match", 1, "refresh-link"],
    ["Server returned 403 Forbidden", 3, "fail"],
    // a link error that is also connection trouble is connection trouble
    ["403 and connection reset by peer", 0, "network-retry"],
    // server busy, by code as a token or by words
    ["Server returned 503 Service Unavailable", 0, "busy-retry"],
    ["HTTP status 429", 8, "busy-retry"],
    ["SlowDown: please slow down", 4, "busy-retry"],
    ["Server returned 502 Bad Gateway", 9, "fail"],
    ["Server returned 503 Service Unavailable; connection closed", 9, "auto-restart"],
    // connection trouble
    ["Timeout was reached", 0, "network-retry"],
    ["Recv failure: Connection reset by peer", 8, "network-retry"],
    ["Could not resolve host: store.example (DNS)", 9, "auto-restart"],
    ["Server returned HTTP 500", 9, "auto-restart"],
    ["transfer closed with 3081962 bytes remaining to read", 0, "network-retry"],
    ["Transferred a partial file", 9, "auto-restart"],
    // everything else fails at once
    ["Server returned 404 Not Found", 0, "fail"],
    // bytes that contradict the storage's digest, whatever words the file's name holds
    [
      "Downloaded file does not match the storage's digest and was kept apart as corporate_cut reset 503.mov.partial (MD5 (ETag): expected a, got b)",
      0,
      "fail",
    ],
    ["Cannot read file: Permission denied", 0, "fail"],
    ["", 0, "fail"],
  ])("%j after attempt %d → %s", (message, attempt, outcome) => {
    expect(afterFailedAttempt(message, attempt)).toBe(outcome);
  });

  it.each([
    "File size mismatch: expected 4294967296 bytes, got 4294967295 bytes",
    "Existing file size mismatch: expected 15003 bytes, got 5000 bytes",
    "Server returned 404 Not Found (request id a404f3c9d403e5002)",
    "NoSuchKey: x-amz-request-id 7f500e2b4290a403, id2 1503fa",
    "Failed to read file metadata: upload_handle_503",
  ])("reads no status code inside a longer run of letters and digits: %j", (message) => {
    expect(afterFailedAttempt(message, 0)).toBe("fail");
  });

  it("still reads a code that stands alone beside such ids", () => {
    expect(afterFailedAttempt("Server returned 503 (request id a404f3c9)", 0)).toBe("busy-retry");
    expect(afterFailedAttempt("status=403; id=deadbeef500", 0)).toBe("refresh-link");
  });
});

describe("retry delays", () => {
  it("doubles from 2 s to a minute, with jitter of ±15 % and never below 1 s", () => {
    const middle = () => 0.5;
    expect([0, 1, 2, 3, 4, 5, 9].map((n) => downloadRetryDelay(n, middle))).toEqual([
      2000, 4000, 8000, 16000, 32000, 60000, 60000,
    ]);
    expect(downloadRetryDelay(0, () => 0)).toBe(1700);
    expect(downloadRetryDelay(0, () => 0.999999)).toBeCloseTo(2300, 0);
    expect(downloadRetryDelay(5, () => 0)).toBe(51000);
  });

  it("restarts after 3, 6, 12, 24, 48 s, then at most a minute", () => {
    expect([1, 2, 3, 4, 5, 6, 7].map(autoRestartDelay)).toEqual([3000, 6000, 12000, 24000, 48000, 60000, 60000]);
  });
});
