import { describe, expect, it } from "vitest";
import type { DownloadItem } from "./downloadItem";
import { hashListEntries } from "./mediaHashList";

const item = (localPath: string, extra: Partial<DownloadItem> = {}): DownloadItem => ({
  videoId: localPath,
  filename: "x",
  relativePath: "x",
  sizeBytes: "100",
  rootName: "P",
  localPath,
  overwrite: false,
  status: "completed",
  progress: 100,
  ...extra,
});

describe("the media hash list's entries", () => {
  it("name each file below the project's folder with what its download recorded", () => {
    const entries = hashListEntries(
      "/dl/Launch",
      [
        item("/dl/Launch/Rushes/a.mov", { downloadedBytes: 120, xxh64: "aa", md5: "bb" }),
        item("/dl/Launch/b.mov", { xxh64: "cc" }),
        item("/dl/Launch/c.mov", { sizeBytes: "0" }),
        // Not below the folder, or trying to leave it: left out.
        item("/dl/Other/d.mov"),
        item("/dl/Launch/../Other/e.mov"),
        item("/dl/Launch"),
      ],
      ["/dl/Launch/Grade/f.mov", "/dl/Launch/b.mov", "/elsewhere/g.mov"],
    );
    expect(entries).toEqual([
      { path: "Rushes/a.mov", size: 120, xxh64: "aa", md5: "bb" },
      { path: "b.mov", size: 100, xxh64: "cc" },
      { path: "c.mov" },
      { path: "Grade/f.mov" },
    ]);
  });
});
