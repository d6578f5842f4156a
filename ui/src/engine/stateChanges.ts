// Saves of what changed. The core keeps the transfer lists it last read or saved; the page keeps,
// for each list, which object of each item the core holds and in which order, and sends only the
// items whose object has changed since (every change of an item replaces its object), the keys
// that have gone, and the order when it is no longer the core's. While the same list is followed
// from save to save, its journal names the keys to look at, so a save costs what changed; a list
// seen for the first time (a user signed in, the restored lists taken over) is walked once, in
// short slices.
//
// The core refuses a change made against other lists than its own (it counts the items); the page
// then forgets what it knew and saves the lists whole, which makes both sides agree again.

import type { Clock } from "./clock";
import type { DownloadItem } from "./downloadItem";
import { SNAPSHOT_VERSION, storedText } from "./persistence";
import { eachInSlices, slices, type Slices } from "./slices";
import { emptyJournal, type ListJournal } from "./transferList";
import type { UploadItem } from "./uploadItem";

/** The longest slice of a walk before the page draws. */
export const CHANGES_SLICE_MS = 2;
export const CHANGES_MEASURE = "vantri:transfers-changes";

/** A list as a save sees it: its keys in order, its items by key, and where it comes from. */
export interface ListView<T> {
  order: readonly string[];
  get(key: string): T | undefined;
  /** The list's identity (its manager, or the restored array it still is). */
  source: object;
  /** The list's journal since it was last taken, when the list keeps one. */
  takeChanges?: () => ListJournal;
}

/** A view of a plain array of items. */
export function arrayView<T>(items: readonly T[], keyOf: (item: T) => string): ListView<T> {
  const byKey = new Map<string, T>();
  for (const item of items) if (!byKey.has(keyOf(item))) byKey.set(keyOf(item), item);
  return { order: [...byKey.keys()], get: (key) => byKey.get(key), source: items };
}

interface Held<T> {
  item: T;
  /** Where the core has it: increasing along the core's order. */
  at: number;
}

interface ListChange<T> {
  remove: string[];
  put: T[];
  order: readonly string[] | null;
  /** Made while the core hands its list out: the order was changed here, and cannot go yet. */
  orderWaits: boolean;
  count: number;
  /** The list it was made of: followed from the save that takes it to the core. */
  source: object;
}

/**
 * Where the core puts the new items of a change made while it hands its list out: after all of
 * the list, the parts not handed out yet too.
 */
const AFTER_THE_PARTS = 2 ** 40;

/** One list as the core holds it. */
class KnownList<T extends object> {
  private held = new Map<string, Held<T>>();
  private next = 0;
  /** The list followed, and what its journal has said since the core last had a change. */
  private source: object | null = null;
  private pending: ListJournal = emptyJournal();
  /** Set while the core hands the list out (see `begin`). */
  private learning = false;
  private tail = AFTER_THE_PARTS;

  constructor(
    private readonly keyOf: (item: T) => string,
    private readonly runningStatus: string,
  ) {}

  /** The core holds `view` as it stands. */
  know(view: ListView<T>): void {
    this.held = new Map();
    this.next = 0;
    for (const key of view.order) {
      const item = view.get(key);
      if (item && !this.held.has(key)) this.held.set(key, { item, at: this.next++ });
    }
    this.source = view.source;
    view.takeChanges?.();
    this.pending = emptyJournal();
    this.learning = false;
  }

  /** The core is handing its list out in parts (a restore); nothing is held until they come. */
  begin(): void {
    this.held = new Map();
    this.next = 0;
    this.source = null;
    this.pending = emptyJournal();
    this.learning = true;
    this.tail = AFTER_THE_PARTS;
  }

  /**
   * Every part is in. The next change walks the list: new items saved meanwhile are at the end of
   * the core's list, wherever they stand here, and the walk sends the order when they differ.
   */
  end(): void {
    if (!this.learning) return;
    this.learning = false;
    this.source = null;
    if (this.tail > AFTER_THE_PARTS) this.next = this.tail;
  }

  /** The next part of the list the core holds, in its order (the first of a key counts). */
  append(items: readonly T[]): void {
    for (const item of items) {
      const key = this.keyOf(item);
      if (!this.held.has(key)) this.held.set(key, { item, at: this.next++ });
    }
  }

  /** The change from what the core holds to `view`. */
  async change(view: ListView<T>, pace: Slices): Promise<ListChange<T>> {
    const journal = view.takeChanges?.();
    if (this.learning) {
      // The order here and the core's differ while parts come (new items are at the end there);
      // only an order changed here counts, and it waits for the last part.
      this.pending.reordered ||= journal?.reordered ?? false;
      const change =
        view.source === this.source && journal ? this.fromJournal(view, journal) : await this.walk(view, pace);
      return { ...change, order: null, orderWaits: this.pending.reordered };
    }
    if (view.source === this.source && journal) return this.fromJournal(view, journal);
    // A list not followed yet: everything is looked at, until the core has such a change; its
    // journal counts from then on.
    return this.walk(view, pace);
  }

  private fromJournal(view: ListView<T>, journal: ListJournal): ListChange<T> {
    for (const key of journal.removed) {
      this.pending.changed.delete(key);
      this.pending.removed.add(key);
    }
    for (const key of journal.changed) {
      this.pending.changed.delete(key);
      this.pending.changed.add(key);
    }
    this.pending.reordered ||= journal.reordered;
    const remove = [...this.pending.removed].filter((key) => this.held.has(key));
    const gone = new Set(remove);
    const put: T[] = [];
    const fresh: string[] = [];
    for (const key of this.pending.changed) {
      const item = view.get(key);
      if (!item) continue;
      const held = gone.has(key) ? undefined : this.held.get(key);
      if (!held) fresh.push(key);
      if (held?.item !== item) put.push(item);
    }
    // New keys go to the end of the core's list: the order holds while they are at the end here.
    const { order } = view;
    const atEnd = fresh.every((key, i) => order[order.length - fresh.length + i] === key);
    const reordered = this.pending.reordered || !atEnd;
    return {
      remove,
      put,
      order: reordered ? order : null,
      orderWaits: false,
      count: order.length,
      source: view.source,
    };
  }

