// Saves of what changed. The core keeps the transfer lists it last read or saved; the page keeps,
// for each list, which object of each item the core holds and in which order, and sends only the
// items whose object has changed since (every change of an item replaces its object), the keys
// that have gone, and the order when it is no longer the core's. So a save of a long list costs
// one walk of identity checks on the page, in short slices, and a message the size of the change.
//
// The core refuses a change made against other lists than its own (it counts the items); the page
// then forgets what it knew and saves the lists whole, which makes both sides agree again.

import type { Clock } from "./clock";
import type { DownloadItem } from "./downloadItem";
import { normalizeForSave, SNAPSHOT_VERSION } from "./persistence";
import { eachInSlices, slices } from "./slices";
import type { UploadItem } from "./uploadItem";

/** The longest slice of a walk before the page draws. */
export const CHANGES_SLICE_MS = 2;
export const CHANGES_MEASURE = "vantri:transfers-changes";

interface Held<T> {
  item: T;
  /** Where the core has it: increasing along the core's order. */
  at: number;
  /** The walk that last saw it. */
  seen: number;
}

/** One list as the core holds it. */
class KnownList<T extends object> {
  held = new Map<string, Held<T>>();
  private next = 0;
  private walks = 0;

  constructor(
    private readonly keyOf: (item: T) => string,
    private readonly runningStatus: string,
    private readonly texts: WeakMap<object, string>,
  ) {}

  know(list: readonly T[]): void {
    this.held = new Map();
    this.next = 0;
    for (const item of list) {
      const key = this.keyOf(item);
      if (!this.held.has(key)) this.held.set(key, { item, at: this.next++, seen: 0 });
    }
  }

  private textOf(item: T): string {
    let text = this.texts.get(item);
    if (text === undefined) {
      text = JSON.stringify(normalizeForSave(item as T & { status: string }, this.runningStatus));
      this.texts.set(item, text);
    }
    return text;
  }

  /** The change from what the core holds to `list`, as JSON text, and what to do once it is saved. */
  async change(list: readonly T[], pace: ReturnType<typeof slices>): Promise<{ text: string; commit: () => void }> {
    const walk = ++this.walks;
    const put: T[] = [];
    let reordered = false;
    let fresh = 0;
    let lastAt = -1;
    const keys = new Array<string>(list.length);
    const duplicate = new Set<string>();
    await eachInSlices(list, pace, (item, i) => {
      const key = this.keyOf(item);
      keys[i] = key;
      const held = this.held.get(key);
      if (!held) {
        if (duplicate.has(key)) return;
        duplicate.add(key);
        fresh++;
        put.push(item);
        return;
      }
      if (fresh > 0 || held.at < lastAt) reordered = true;
      lastAt = held.at;
      held.seen = walk;
      if (held.item !== item) put.push(item);
    });
    const removed: string[] = [];
    // Every key the core holds was seen unless the list is shorter than that.
    if (this.held.size + fresh > list.length) {
      for (const [key, held] of this.held) if (held.seen !== walk) removed.push(key);
    }
    const size = this.held.size - removed.length + fresh;
    const parts = [`"count":${size}`];
    if (removed.length > 0) parts.push(`"remove":${JSON.stringify(removed)}`);
    if (put.length > 0) parts.push(`"put":[${put.map((item) => this.textOf(item)).join(",")}]`);
    if (reordered) parts.push(`"order":${JSON.stringify(keys)}`);
    return {
      text: `{${parts.join(",")}}`,
      commit: () => {
        for (const key of removed) this.held.delete(key);
        for (const item of put) {
          const key = this.keyOf(item);
          const held = this.held.get(key);
          if (held) held.item = item;
          else this.held.set(key, { item, at: this.next++, seen: walk });
        }
        if (reordered) {
          const inOrder = new Map<string, Held<T>>();
          this.next = 0;
          for (const key of keys) {
            const held = this.held.get(key);
            if (held && !inOrder.has(key)) inOrder.set(key, { ...held, at: this.next++ });
          }
          this.held = inOrder;
        }
      },
    };
  }
}

export interface ChangesWriter {
  /** The core holds these lists now (they were read, or saved whole). */
  know(downloads: readonly DownloadItem[], uploads: readonly UploadItem[]): void;
  /** What the core holds is not known: the next save must be whole. */
  forget(): void;
  /** Whether a save of changes can be made. */
  readonly knows: boolean;
  /** The change from what the core holds to these lists, and what to do once the core has it. */
  changes(
    downloads: readonly DownloadItem[],
    uploads: readonly UploadItem[],
    now: number,
  ): Promise<{ text: string; saved: () => void }>;
}

export function changesWriter(clock: Pick<Clock, "now"> = { now: () => performance.now() }): ChangesWriter {
  const texts = new WeakMap<object, string>();
  const downloads = new KnownList<DownloadItem>((i) => i.videoId, "downloading", texts);
  const uploads = new KnownList<UploadItem>((i) => i.id, "uploading", texts);
  let knows = false;
  return {
    know(d, u) {
      downloads.know(d);
      uploads.know(u);
      knows = true;
    },
    forget() {
      knows = false;
    },
    get knows() {
      return knows;
    },
    async changes(d, u, now) {
      const began = performance.now();
      const pace = slices(clock, CHANGES_SLICE_MS);
      const items = await downloads.change(d, pace);
      const sent = await uploads.change(u, pace);
      performance.clearMeasures(CHANGES_MEASURE);
      performance.measure(CHANGES_MEASURE, { start: began, duration: pace.busyMs() });
      return {
        text: `{"changes":{"version":${SNAPSHOT_VERSION},"savedAt":${now},"items":${items.text},"uploads":${sent.text}}}`,
        saved: () => {
          items.commit();
          sent.commit();
        },
      };
    },
  };
}
