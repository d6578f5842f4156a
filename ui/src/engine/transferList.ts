// The list a transfer manager keeps: items by key with a separate queue order, the keys whose run
// is in progress, and how many items have each status, in one store.
//
// Lists grow to many thousands of items while a few of them report progress many times a second,
// so a change of one item costs the same however long the list is: the items' table belongs to
// the list and is changed in place, and every change publishes a new state with a new `revision`.
// A view of one item selects `items[key]` and re-renders only when that item is replaced (each
// change replaces the item's object); a view of the whole list selects `shape`, which changes only
// when items come or go, the order changes or a status changes. The table must never be written
// from outside the list. The keys of pending items that wait for a retry time are kept apart, so
// that the retry timer never walks the whole list. What follows the items (a batch to its end,
// the finished transfers said aloud) listens to the list's changes, item by item, instead of
// walking the list to find what changed.

import { createStore, type StoreApi } from "zustand/vanilla";
import { systemClock, type Clock, type TimerHandle } from "./clock";
import { maxActiveTransfers } from "./transferRules";

export interface TransferListState<T> {
  /** Items by key; changed in place by the list (see above). */
  items: Readonly<Record<string, T>>;
  /** Queue order of the item keys. */
  order: readonly string[];
  /** Keys whose run is in progress. */
  running: ReadonlySet<string>;
  /** How many items have each status (a status no item has may be missing or 0). */
  counts: Readonly<Record<string, number>>;
  /** Changes with every change of the list. */
  revision: number;
  /** Changes when items are added or removed, the order changes or an item's status changes. */
  shape: number;
  /** Tells every change of an item as it is made; the same for the list's whole life. */
  changes: ChangeFeed<T>;
}

/**
 * One item's change: `before` is undefined for an item added, `after` for an item removed. A
 * listener is called once the list's new state is published.
 */
export type ItemChange<T> = (key: string, before: T | undefined, after: T | undefined) => void;

export interface ChangeFeed<T> {
  /** Returns the function that stops listening. */
  listen(listener: ItemChange<T>): () => void;
}

function changeFeed<T>(): { feed: ChangeFeed<T>; tell: ItemChange<T>; heard: () => boolean } {
  const listeners = new Set<ItemChange<T>>();
  return {
    feed: {
      listen(listener) {
        // Each call is a listening of its own, even for a function already listening.
        const own = (key: string, before: T | undefined, after: T | undefined) => listener(key, before, after);
        listeners.add(own);
        return () => listeners.delete(own);
      },
    },
    tell(key, before, after) {
      for (const listener of listeners) listener(key, before, after);
    },
    heard: () => listeners.size > 0,
  };
}

export interface TransferList<T, P> {
  store: StoreApi<TransferListState<T>>;
  get(key: string): T | undefined;
  /** Merges `patch` into the item with `key`; nothing happens for an unknown key or no change. */
  updateItem(key: string, patch: P): void;
  /** Appends the items whose key is not listed yet (the first of duplicates wins). */
  addItems(items: readonly T[]): void;
  /** Removes the items with these keys; unknown keys are ignored. */
  removeItems(keys: Iterable<string>): void;
  /** Puts the listed keys in a new order; `order` must hold exactly the listed keys. */
  setOrder(order: readonly string[]): void;
  /** Replaces every item (a restore or a clear). */
  replaceItems(items: readonly T[]): void;
  setRunning(mutate: (running: Set<string>) => void): void;
  /** The items in queue order. */
  list(): T[];
  /** The `retryAt` times of the pending items that have one, in no particular order. */
  retryTimes(): Iterable<number>;
  /** The keys of the items whose indexed value (see `createTransferList`) is `value`. */
  keysWith(value: string): ReadonlySet<string> | undefined;
  /** What changed since the last call (see `ListJournal`); the journal starts again empty. */
  takeChanges(): ListJournal;
}

/**
 * What changed in a list since the journal was last taken, for saves that carry only the change:
 * the keys removed (some may have come back since), and the keys added or changed in the order
 * they last were (a key that came back is at the end, as it is in the list); `reordered` when the
 * order changed other than by adding at the end and removing.
 */
