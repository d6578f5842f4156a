// The application's wiring of the transfer lists' persistence: the restore once at start, the
// saves while the lists change and the close request held while transfers run. Starts once per document, inside the shell only.
//
// The lists live in the managers, which exist while a user is signed in. A restore that finishes
// before anyone signed in is held here and handed to the managers when they start; until then it
// is what a save or the close question sees.

import { invoke, invokeJson, isNativeShell, listen } from "../bridge/bridge";
import { apiUrl } from "../service/config";
import { sessionToken, useSessionStore } from "../service/sessionStore";
import { systemClock } from "./clock";
import type { DownloadItem } from "./downloadItem";
import { sourceUrlOf } from "./downloadManager";
import { currentDownloadManager, useDownloadManager } from "./downloads";
import {
  createTransferSaver,
  guardWindowClose,
  makeSnapshot,
  restoreTransfers,
  snapshotWriter,
  type RestoredLists,
  type TransferSaver,
  type TransferSnapshot,
} from "./persistence";
import { countOf } from "./transferList";
import type { UploadItem } from "./uploadItem";
import { currentUploadManager, useUploadManager } from "./uploads";

let started = false;
let saver: TransferSaver<string> | null = null;
const writeSnapshot = snapshotWriter();
/** A restore not yet handed to the managers. */
let held: RestoredLists | null = null;

function downloadList(): readonly DownloadItem[] {
  const manager = currentDownloadManager();
  return manager ? manager.store.getState().order.map((id) => manager.store.getState().items[id]!) : (held?.downloads ?? []);
}

function uploadList(): readonly UploadItem[] {
  const manager = currentUploadManager();
  return manager ? manager.store.getState().order.map((id) => manager.store.getState().items[id]!) : (held?.uploads ?? []);
}

export function transferSnapshot(): TransferSnapshot {
  return makeSnapshot(downloadList(), uploadList(), Date.now());
}

/** The same as JSON text, as it is saved (the lists as they stand now; the text follows). */
export function transferSnapshotText(): Promise<string> {
  return writeSnapshot(downloadList(), uploadList(), Date.now());
}

/** Saves both lists now, after a save already under way (Clear All, a new upload session). */
export function saveTransfersNow(): Promise<void> {
  return saver?.saveNow() ?? Promise.resolve();
}

/** Anything running or waiting to run, in either list. */
export function transfersBusy(): boolean {
  const downloads = currentDownloadManager()?.store.getState();
  const uploads = currentUploadManager()?.store.getState();
  if (downloads ? countOf(downloads, "downloading", "pending") > 0 : (held?.downloads ?? []).some((i) => i.status === "pending")) return true;
  return uploads ? countOf(uploads, "uploading", "pending") > 0 : (held?.uploads ?? []).some((i) => i.status === "pending");
}

/** Hands a held restore to managers that have just started (once a user signed in). */
export function adoptRestoredTransfers(): void {
  if (!held) return;
  const downloads = currentDownloadManager();
  const uploads = currentUploadManager();
  if (!downloads || !uploads) return;
  if (held.downloads) downloads.addItems(held.downloads);
  if (held.uploads) uploads.addItems(held.uploads);
  held = null;
}

function whenSessionRead(): Promise<string> {
  if (useSessionStore.getState().ready) return Promise.resolve(sessionToken());
  return new Promise((resolve) => {
    const stop = useSessionStore.subscribe((s) => {
      if (!s.ready) return;
      stop();
      resolve(s.sessionToken);
    });
  });
}

async function pauseEverything(): Promise<void> {
  const downloads = currentDownloadManager();
  const uploads = currentUploadManager();
  for (const service of downloads?.services.values() ?? []) service.cancel();
  for (const service of uploads?.services.values() ?? []) service.pause();
  const uploading = uploads ? uploads.store.getState().order.filter((id) => uploads.store.getState().items[id]?.status === "uploading") : [];
  const quiet = (p: Promise<unknown>) => p.catch(() => {});
  await Promise.all([
    quiet(invoke("pause_all_uploads")),
    quiet(invoke("pause_all_downloads")),
    ...uploading.map((transferId) => quiet(invoke("pause_upload", { transferId }))),
  ]);
}

/** Starts keeping the lists; a second call in the same document does nothing. */
export function startKeepingTransfers(): void {
  if (started || !isNativeShell()) return;
  started = true;
  const save = (text: string) => invokeJson("save_download_state", `{"state":${text}}`);
  const keeper = createTransferSaver({ clock: systemClock, snapshot: transferSnapshotText, save });
  saver = keeper;

  // Every change of either list, and a list going away (signing out), leads to a save.
  const follow = (store: { subscribe(listener: () => void): () => void } | undefined) => store?.subscribe(() => keeper.changed()) ?? (() => {});
  let stopDownloads = follow(currentDownloadManager()?.store);
  let stopUploads = follow(currentUploadManager()?.store);
  useDownloadManager.subscribe((s, prev) => {
    if (s.manager === prev.manager) return;
    stopDownloads();
    stopDownloads = follow(s.manager?.store);
    keeper.changed();
  });
  useUploadManager.subscribe((s, prev) => {
    if (s.manager === prev.manager) return;
    stopUploads();
    stopUploads = follow(s.manager?.store);
    keeper.changed();
  });
  guardWindowClose({ invoke, listen, busy: transfersBusy, snapshot: transferSnapshotText, pauseEverything, save: (s) => keeper.saveNow(s) });

  void restoreTransfers({
    invoke,
    sessionToken: whenSessionRead,
    fetchSourceUrl: (videoId) => sourceUrlOf({ fetch: (input, init) => fetch(input, init), apiUrl, sessionToken }, videoId),
  }).then((lists) => {
    held = lists;
    adoptRestoredTransfers();
    keeper.enable();
  });
}
