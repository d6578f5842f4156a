// The application's wiring of the transfer lists' persistence: the restore once at start, the
// saves while the lists change and the close request held while transfers run. Starts once per document, inside the shell only.
//
// The lists live in the managers, which exist while a user is signed in. A restore that finishes
// before anyone signed in is held here and handed to the managers when they start; until then it
// is what a save or the close question sees. The stored lists are listed page by page as they are
// read; the check of finished downloads (one disk and one network call each) runs afterwards and
// puts back in the queue only what it finds wanting, so neither new work nor the restored
// transfers wait for it.
//
// The user hears of what the lists' keeping cannot do: a stored list that cannot be restored, items
// left out of it, and saves that fail (once per run of failures; the notice goes once one works).

import { invoke, invokeJson, isNativeShell, listen } from "../bridge/bridge";
import { service } from "../service/api";
import { sessionToken, useSessionStore } from "../service/sessionStore";
import { dismissToast, showToast } from "../common/toasts";
import { systemClock } from "../engine/clock";
import type { DownloadItem } from "../engine/downloadItem";
import { sourceUrlOf } from "../engine/downloadManager";
import { currentDownloadManager, useDownloadManager } from "./downloads";
import {
  checkRestoredDownloads,
  createTransferSaver,
  guardWindowClose,
  makeSnapshot,
  pageGate,
  readStoredTransfers,
  saveFailedMessage,
  snapshotWriter,
  type RestoreDeps,
  type RestoredLists,
  type TransferSaver,
  type TransferSnapshot,
} from "../engine/persistence";
import { arrayView, changesWriter, type ListsChange, type ListView } from "../engine/stateChanges";
import { countOf } from "../engine/transferList";
import type { UploadItem } from "../engine/uploadItem";
import { currentUploadManager, useUploadManager } from "./uploadStore";

let started = false;
let saver: TransferSaver<PendingSave> | null = null;
const writeSnapshot = snapshotWriter();
const writeChanges = changesWriter();
/** A restore not yet handed to the managers. */
let held: RestoredLists | null = null;
/** Restored items are being handed to the managers. */
let adopting = false;
/** Settles once the stored lists are in (or could not be read). */
let restored: Promise<void> = Promise.resolve();

function downloadList(): readonly DownloadItem[] {
  const manager = currentDownloadManager();
  return manager
    ? manager.store.getState().order.map((id) => manager.store.getState().items[id]!)
    : (held?.downloads ?? []);
}

function uploadList(): readonly UploadItem[] {
  const manager = currentUploadManager();
  return manager
    ? manager.store.getState().order.map((id) => manager.store.getState().items[id]!)
    : (held?.uploads ?? []);
}

export function transferSnapshot(): TransferSnapshot {
  return makeSnapshot(downloadList(), uploadList(), Date.now());
}

/** The same as JSON text, as it is saved (the lists as they stand now; the text follows). */
export function transferSnapshotText(): Promise<string> {
  return writeSnapshot(downloadList(), uploadList(), Date.now());
}

/**
 * One save, made from the lists as they stood when it was taken: the change since what the core
 * holds when that is known, else the whole lists; `whole` gives the whole lists of the same moment
 * for when the core refuses the change.
 */
interface PendingSave {
  /** Null: nothing to hand over (nothing new came while the stored lists are read). */
  command: "save_download_state" | "save_download_changes" | null;
  text: string;
  saved(): void;
  whole: (() => Promise<PendingSave>) | null;
  /** Set once the lists went over whole (at once, or after a refused change). */
  wentWhole?: boolean;
  /**
   * Set for a change made while the stored lists are read: it lets the held pages go on once the
   * core has it, and if the core refuses it, the save waits for the read's end.
   */
  release?: () => void;
}

const NOTHING_TO_SAVE: PendingSave = { command: null, text: "", saved: () => {}, whole: null };

// The restored lists held before anyone signed in are plain arrays, seen afresh at each save (an
// item may be replaced in them meanwhile); a manager's list is followed with its journal.
function downloadView(): ListView<DownloadItem> {
  const manager = currentDownloadManager();
  if (!manager) return arrayView(held?.downloads ?? [], (i) => i.videoId);
  const { order, items } = manager.store.getState();
  return { order, get: (key) => items[key], source: manager, takeChanges: () => manager.takeListChanges() };
}

