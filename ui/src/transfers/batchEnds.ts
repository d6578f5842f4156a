// What the page does when a batch ends (a project or folder download, a folder upload), and when
// a single transfer fails for good: a finished download writes its media hash list into the
// project's folder (unless turned off), and while the window does not have the focus one desktop
// notification tells how it went. A click on it brings the window forward with the transfers
// panel open on that tab.
import { invoke } from "../bridge/bridge";
import { listenDesktop, sendDesktopNotification } from "../bridge/desktop";
import { usePreferences } from "../common/preferences";
import { showToast } from "../common/toasts";
import type { QueuedBatch } from "../engine/batchDownloads";
import { failedForGood, followBatch, settledDownload, settledUpload, type BatchOutcome } from "../engine/batchEnds";
import { systemClock } from "../engine/clock";
import type { DownloadItem } from "../engine/downloadItem";
import { hashListEntries } from "../engine/mediaHashList";
import { currentDownloadManager } from "./downloads";
import { isAdoptingRestored } from "./keepTransfers";
import { openTransfersPanel, type TransfersTab } from "./panelState";
import { currentUploadManager } from "./uploadStore";

const LOG = "[Batches]";
const files = (n: number) => `${n} ${n === 1 ? "file" : "files"}`;

/** A desktop notification when the setting allows; the shell shows none while the window has the focus. */
function notify(id: string, title: string, body: string, tab: TransfersTab): void {
  if (!usePreferences.getState().desktopNotifications) return;
  sendDesktopNotification({ id, title, body, tab }).catch((error: unknown) =>
    console.log(LOG, "desktop notification not shown", error),
  );
}

/** The body of a batch's notification: what was done, and what failed. */
export function batchSummary(verb: string, title: string, outcome: BatchOutcome): string {
  const done = outcome.done.length;
  const failed = outcome.failed.length;
  if (failed === 0) return `${title}: ${files(done)} ${verb}.`;
  if (done === 0) return `${title}: ${files(failed)} failed.`;
  return `${title}: ${files(done)} ${verb}, ${failed} failed.`;
}

async function writeHashList(batch: QueuedBatch, done: readonly DownloadItem[]): Promise<void> {
  const entries = hashListEntries(batch.projectDir, done, batch.complete);
  if (entries.length === 0) return;
  try {
    const written = await invoke("write_media_hash_list", { root: batch.projectDir, files: entries });
    console.log(LOG, "media hash list", written.file, `${written.hashed} hashed`);
    if (written.failed.length > 0)
      showToast({
        type: "warning",
        message: `${files(written.failed.length)} of ${batch.title} differ from what its media hash list recorded before.`,
        duration: 0,
      });
  } catch (error) {
    showToast({
      type: "error",
      message: `The media hash list of ${batch.title} could not be written: ${String(error)}`,
      duration: 0,
    });
  }
}

/** How long failures are gathered into one notification. */
const FAILURE_GATHER_MS = 2000;

interface Failing {
  key: string;
  name: string;
  error?: string;
}

/** The notification of transfers that failed for good outside a batch. */
export function failureSummary(kind: TransfersTab, failed: readonly Failing[]): { title: string; body: string } {
  const noun = kind === "downloads" ? "Download" : "Upload";
  const first = failed[0]!;
  if (failed.length === 1)
    return { title: `${noun} failed`, body: first.error ? `${first.name}: ${first.error}` : first.name };
  return { title: `${failed.length} ${noun.toLowerCase()}s failed`, body: failed.map((f) => f.name).join(", ") };
}

