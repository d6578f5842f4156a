// The list a transfer manager keeps: items by key with a separate queue order, and the keys whose
// run is in progress, in one store. An update merges changed fields into one item and leaves the
// other items as they are, so a view of one item re-renders only for its own changes. A change
// that can alter what the scheduler starts (a new item, a status or a `retryAt`) is reported.

import { createStore, type StoreApi } from "zustand/vanilla";

export interface TransferListState<T> {
  items: Readonly<Record<string, T>>;
  /** Queue order of the item keys. */
  order: readonly string[];
  /** Keys whose run is in progress. */
  running: ReadonlySet<string>;
}

export interface TransferList<T, P> {
  store: StoreApi<TransferListState<T>>;
  get(key: string): T | undefined;
  /** Merges `patch` into the item with `key`; nothing happens for an unknown key or no change. */
  updateItem(key: string, patch: P): void;
  /** Appends the items whose key is not listed yet (the first of duplicates wins). */
  addItems(items: readonly T[]): void;
  setRunning(mutate: (running: Set<string>) => void): void;
}

export function emptyTransferList<T>(): StoreApi<TransferListState<T>> {
  return createStore<TransferListState<T>>(() => ({ items: {}, order: [], running: new Set() }));
}

export function createTransferList<T, P extends object>(
  keyOf: (item: T) => string,
  merge: (item: T, patch: P) => T,
  onListChanged: () => void,
): TransferList<T, P> {
  const store = emptyTransferList<T>();
  return {
    store,
    get: (key) => store.getState().items[key],
    updateItem(key, patch) {
      const state = store.getState();
      const item = state.items[key];
      if (!item) return;
      const next = merge(item, patch);
      if (next === item) return;
      store.setState({ items: { ...state.items, [key]: next } });
      if ("status" in patch || "retryAt" in patch) onListChanged();
    },
    addItems(items) {
      const state = store.getState();
      const fresh = items.filter((item, i) => !(keyOf(item) in state.items) && items.findIndex((o) => keyOf(o) === keyOf(item)) === i);
      if (fresh.length === 0) return;
      const added = Object.fromEntries(fresh.map((item) => [keyOf(item), item]));
      store.setState({ items: { ...state.items, ...added }, order: [...state.order, ...fresh.map(keyOf)] });
      onListChanged();
    },
    setRunning(mutate) {
      const running = new Set(store.getState().running);
      mutate(running);
      store.setState({ running });
    },
  };
}