function uploadView(): ListView<UploadItem> {
  const manager = currentUploadManager();
  if (!manager) return arrayView(held?.uploads ?? [], (i) => i.id);
  const { order, items } = manager.store.getState();
  return { order, get: (key) => items[key], source: manager, takeChanges: () => manager.takeListChanges() };
}

/** The pages of a restore under way, held while a save of what came meanwhile goes to the core. */
const pages = pageGate();
/** A list changed while the stored lists are read, other than by taking in their pages. */
let changedWhileRestoring = false;

/**
 * A save while the stored lists are still read: what was added, changed or removed meanwhile goes
 * to the core at once, against the items listed so far (the pages wait meanwhile). A change of the
 * order, or lists not yet in the managers, wait for the read's end.
 */
async function takeSaveWhileRestoring(now: number): Promise<PendingSave> {
  if (!changedWhileRestoring || !currentDownloadManager() || !currentUploadManager()) return NOTHING_TO_SAVE;
  changedWhileRestoring = false;
  const release = await pages.hold();
  let change: ListsChange | null = null;
  try {
    if (writeChanges.learning) change = await writeChanges.changes(downloadView(), uploadView(), now);
  } catch (error) {
    release();
    throw error;
  }
  if (change && !change.empty && !change.ordered)
    return { command: "save_download_changes", text: change.text, saved: change.saved, whole: null, release };
  release();
  if (change?.empty) return NOTHING_TO_SAVE;
  await restored;
  return takeSave();
}

async function takeSave(): Promise<PendingSave> {
  const now = Date.now();
  if (writeChanges.learning) return takeSaveWhileRestoring(now);
  const whole = async (): Promise<PendingSave> => {
    const downloads = downloadList();
    const uploads = uploadList();
    return {
      command: "save_download_state",
      text: `{"state":${await writeSnapshot(downloads, uploads, now)}}`,
      saved: () =>
        writeChanges.know(
          arrayView(downloads, (i) => i.videoId),
          arrayView(uploads, (i) => i.id),
        ),
      whole: null,
    };
  };
  if (!writeChanges.knows) return whole();
  const change = await writeChanges.changes(downloadView(), uploadView(), now);
  return { command: "save_download_changes", text: change.text, saved: change.saved, whole };
}

/** Hands a save to the core; a refused change is followed by the whole lists at once. */
async function store(save: PendingSave): Promise<void> {
  if (!save.command) return;
  if (save.release) return storeWhileRestoring(save, save.release);
  save.wentWhole = !save.whole;
  try {
    await invokeJson(save.command, save.text);
    save.saved();
    return;
  } catch (error) {
    writeChanges.forget();
    if (!save.whole) throw error;
    console.log("[Transfers] the change was not saved; saving the lists whole", error);
  }
  save.wentWhole = true;
  const whole = await save.whole();
  if (!whole.command) return;
  await invokeJson(whole.command, whole.text);
  whole.saved();
}

/**
 * A change made while the stored lists are read: the held pages go on once the core has answered,
 * and a change it did not take goes again, as a usual save, once the lists are in.
 */
async function storeWhileRestoring(save: PendingSave, release: () => void): Promise<void> {
  try {
    await invokeJson("save_download_changes", save.text);
    save.saved();
    return;
  } catch (error) {
    console.log("[Transfers] the change was not saved; it is saved once the stored lists are in", error);
  } finally {
    release();
  }
  await restored;
  await store(await takeSave());
}

/** Saves both lists now, after a save already under way (Clear All, a new upload session). */
export async function saveTransfersNow(): Promise<void> {
  await saver?.saveNow();
}

/** Anything running or waiting to run, in either list. */
export function transfersBusy(): boolean {
  const downloads = currentDownloadManager()?.store.getState();
  const uploads = currentUploadManager()?.store.getState();
  if (
    downloads
      ? countOf(downloads, "downloading", "pending") > 0
      : (held?.downloads ?? []).some((i) => i.status === "pending")
  )
    return true;
  return uploads
    ? countOf(uploads, "uploading", "pending") > 0
    : (held?.uploads ?? []).some((i) => i.status === "pending");
}

/** Hands a held restore to managers that have just started (once a user signed in). */
export function adoptRestoredTransfers(): void {
  if (!held) return;
  const downloads = currentDownloadManager();
  const uploads = currentUploadManager();
  if (!downloads || !uploads) return;
  adopting = true;
  try {
    if (held.downloads) downloads.addItems(held.downloads);
    if (held.uploads) uploads.addItems(held.uploads);
  } finally {
    adopting = false;
  }
  held = null;
}