  private async walk(view: ListView<T>, pace: Slices): Promise<ListChange<T>> {
    const put: T[] = [];
    const seen = new Set<string>();
    let reordered = false;
    let fresh = 0;
    let lastAt = -1;
    await eachInSlices(view.order, pace, (key) => {
      const item = view.get(key);
      if (!item) return;
      seen.add(key);
      const held = this.held.get(key);
      if (!held) {
        fresh++;
        put.push(item);
        return;
      }
      if (fresh > 0 || held.at < lastAt) reordered = true;
      lastAt = held.at;
      if (held.item !== item) put.push(item);
    });
    const remove: string[] = [];
    if (this.held.size + fresh > seen.size) {
      for (const key of this.held.keys()) if (!seen.has(key)) remove.push(key);
    }
    return {
      remove,
      put,
      order: reordered ? view.order : null,
      orderWaits: false,
      count: view.order.length,
      source: view.source,
    };
  }

  /** The core has the change: what it holds now follows it. */
  commit(change: ListChange<T>): void {
    for (const key of change.remove) this.held.delete(key);
    for (const item of change.put) {
      const key = this.keyOf(item);
      const held = this.held.get(key);
      if (held) held.item = item;
      else this.held.set(key, { item, at: this.learning ? this.tail++ : this.next++ });
    }
    if (change.order) {
      const inOrder = new Map<string, Held<T>>();
      this.next = 0;
      for (const key of change.order) {
        const held = this.held.get(key);
        if (held && !inOrder.has(key)) inOrder.set(key, { item: held.item, at: this.next++ });
      }
      this.held = inOrder;
    }
    this.source = change.source;
    this.pending = emptyJournal();
  }

  /** The change as the core reads it. */
  text(change: ListChange<T>): string {
    const parts = [`"count":${change.count}`];
    if (change.remove.length > 0) parts.push(`"remove":${JSON.stringify(change.remove)}`);
    if (change.put.length > 0)
      parts.push(
        `"put":[${change.put.map((item) => storedText(item as T & { status: string }, this.runningStatus)).join(",")}]`,
      );
    if (change.order) parts.push(`"order":${JSON.stringify(change.order)}`);
    return `{${parts.join(",")}}`;
  }
}

/** The lists the core holds, learnt part by part while it hands them out. */
export interface KnownParts {
  add(downloads: readonly DownloadItem[] | null, uploads: readonly UploadItem[] | null): void;
  /** Every part is in: saves of changes follow from these lists. */
  done(): void;
}

export interface ChangesWriter {
  /** The core holds these lists now (they were read, or saved whole). */
  know(downloads: ListView<DownloadItem>, uploads: ListView<UploadItem>): void;
  /**
   * The core hands its lists out in parts (a restore read page by page): what it holds is learnt
   * as they come, so that no step walks the whole lists at once; saves are whole until `done`.
   */
  learn(): KnownParts;
  /** What the core holds is not known: the next save must be whole. */
  forget(): void;
  /** Whether a save of changes can be made. */
  readonly knows: boolean;
  /**
   * Whether the core is still handing its lists out: a change can then be made against the parts
   * that came (the core counts only those), but not of the order, and never a whole save.
   */
  readonly learning: boolean;
  /** The change from what the core holds to these lists, and what to do once the core has it. */
  changes(downloads: ListView<DownloadItem>, uploads: ListView<UploadItem>, now: number): Promise<ListsChange>;
}

export interface ListsChange {
  text: string;
  saved: () => void;
  /** Nothing was added, changed or removed. */
  empty: boolean;
  /** The change sets the order of a list. */
  ordered: boolean;
}

export function changesWriter(clock: Pick<Clock, "now"> = { now: () => performance.now() }): ChangesWriter {
  const downloads = new KnownList<DownloadItem>((i) => i.videoId, "downloading");
  const uploads = new KnownList<UploadItem>((i) => i.id, "uploading");
  let knows = false;
  let learning = false;
  return {
    know(d, u) {
      downloads.know(d);
      uploads.know(u);
      knows = true;
    },
    learn() {
      knows = false;
      learning = true;
      downloads.begin();
      uploads.begin();
      return {
        add(d, u) {
          if (d) downloads.append(d);
          if (u) uploads.append(u);
        },
        done() {
          downloads.end();
          uploads.end();
          learning = false;
          knows = true;
        },
      };
    },
    forget() {
      knows = false;
    },
    get knows() {
      return knows;
    },
    get learning() {
      return learning;
    },
    async changes(d, u, now) {
      const began = performance.now();
      const pace = slices(clock, CHANGES_SLICE_MS);
      const items = await downloads.change(d, pace);
      const sent = await uploads.change(u, pace);
      const text = `{"changes":{"version":${SNAPSHOT_VERSION},"savedAt":${now},"items":${downloads.text(items)},"uploads":${uploads.text(sent)}}}`;
      performance.clearMeasures(CHANGES_MEASURE);
      performance.measure(CHANGES_MEASURE, { start: began, duration: pace.busyMs() });
      return {
        text,
        saved: () => {
          downloads.commit(items);
          uploads.commit(sent);
        },
        empty: [items, sent].every((c) => c.put.length === 0 && c.remove.length === 0 && !c.order),
        ordered: [items, sent].some((c) => c.order !== null || c.orderWaits),
      };
    },
  };
}