export interface ListJournal {
  removed: Set<string>;
  changed: Set<string>;
  reordered: boolean;
}

export const emptyJournal = (): ListJournal => ({ removed: new Set(), changed: new Set(), reordered: false });

interface Statused {
  status: string;
  retryAt?: number;
}

export function emptyTransferList<T>(changes: ChangeFeed<T> = changeFeed<T>().feed): StoreApi<TransferListState<T>> {
  return createStore<TransferListState<T>>(() => ({
    items: {},
    order: [],
    running: new Set(),
    counts: {},
    revision: 0,
    shape: 0,
    changes,
  }));
}

/** The number of items with one of `statuses`. */
export function countOf(state: { counts: Readonly<Record<string, number>> }, ...statuses: string[]): number {
  let n = 0;
  for (const status of statuses) n += state.counts[status] ?? 0;
  return n;
}

/**
 * `indexBy` names one value of an item (a download's local path, say) that the list keeps an
 * index of, so that asking which items hold a value costs the same however long the list is.
 */
export function createTransferList<T extends Statused, P extends object>(
  keyOf: (item: T) => string,
  merge: (item: T, patch: P) => T,
  onListChanged: () => void,
  indexBy?: (item: T) => string | undefined,
): TransferList<T, P> {
  const feed = changeFeed<T>();
  const store = emptyTransferList<T>(feed.feed);
  const items: Record<string, T> = Object.create(null);
  let counts: Record<string, number> = {};
  const index = new Map<string, Set<string>>();
  const unindex = (key: string, item: T | undefined) => {
    const value = item && indexBy?.(item);
    if (value === undefined) return;
    const keys = index.get(value);
    keys?.delete(key);
    if (keys?.size === 0) index.delete(value);
  };
  const reindex = (key: string, item: T) => {
    const value = indexBy?.(item);
    if (value === undefined) return;
    let keys = index.get(value);
    if (!keys) index.set(value, (keys = new Set()));
    keys.add(key);
  };

  // Keys of the pending items with a retry time.
  const waiting = new Set<string>();
  const track = (key: string, item: T | undefined) => {
    if (item && item.status === "pending" && item.retryAt !== undefined) waiting.add(key);
    else waiting.delete(key);
  };

  let journal = emptyJournal();
  const noteChanged = (key: string) => {
    journal.changed.delete(key);
    journal.changed.add(key);
  };
  const noteRemoved = (key: string) => {
    journal.changed.delete(key);
    journal.removed.add(key);
  };

  const countChange = (status: string, by: number) => {
    counts = { ...counts, [status]: (counts[status] ?? 0) + by };
  };
  const publish = (change: Partial<TransferListState<T>>, shapeChanged: boolean) => {
    const state = store.getState();
    store.setState({
      ...change,
      items,
      counts,
      revision: state.revision + 1,
      shape: shapeChanged ? state.shape + 1 : state.shape,
    });
  };

  return {
    store,
    get: (key) => items[key],
    updateItem(key, patch) {
      const item = items[key];
      if (!item) return;
      const next = merge(item, patch);
      if (next === item) return;
      items[key] = next;
      if (!journal.changed.has(key)) journal.changed.add(key);
      track(key, next);
      if (indexBy && indexBy(next) !== indexBy(item)) {
        unindex(key, item);
        reindex(key, next);
      }
      const statusChanged = next.status !== item.status;
      if (statusChanged) {
        countChange(item.status, -1);
        countChange(next.status, 1);
      }
      publish({}, statusChanged);
      feed.tell(key, item, next);
      if ("status" in patch || "retryAt" in patch) onListChanged();
    },
    addItems(list) {
      const fresh: string[] = [];
      const added: Record<string, number> = {};
      for (const item of list) {
        const key = keyOf(item);
        if (key in items) continue;
        items[key] = item;
        track(key, item);
        reindex(key, item);
        noteChanged(key);
        fresh.push(key);
        added[item.status] = (added[item.status] ?? 0) + 1;
      }
      if (fresh.length === 0) return;
      counts = { ...counts };
      for (const [status, n] of Object.entries(added)) counts[status] = (counts[status] ?? 0) + n;
      publish({ order: store.getState().order.concat(fresh) }, true);
      if (feed.heard()) for (const key of fresh) feed.tell(key, undefined, items[key]);
      onListChanged();
    },
    removeItems(keys) {
      const gone = new Map<string, T>();
      for (const key of keys) {
        const item = items[key];
        if (!item) continue;
        gone.set(key, item);
        noteRemoved(key);
        unindex(key, item);
        countChange(item.status, -1);
        delete items[key];
        waiting.delete(key);
      }
      if (gone.size === 0) return;
      publish({ order: store.getState().order.filter((key) => !gone.has(key)) }, true);
      for (const [key, item] of gone) feed.tell(key, item, undefined);
      onListChanged();
    },
    setOrder(order) {
      journal.reordered = true;
      publish({ order }, true);
      onListChanged();
    },
    replaceItems(list) {
      const gone = new Map<string, T>();
      for (const key of Object.keys(items)) {
        noteRemoved(key);
        gone.set(key, items[key]!);
        delete items[key];
      }
      waiting.clear();
      index.clear();
      counts = {};
      const order: string[] = [];
      for (const item of list) {
        const key = keyOf(item);
        if (key in items) continue;
        items[key] = item;
        track(key, item);
        reindex(key, item);
        noteChanged(key);
        order.push(key);
        counts[item.status] = (counts[item.status] ?? 0) + 1;
      }
      counts = { ...counts };
      publish({ order }, true);
      if (feed.heard()) {
        for (const [key, item] of gone) feed.tell(key, item, undefined);
        for (const key of order) feed.tell(key, undefined, items[key]);
      }
      onListChanged();
    },
    setRunning(mutate) {
      const running = new Set(store.getState().running);
      mutate(running);
      publish({ running }, false);
    },
    list() {
      const out: T[] = [];
      for (const key of store.getState().order) {
        const item = items[key];
        if (item) out.push(item);
      }
      return out;
    },
    *retryTimes() {
      for (const key of waiting) {
        const at = items[key]?.retryAt;
        if (at !== undefined) yield at;
      }
    },
    keysWith: (value) => index.get(value),
    takeChanges() {
      const taken = journal;
      journal = emptyJournal();
      return taken;
    },
  };
}