/** Follows batches to their end while the main screen is up. */
export function createBatchEnds() {
  const following = new Set<() => void>();
  /** Keys that belong to a batch being followed: their failures are told with the batch. */
  const inBatch: Record<TransfersTab, Set<string>> = { downloads: new Set(), uploads: new Set() };
  let batches = 0;

  function follow<T>(
    store: Parameters<typeof followBatch<T>>[0],
    keys: readonly string[],
    settled: (item: T) => ReturnType<typeof settledDownload>,
    onEnd: (outcome: BatchOutcome) => void,
  ): void {
    let ended = false;
    let stop: (() => void) | null = null;
    stop = followBatch(store, keys, settled, systemClock, (outcome) => {
      ended = true;
      if (stop) following.delete(stop);
      onEnd(outcome);
    });
    if (!ended) following.add(stop);
  }

  function downloadsQueued(batch: QueuedBatch): void {
    const manager = currentDownloadManager();
    if (!manager) return;
    const id = `batch-${++batches}`;
    for (const key of batch.videoIds) inBatch.downloads.add(key);
    follow(manager.store, batch.videoIds, settledDownload, (outcome) => {
      for (const key of batch.videoIds) inBatch.downloads.delete(key);
      const items = manager.store.getState().items;
      const done = outcome.done.map((key) => items[key]).filter((item) => item !== undefined);
      if (usePreferences.getState().mediaHashList && batch.projectDir !== "") void writeHashList(batch, done);
      if (outcome.done.length + outcome.failed.length > 0)
        notify(id, "Download finished", batchSummary("downloaded", batch.title, outcome), "downloads");
    });
  }

  function uploadsQueued(batch: { title: string; ids: string[] }): void {
    const manager = currentUploadManager();
    if (!manager) return;
    const id = `batch-${++batches}`;
    for (const key of batch.ids) inBatch.uploads.add(key);
    follow(manager.store, batch.ids, settledUpload, (outcome) => {
      for (const key of batch.ids) inBatch.uploads.delete(key);
      if (outcome.done.length + outcome.failed.length > 0)
        notify(id, "Upload finished", batchSummary("uploaded", batch.title, outcome), "uploads");
    });
  }

  /**
   * Tells of items of a list that fail for good outside a batch, gathered over a moment into one
   * notification. Each change of an item is heard as the list makes it: the failures the list
   * holds when following begins are not news, nor are those that a restore hands over later (its
   * pages keep coming after sign-in).
   */
  function followFailures<T extends { status: string; retryAt?: number; autoResume?: boolean; error?: string }>(
    kind: TransfersTab,
    store: () => Parameters<typeof followBatch<T>>[0] | undefined,
    nameOf: (item: T) => string,
  ): () => void {
    let gathered: Failing[] = [];
    let timer: ReturnType<typeof setTimeout> | null = null;
    const flush = () => {
      timer = null;
      if (gathered.length > 0) {
        const { title, body } = failureSummary(kind, gathered);
        notify(`failed-${kind}-${++batches}`, title, body, kind);
      }
      gathered = [];
    };
    const stopList =
      store()
        ?.getState()
        .changes.listen((key, before, after) => {
          if (!after || !failedForGood(after) || (before && failedForGood(before))) return;
          if ((!before && isAdoptingRestored()) || inBatch[kind].has(key)) return;
          gathered.push({ key, name: nameOf(after), ...(after.error ? { error: after.error } : {}) });
          timer ??= setTimeout(flush, FAILURE_GATHER_MS);
        }) ?? (() => {});
    return () => {
      stopList();
      if (timer !== null) clearTimeout(timer);
    };
  }

  const stopFailures = [
    followFailures<DownloadItem>(
      "downloads",
      () => currentDownloadManager()?.store,
      (item) => item.filename,
    ),
    followFailures(
      "uploads",
      () => currentUploadManager()?.store,
      (item) => item.fileName,
    ),
  ];

  const stopActivation = listenDesktop("notification-activated", ({ tab }) => {
    if (tab === "downloads" || tab === "uploads") openTransfersPanel(tab);
  });

  return {
    downloadsQueued,
    uploadsQueued,
    dispose(): void {
      stopActivation();
      for (const stop of stopFailures) stop();
      for (const stop of following) stop();
      following.clear();
    },
  };
}