/**
 * True while restored items are being handed to the managers (the lists tell their followers at
 * once): the failures they bring happened in an earlier run and are not news.
 */
export function isAdoptingRestored(): boolean {
  return adopting;
}

/**
 * A finished download whose check found it wanting goes back in the queue, unless the user has
 * done something with it meanwhile.
 */
function requeueRestored(item: DownloadItem, patch: Partial<DownloadItem>): void {
  const manager = currentDownloadManager();
  if (manager) {
    manager.reopenFinished(item.videoId, item.localPath, patch);
    return;
  }
  const list = held?.downloads;
  const at = list?.findIndex((i) => i.videoId === item.videoId) ?? -1;
  if (list && at >= 0 && list[at]!.status === "completed") list[at] = { ...list[at]!, ...patch };
}

/** Notifications that stay until read: they may come while the sign-in screen is shown. */
const lasting = (message: string) => showToast({ type: "error", message, duration: 0 });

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
  const quiet = (p: Promise<unknown>) => p.catch(() => {});
  await Promise.all([
    quiet(currentUploadManager()?.haltForClose() ?? invoke("pause_all_uploads")),
    quiet(currentDownloadManager()?.haltForClose() ?? invoke("pause_all_downloads")),
  ]);
}

/** Starts keeping the lists; a second call in the same document does nothing. */
export function startKeepingTransfers(): void {
  if (started || !isNativeShell()) return;
  started = true;
  let failureNotice: string | null = null;
  const keeper = createTransferSaver<PendingSave>({
    clock: systemClock,
    snapshot: takeSave,
    save: store,
    wasWhole: (save) => save.wentWhole === true,
    onFailure: (error) => (failureNotice = lasting(saveFailedMessage(error))),
    onRecovery: () => {
      if (failureNotice) dismissToast(failureNotice);
      failureNotice = null;
    },
  });
  saver = keeper;

  // Every change of either list, and a list going away (signing out), leads to a save.
  const follow = (store: { subscribe(listener: () => void): () => void } | undefined) =>
    store?.subscribe(() => {
      if (!adopting) changedWhileRestoring = true;
      keeper.changed();
    }) ?? (() => {});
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
  guardWindowClose({
    invoke,
    listen,
    busy: transfersBusy,
    // A close asked for while the stored lists are still being read waits for them: the final
    // save must hold them as well as what was queued meanwhile.
    snapshot: async () => {
      await restored;
      return takeSave();
    },
    pauseEverything,
    save: (s) => keeper.saveNow(s),
    closing: () => keeper.dispose(),
  });

  const restoreDeps: RestoreDeps = {
    invoke,
    sessionToken: whenSessionRead,
    fetchSourceUrl: (videoId) => sourceUrlOf(service, videoId),
    report: lasting,
    gate: pages,
  };
  // Each page of the stored lists is listed as it comes: held until the managers start (someone
  // signs in), else handed to them at once, so that the first cards are drawn while the rest comes.
  const known = writeChanges.learn();
  const listPage = (page: RestoredLists) => {
    // What the core holds, as far as the page knows it: the items it lists. (The core holds those
    // the page left out as well; it then refuses the first save of changes, and the lists go whole.)
    known.add(page.downloads, page.uploads);
    const into = (held ??= { downloads: null, uploads: null });
    if (page.downloads) for (const item of page.downloads) (into.downloads ??= []).push(item);
    if (page.uploads) for (const item of page.uploads) (into.uploads ??= []).push(item);
    into.downloads ??= page.downloads && [];
    into.uploads ??= page.uploads && [];
    adoptRestoredTransfers();
  };
  // Saves go from the start: while the stored lists are read, what comes meanwhile is saved against
  // the part listed so far (see takeSaveWhileRestoring).
  keeper.enable();
  restored = readStoredTransfers(restoreDeps, listPage)
    .catch((): RestoredLists => ({ downloads: null, uploads: null }))
    .then((lists) => {
      // The core now holds what it read (nothing, when the read failed): saves carry changes from it.
      known.done();
      keeper.changed();
      void checkRestoredDownloads(lists.downloads ?? [], restoreDeps, requeueRestored);
    });
}
