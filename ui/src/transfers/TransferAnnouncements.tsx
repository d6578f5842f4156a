// Says through the page's live region (announcer) when a transfer is done: "Download complete:
// a.mov", "Upload complete: b.mov". Failures are said by their error notification already, and
// progress never. Transfers that finish together (a batch) are said in one line, and items that
// arrive already done (a restored list) are not said at all. Each change of an item is heard as
// the list makes it, so following costs the same however long the list is.
import { useEffect } from "react";
import type { StoreApi } from "zustand/vanilla";
import { announce } from "../components/announcer";
import type { TransferListState } from "../engine/transferList";
import { useDownloadManager } from "./downloads";
import { useUploadManager } from "./uploadStore";

/** How long finishing transfers are gathered into one announcement. */
export const GATHER_MS = 1000;

type Kind = "download" | "upload";

/** The name of a finished item, or null while it is not (newly) finished. */
type Finished<T> = (item: T, before: string) => string | null;

/** Calls `done(name)` for each item that becomes finished; returns the function that stops it. */
export function watchFinished<T extends { status: string }>(
  store: StoreApi<TransferListState<T>>,
  finished: Finished<T>,
  done: (name: string) => void,
): () => void {
  return store.getState().changes.listen((_key, before, after) => {
    if (!before || !after || before.status === after.status) return;
    const name = finished(after, before.status);
    if (name !== null) done(name);
  });
}

const downloadFinished: Finished<{ status: string; filename?: string; relativePath?: string }> = (item) =>
  item.status === "completed" ? (item.relativePath?.split("/").pop() ?? item.filename ?? "") : null;

const uploadFinished: Finished<{ status: string; fileName?: string }> = (item, before) =>
  (item.status === "processing" || item.status === "completed") && before !== "processing"
    ? (item.fileName ?? "")
    : null;

/** Gathers finished transfers for `GATHER_MS` and announces them in one line. */
export function gatherer(say: (text: string) => void = announce, wait = GATHER_MS) {
  let pending: { kind: Kind; name: string }[] = [];
  let timer: ReturnType<typeof setTimeout> | null = null;
  const flush = () => {
    timer = null;
    const batch = pending;
    pending = [];
    if (batch.length === 1) {
      const [{ kind, name }] = batch as [{ kind: Kind; name: string }];
      say(`${kind === "download" ? "Download" : "Upload"} complete: ${name}`);
    } else if (batch.length > 1) {
      const downloads = batch.filter((b) => b.kind === "download").length;
      const uploads = batch.length - downloads;
      const parts = [
        downloads > 0 ? `${downloads} ${downloads === 1 ? "download" : "downloads"}` : "",
        uploads > 0 ? `${uploads} ${uploads === 1 ? "upload" : "uploads"}` : "",
      ].filter(Boolean);
      say(`${parts.join(" and ")} complete`);
    }
  };
  return {
    add(kind: Kind, name: string) {
      pending.push({ kind, name });
      timer ??= setTimeout(flush, wait);
    },
    stop() {
      if (timer !== null) clearTimeout(timer);
      timer = null;
      pending = [];
    },
  };
}

/** Follows both transfer lists while the main screen is up; draws nothing. */
export function TransferAnnouncements() {
  const downloads = useDownloadManager((s) => s.manager);
  const uploads = useUploadManager((s) => s.manager);
  useEffect(() => {
    const gather = gatherer();
    const stops = [
      downloads ? watchFinished(downloads.store, downloadFinished, (name) => gather.add("download", name)) : null,
      uploads ? watchFinished(uploads.store, uploadFinished, (name) => gather.add("upload", name)) : null,
    ];
    return () => {
      for (const stop of stops) stop?.();
      gather.stop();
    };
  }, [downloads, uploads]);
  return null;
}
