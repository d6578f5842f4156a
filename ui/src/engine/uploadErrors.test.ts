import { describe, expect, it } from "vitest";
import { isFatalUploadError, isSourceMissing, isUploadSessionGone, isUrlExpired } from "./uploadErrors";

describe("upload failure classes", () => {
  it.each([
    // text, source missing, url expired, session gone, fatal
    [
      "S3 upload returned HTTP 404 Not Found for chunk (offset=0, len=5): <Code>NoSuchKey</Code>",
      true,
      false,
      false,
      true,
    ],
    ["File not found: /a.mov", true, false, false, true],
    [
      "S3 upload returned HTTP 403 Forbidden for chunk (offset=0, len=5): Request has expired",
      false,
      true,
      false,
      false,
    ],
    [
      "S3 upload returned HTTP 400 Bad Request for chunk (offset=0, len=5): <Code>SignatureDoesNotMatch</Code>",
      false,
      true,
      false,
      false,
    ],
    ["<Code>NoSuchUpload</Code>The specified upload does not exist", true, false, true, false],
    ["Upload not found", true, false, true, false],
    ["Failed to complete chunk 3 (410)", false, false, true, false],
    ["Storage limit exceeded", false, false, false, true],
    ["open: Permission denied", false, false, false, true],
    ["File validation failed: File size changed: was 10 bytes, now 11 bytes.", false, false, false, true],
    ["Upload request failed: Connection reset by peer", false, false, false, false],
    // digits of an offset or a length are no status code
    [
      "S3 upload returned HTTP 503 Service Unavailable for chunk (offset=40400000, len=10485760): SlowDown",
      false,
      false,
      false,
      false,
    ],
  ])("%s", (text, missing, expired, gone, fatal) => {
    expect([isSourceMissing(text), isUrlExpired(text), isUploadSessionGone(text), isFatalUploadError(text)]).toEqual([
      missing,
      expired,
      gone,
      fatal,
    ]);
  });
});