/** From this many items on, what walks the list on each change of its shape looks at most every `FOLLOW_MS`. */
export const LARGE_LIST = 2000;
export const FOLLOW_MS = 250;

/**
 * Calls `look` after changes of the list's shape, for work that walks the whole list: at once
 * while the list is short; for a list of `LARGE_LIST` items or more in a task of its own, at most
 * every `FOLLOW_MS` (the owner looked when it began to follow), the last change always seen.
 * Returns the function that stops it.
 */
export function followShape<T>(
  store: StoreApi<TransferListState<T>>,
  look: () => void,
  clock: Clock = systemClock,
): () => void {
  let timer: TimerHandle | null = null;
  let last = clock.now();
  const run = () => {
    timer = null;
    last = clock.now();
    look();
  };
  const stop = store.subscribe((state, prev) => {
    if (state.shape === prev.shape || timer !== null) return;
    if (state.order.length < LARGE_LIST) run();
    else timer = clock.setTimeout(run, Math.max(0, last + FOLLOW_MS - clock.now()));
  });
  return () => {
    stop();
    if (timer !== null) clock.clearTimeout(timer);
  };
}

/**
 * The pending items a scheduler starts now, in list order: due (no `retryAt`, or not later than
 * `now`), not running, as many as free places remain under `maxActiveTransfers`.
 */
export function dueItems<T extends { status: string; retryAt?: number }>(
  order: readonly string[],
  items: Readonly<Record<string, T>>,
  running: ReadonlySet<string>,
  now: number,
): T[] {
  let free = maxActiveTransfers - running.size;
  const due: T[] = [];
  for (const id of order) {
    if (free <= 0) break;
    const item = items[id];
    if (!item || item.status !== "pending" || running.has(id)) continue;
    if (item.retryAt !== undefined && item.retryAt > now) continue;
    due.push(item);
    free--;
  }
  return due;
}
