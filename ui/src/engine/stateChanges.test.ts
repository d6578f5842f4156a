import { describe, expect, it } from "vitest";
import type { DownloadItem, DownloadStatus } from "./downloadItem";
import { normalizeForSave } from "./persistence";
import { changesWriter } from "./stateChanges";
import type { UploadItem } from "./uploadItem";

// The core's side as the contract states it: removals first, then puts (a known key in place, a
// new one at the end), then the order; the count must come out right or nothing changes.
class CoreLists {
  lists = { items: [] as [string, string][], uploads: [] as [string, string][] };
  constructor(private readonly keys = { items: "videoId", uploads: "id" }) {}

  know(items: object[], uploads: object[]) {
    const entries = (list: object[], key: string) =>
      list.map((i) => [(i as Record<string, string>)[key]!, JSON.stringify(i)] as [string, string]);
    this.lists = { items: entries(items, this.keys.items), uploads: entries(uploads, this.keys.uploads) };
  }

  apply(text: string) {
    const { changes } = JSON.parse(text) as { changes: Record<string, Change> };
    const next = { items: [...this.lists.items], uploads: [...this.lists.uploads] };
    for (const name of ["items", "uploads"] as const) {
      const change = changes[name]!;
      let list = next[name].filter(([key]) => !(change.remove ?? []).includes(key));
      for (const item of change.put ?? []) {
        const key = (item as Record<string, string>)[this.keys[name]]!;
        const at = list.findIndex(([k]) => k === key);
        if (at >= 0) list[at] = [key, JSON.stringify(item)];
        else list.push([key, JSON.stringify(item)]);
      }
      if (change.order) list = change.order.map((key) => list.find(([k]) => k === key)!);
      if (list.length !== change.count) throw new Error(`${name}: count ${change.count}, holds ${list.length}`);
      next[name] = list;
    }
    this.lists = next;
  }
}

interface Change {
  remove?: string[];
  put?: object[];
  order?: string[];
  count: number;
}

const statuses: DownloadStatus[] = ["pending", "downloading", "paused", "completed", "failed"];
const download = (n: number, version = 0): DownloadItem => ({
  videoId: `v${n}`,
  filename: `clip ${n}.mov`,
  relativePath: `clip ${n}.mov`,
  sizeBytes: "10",
  rootName: "P",
  localPath: `/d/P/clip ${n}.mov`,
  overwrite: false,
  status: statuses[(n + version) % statuses.length]!,
  progress: version,
  speed: version * 10,
});
const upload = (n: number, version = 0): UploadItem =>
  ({
    id: `u${n}`,
    fileName: `f${n}`,
    filePath: `/f${n}`,
    fileSize: 5,
    projectId: "p",
    status: "uploading",
    progress: version,
  }) as UploadItem;

/** What a whole save would store of these lists. */
const stored = (downloads: DownloadItem[], uploads: UploadItem[]) => ({
  items: downloads.map((i) => JSON.stringify(normalizeForSave(i, "downloading"))),
  uploads: uploads.map((i) => JSON.stringify(normalizeForSave(i, "uploading"))),
});
const held = (core: CoreLists) => ({
  items: core.lists.items.map(([, text]) => text),
  uploads: core.lists.uploads.map(([, text]) => text),
});

/** A tiny seeded generator, so that a failing sequence can be run again. */
function random(seed: number) {
  return () => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return seed / 0x7fffffff;
  };
}

describe("saves of what changed", () => {
  it("leave the core holding exactly what a whole save would, through changes, removals, re-adds and new orders", async () => {
    for (const seed of [1, 7, 42]) {
      const next = random(seed);
      let downloads = Array.from({ length: 40 }, (_, i) => download(i));
      let uploads = Array.from({ length: 10 }, (_, i) => upload(i));
      const core = new CoreLists();
      core.know(
        downloads.map((i) => normalizeForSave(i, "downloading")),
        uploads.map((i) => normalizeForSave(i, "uploading")),
      );
      const writer = changesWriter();
      writer.know(downloads, uploads);
      let made = 100;
      for (let step = 0; step < 60; step++) {
        const pick = next();
        const at = Math.floor(next() * downloads.length);
        if (pick < 0.4 && downloads.length) downloads[at] = download(Number(downloads[at]!.videoId.slice(1)), step + 1);
        else if (pick < 0.55) downloads.push(download(made++));
        else if (pick < 0.7 && downloads.length) downloads.splice(at, 1);
        else if (pick < 0.78 && downloads.length) downloads = [downloads[at]!, ...downloads.filter((_, i) => i !== at)];
        else if (pick < 0.84 && downloads.length) {
          // removed and added again with the same key: it goes to the end
          const [gone] = downloads.splice(at, 1);
          downloads.push({ ...gone! });
        } else if (pick < 0.92) uploads = [...uploads.slice(1), upload(made++)];
        else if (uploads.length) uploads[0] = upload(Number(uploads[0]!.id.slice(1)), step + 1);

        if (step % 3 === 0) {
          const change = await writer.changes(downloads, uploads, step);
          core.apply(change.text);
          change.saved();
          expect(held(core), `seed ${seed}, step ${step}`).toEqual(stored(downloads, uploads));
        }
      }
    }
  });

  it("send only the items whose object changed, and no order while it holds", async () => {
    const downloads = Array.from({ length: 1000 }, (_, i) => download(i));
    const writer = changesWriter();
    writer.know(downloads, []);
    const idle = JSON.parse((await writer.changes(downloads, [], 1)).text);
    expect(idle.changes.items).toEqual({ count: 1000 });

    downloads[500] = download(500, 3);
    downloads.push(download(1000));
    const change = await writer.changes(downloads, [], 2);
    const items = JSON.parse(change.text).changes.items as Change;
    expect(items.put!.map((i) => (i as DownloadItem).videoId)).toEqual(["v500", "v1000"]);
    expect(items).toMatchObject({ count: 1001 });
    expect(items.order).toBeUndefined();
    expect(items.remove).toBeUndefined();
    // Until the core has it, the same change is made again.
    expect(JSON.parse((await writer.changes(downloads, [], 3)).text).changes.items.put).toHaveLength(2);
    change.saved();
    expect(JSON.parse((await writer.changes(downloads, [], 4)).text).changes.items).toEqual({ count: 1001 });
  });

  it("know nothing until told what the core holds, and again after forgetting", () => {
    const writer = changesWriter();
    expect(writer.knows).toBe(false);
    writer.know([], []);
    expect(writer.knows).toBe(true);
    writer.forget();
    expect(writer.knows).toBe(false);
  });
});
