import { describe, expect, it } from "vitest";
import { b2Recogniser } from "./uploads";

describe("b2Recogniser", () => {
  const isB2 = b2Recogniser("backblazeb2.com", "s3.us-west-004");
  it.each([
    ["https://bucket.s3.us-west-004.backblazeb2.com/part?x=1", true],
    ["https://f004.BackblazeB2.com/file", true],
    ["https://s3.us-west-004.example.net/part", true],
    ["https://store.test/part", false],
    // the suffix must end the host, not just appear in the path or a longer name
    ["https://store.test/backblazeb2.com/part", false],
    ["https://evilbackblazeb2.com/part", false],
    ["not a url", false],
  ])("%s → %s", (url, expected) => {
    expect(isB2(url)).toBe(expected);
  });

  it("recognises nothing without labels", () => {
    expect(b2Recogniser("", "")("https://bucket.s3.us-west-004.backblazeb2.com/p")).toBe(false);
  });
});
