import { describe, expect, it } from "vitest";
import type { DownloadItem, DownloadStatus } from "./downloadItem";
import { normalizeForSave } from "./persistence";
import { arrayView, changesWriter, type ListView } from "./stateChanges";
import { createTransferList, type TransferList } from "./transferList";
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

type Mode = "journal" | "walk";

/** A view of a list as the page saves it: followed with its journal, or as a fresh array each time. */
function viewOf<T extends object>(list: TransferList<T, Partial<T>>, keyOf: (i: T) => string, mode: Mode): ListView<T> {
  if (mode === "walk") return arrayView(list.list(), keyOf);
  const { order, items } = list.store.getState();
  return { order, get: (key) => items[key], source: list, takeChanges: () => list.takeChanges() };
}

describe("saves of what changed", () => {
  it.each<[Mode]>([["journal"], ["walk"]])(
    "leave the core holding exactly what a whole save would, through changes, removals, re-adds and new orders (%s)",
    async (mode) => {
      for (const seed of [1, 7, 42]) {
        const next = random(seed);
        const merge = <T>(item: T, patch: Partial<T>): T => ({ ...item, ...patch });
        const downloads = createTransferList<DownloadItem, Partial<DownloadItem>>(
          (i) => i.videoId,
          merge,
          () => {},
        );
        const uploads = createTransferList<UploadItem, Partial<UploadItem>>(
          (i) => i.id,
          merge,
          () => {},
        );
        downloads.addItems(Array.from({ length: 40 }, (_, i) => download(i)));
        uploads.addItems(Array.from({ length: 10 }, (_, i) => upload(i)));
        const core = new CoreLists();
        core.know(
          downloads.list().map((i) => normalizeForSave(i, "downloading")),
          uploads.list().map((i) => normalizeForSave(i, "uploading")),
        );
        const writer = changesWriter();
        writer.know(
          arrayView(downloads.list(), (i) => i.videoId),
          arrayView(uploads.list(), (i) => i.id),
        );
        let made = 100;
        let failed: { text: string } | null = null;
        for (let step = 0; step < 80; step++) {
          const pick = next();
          const order = downloads.store.getState().order;
          const key = order[Math.floor(next() * order.length)];
          if (pick < 0.35 && key) downloads.updateItem(key, { progress: step, status: statuses[step % 5]! });
          else if (pick < 0.5) downloads.addItems([download(made++)]);
          else if (pick < 0.62 && key) downloads.removeItems([key]);
          else if (pick < 0.7 && key) downloads.setOrder([key, ...order.filter((k) => k !== key)]);
          else if (pick < 0.78 && key) {
            // removed and added again with the same key: it goes to the end
            const gone = downloads.get(key)!;
            downloads.removeItems([key]);
            downloads.addItems([{ ...gone }]);
          } else if (pick < 0.86) {
            uploads.removeItems([uploads.store.getState().order[0]!]);
            uploads.addItems([upload(made++)]);
          } else if (pick < 0.98) {
            const first = uploads.store.getState().order[0];
            if (first) uploads.updateItem(first, { progress: step });
          } else downloads.replaceItems([download(made++), download(made++)]);

          if (step % 3 === 0) {
            const change = await writer.changes(
              viewOf(downloads, (i) => i.videoId, mode),
              viewOf(uploads, (i) => i.id, mode),
              step,
            );
            // Every fourth save never reaches the core: the next one must carry its change too.
            if (step % 12 === 0) {
              failed = change;
              continue;
            }
            core.apply(change.text);
            change.saved();
            expect(held(core), `seed ${seed}, step ${step}`).toEqual(stored(downloads.list(), uploads.list()));
          }
        }
        expect(failed).not.toBeNull();
      }
    },
  );

  it("send only the items whose object changed, and no order while it holds", async () => {
    const list = createTransferList<DownloadItem, Partial<DownloadItem>>(
      (i) => i.videoId,
      (i, p) => ({ ...i, ...p }),
      () => {},
    );
    list.addItems(Array.from({ length: 1000 }, (_, i) => download(i)));
    const view = () => viewOf(list, (i) => i.videoId, "journal");
    const none = arrayView<UploadItem>([], (i) => i.id);
    const writer = changesWriter();
    writer.know(
      arrayView(list.list(), (i) => i.videoId),
      none,
    );
    // The first save of a list it has not followed yet walks it: nothing differs.
    const first = await writer.changes(view(), none, 1);
    expect(JSON.parse(first.text).changes.items).toEqual({ count: 1000 });
    first.saved();

    list.updateItem("v500", { progress: 3 });
    list.addItems([download(1000)]);
    const change = await writer.changes(view(), none, 2);
    const items = JSON.parse(change.text).changes.items as Change;
    expect(items.put!.map((i) => (i as DownloadItem).videoId)).toEqual(["v500", "v1000"]);
    expect(items).toMatchObject({ count: 1001 });
    expect(items.order).toBeUndefined();
    expect(items.remove).toBeUndefined();
    // Until the core has it, the same change is made again.
    expect(JSON.parse((await writer.changes(view(), none, 3)).text).changes.items.put).toHaveLength(2);
    change.saved();
    expect(JSON.parse((await writer.changes(view(), none, 4)).text).changes.items).toEqual({ count: 1001 });
  });

  it("know nothing until told what the core holds, and again after forgetting", () => {
    const writer = changesWriter();
    const none = arrayView<DownloadItem>([], (i) => i.videoId);
    const noUploads = arrayView<UploadItem>([], (i) => i.id);
    expect(writer.knows).toBe(false);
    writer.know(none, noUploads);
    expect(writer.knows).toBe(true);
    writer.forget();
    expect(writer.knows).toBe(false);
  });

  it("learn the core's lists part by part during a restore, and follow them once every part is in", async () => {
    const writer = changesWriter();
    const core = new CoreLists();
    const downloads = Array.from({ length: 7 }, (_, i) => download(i));
    const uploads = [upload(1), upload(2)];
    core.know(
      downloads.map((i) => normalizeForSave(i, "downloading")),
      uploads.map((i) => normalizeForSave(i, "uploading")),
    );
    writer.know(
      arrayView([download(99)], (i) => i.videoId),
      arrayView([], (i: UploadItem) => i.id),
    );
    const parts = writer.learn();
    expect(writer.knows).toBe(false);
    parts.add(downloads.slice(0, 3), uploads);
    parts.add(downloads.slice(3), []);
    // A key handed out again counts by its first item, as the core addresses its first entry.
    parts.add([download(3, 9)], null);
    expect(writer.knows).toBe(false);
    parts.done();
    expect(writer.knows).toBe(true);

    // Listed in the page with one item changed and one new: only those go.
    const listed = [...downloads];
    listed[5] = download(5, 1);
    listed.push(download(7));
    const change = await writer.changes(
      arrayView(listed, (i) => i.videoId),
      arrayView(uploads, (i) => i.id),
      1,
    );
    const items = JSON.parse(change.text).changes.items as Change;
    expect(items.put!.map((i) => (i as DownloadItem).videoId)).toEqual(["v5", "v7"]);
    expect(items.remove).toBeUndefined();
    expect(items.order).toBeUndefined();
    core.apply(change.text);
    expect(held(core)).toEqual(stored(listed, uploads));
  });

  it("while parts come, send new work counted against the parts listed and no order; once all are in, the order", async () => {
    const list = createTransferList<DownloadItem, Partial<DownloadItem>>(
      (i) => i.videoId,
      (i, p) => ({ ...i, ...p }),
      () => {},
    );
    const view = () => viewOf(list, (i) => i.videoId, "journal");
    const none = arrayView<UploadItem>([], (i) => i.id);
    const stored7 = Array.from({ length: 7 }, (_, i) => download(i));
    const writer = changesWriter();
    const parts = writer.learn();
    const take = (items: DownloadItem[]) => {
      parts.add(items, []);
      list.addItems(items);
    };
    const items = (change: { text: string }) => JSON.parse(change.text).changes.items as Change;

    take(stored7.slice(0, 3));
    list.addItems([download(50)]);
    const first = await writer.changes(view(), none, 1);
    expect(writer.learning).toBe(true);
    expect(items(first)).toEqual({ count: 4, put: [normalizeForSave(download(50), "downloading")] });
    expect(first).toMatchObject({ empty: false, ordered: false });
    first.saved();

    // The rest comes after the new item here; nothing new is nothing to send.
    take(stored7.slice(3));
    expect(await writer.changes(view(), none, 2)).toMatchObject({ empty: true, ordered: false });
    // An order set here waits for the last part.
    list.setOrder(["v6", ...list.store.getState().order.filter((k) => k !== "v6")]);
    const reordered = await writer.changes(view(), none, 3);
    expect(reordered).toMatchObject({ ordered: true });
    expect(items(reordered).order).toBeUndefined();

    // The core put the new item after all it held; once every part is in, the page's order goes.
    parts.done();
    const core = new CoreLists();
    core.know(
      [...stored7, download(50)].map((i) => normalizeForSave(i, "downloading")),
      [],
    );
    const after = await writer.changes(view(), none, 4);
    expect(items(after).order).toEqual(["v6", "v0", "v1", "v2", "v50", "v3", "v4", "v5"]);
    core.apply(after.text);
    after.saved();
    expect(held(core)).toEqual(stored(list.list(), []));
  });
});
