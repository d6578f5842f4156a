// The user's operations on the two transfer lists as the panel offers them, bound to the current
// managers, and the panel's two selections (upload ids and download video ids). An item that
// leaves its list by any way also leaves its selection.

import { create } from "zustand";
import { currentDownloadManager, useDownloadManager } from "./downloads";
import { saveTransfersNow } from "./keepTransfers";
import type { TransferListState } from "../engine/transferList";
import { currentUploadManager, useUploadManager } from "./uploadStore";

export type TransferKind = "uploads" | "downloads";

export interface TransferSelection {
  uploads: ReadonlySet<string>;
  downloads: ReadonlySet<string>;
}

export const useTransferSelection = create<TransferSelection>(() => ({ uploads: new Set(), downloads: new Set() }));

function listState(kind: TransferKind): Pick<TransferListState<unknown>, "order" | "items"> | null {
  const manager = kind === "uploads" ? currentUploadManager() : currentDownloadManager();
  return manager ? manager.store.getState() : null;
}

export function toggleSelected(kind: TransferKind, key: string): void {
  useTransferSelection.setState((s) => {
    const next = new Set(s[kind]);
    if (!next.delete(key)) next.add(key);
    return { [kind]: next };
  });
}

/** Every item selected: the selection empties; otherwise every item is selected. */
export function toggleSelectAll(kind: TransferKind): void {
  const order = listState(kind)?.order ?? [];
  const selected = useTransferSelection.getState()[kind];
  const all = order.length > 0 && selected.size === order.length && order.every((key) => selected.has(key));
  useTransferSelection.setState({ [kind]: all ? new Set<string>() : new Set(order) });
}

export function clearSelection(kind: TransferKind): void {
  useTransferSelection.setState({ [kind]: new Set<string>() });
}

const selected = (kind: TransferKind) => [...useTransferSelection.getState()[kind]];

/** Drops from the selection the keys that are no longer in the list. */
function pruneSelection(kind: TransferKind): void {
  const chosen = useTransferSelection.getState()[kind];
  if (chosen.size === 0) return;
  const items = listState(kind)?.items ?? {};
  const kept = new Set([...chosen].filter((key) => key in items));
  if (kept.size !== chosen.size) useTransferSelection.setState({ [kind]: kept });
}

/** Keeps the selections to the items listed; returns the function that stops it. */
export function followSelections(): () => void {
  const follow = (
    kind: TransferKind,
    store:
      { subscribe(l: (s: TransferListState<unknown>, p: TransferListState<unknown>) => void): () => void } | undefined,
  ) =>
    store?.subscribe((s, prev) => {
      if (s.shape !== prev.shape) pruneSelection(kind);
    }) ?? (() => {});
  let stopDownloads = follow("downloads", currentDownloadManager()?.store);
  let stopUploads = follow("uploads", currentUploadManager()?.store);
  const stopManagers = [
    useDownloadManager.subscribe((s, prev) => {
      if (s.manager === prev.manager) return;
      stopDownloads();
      stopDownloads = follow("downloads", s.manager?.store);
      pruneSelection("downloads");
    }),
    useUploadManager.subscribe((s, prev) => {
      if (s.manager === prev.manager) return;
      stopUploads();
      stopUploads = follow("uploads", s.manager?.store);
      pruneSelection("uploads");
    }),
  ];
  return () => {
    stopDownloads();
    stopUploads();
    for (const stop of stopManagers) stop();
  };
}

const withDownloads = (run: (m: NonNullable<ReturnType<typeof currentDownloadManager>>) => unknown) => () => {
  const manager = currentDownloadManager();
  if (manager) void run(manager);
};

export const downloadOps = {
  toggle: (videoId: string) => withDownloads((m) => m.toggleDownload(videoId))(),
  pause: (videoId: string) => withDownloads((m) => m.pauseDownloadItem(videoId))(),
  remove: (videoId: string) => withDownloads((m) => m.removeDownloadItem(videoId))(),
  openFolder: (videoId: string) => withDownloads((m) => m.openDownloadFolder(videoId))(),
  verify: (videoId: string) => withDownloads((m) => m.verifyDownload(videoId))(),
  pauseAll: withDownloads((m) => m.pauseAllDownloads()),
  resumeAll: withDownloads((m) => m.resumeAllDownloads()),
  verifyAll: withDownloads((m) => m.verifyAllDownloads()),
  clearCompleted: withDownloads((m) => m.clearCompletedDownloads()),
  clearAll: withDownloads(async (m) => {
    await m.clearAllDownloads();
    clearSelection("downloads");
    saveTransfersNow();
  }),
  pauseSelected: withDownloads((m) => m.pauseDownloads(selected("downloads"))),
  resumeSelected: withDownloads((m) => m.resumeDownloads(selected("downloads"))),
  clearSelected: withDownloads(async (m) => {
    const chosen = selected("downloads");
    clearSelection("downloads");
    await m.clearDownloads(chosen);
  }),
};

const withUploads = (run: (m: NonNullable<ReturnType<typeof currentUploadManager>>) => unknown) => () => {
  const manager = currentUploadManager();
  if (manager) void run(manager);
};

const uploadItem = (m: NonNullable<ReturnType<typeof currentUploadManager>>, id: string) =>
  m.store.getState().items[id];

export const uploadOps = {
  pause: (id: string) =>
    withUploads((m) => {
      const item = uploadItem(m, id);
      return item && m.pauseUploadItem(item);
    })(),
  resume: (id: string) =>
    withUploads((m) => {
      const item = uploadItem(m, id);
      if (item) m.resumeUploadItem(item);
    })(),
  retry: (id: string) =>
    withUploads((m) => {
      const item = uploadItem(m, id);
      if (item) m.retryUploadItem(item);
    })(),
  remove: (id: string) =>
    withUploads((m) => {
      const item = uploadItem(m, id);
      if (item) m.removeUploadItem(item);
    })(),
  pauseSelected: withUploads((m) => m.pauseUploads(selected("uploads"))),
  resumeSelected: withUploads((m) => m.resumeUploads(selected("uploads"))),
  clearSelected: withUploads((m) => {
    const chosen = selected("uploads");
    clearSelection("uploads");
    m.clearUploads(chosen);
  }),
  uploadAllPending: withUploads((m) => m.uploadAllPending()),
};
