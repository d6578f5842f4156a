// What the transfers panel's card shows for one upload or one download: the name, the size line,
// and which of the card's buttons the item's state allows. The panel joins these to the
// operations; the card draws a button only for the operations it is handed.

import { formatBytes } from "../common/format";
import { lastSegment } from "../engine/downloadPaths";
import type { DownloadItem } from "../engine/downloadItem";
import { chooseChunkSize, confirmedBytes, type UploadItem } from "../engine/uploadItem";

export type CardButton = "play" | "pause" | "retry" | "verify" | "openFolder" | "remove";

export interface CardView {
  label: string;
  sub: string;
  buttons: ReadonlySet<CardButton>;
}

/**
 * A download's card. "Start" runs a waiting or paused item next, "Retry" a failed one; a running
 * download can be paused unless it is only being verified.
 */
export function downloadCardView(item: DownloadItem): CardView {
  const buttons = new Set<CardButton>(["remove"]);
  switch (item.status) {
    case "pending":
    case "paused":
      buttons.add("play");
      break;
    case "failed":
      buttons.add("retry");
      break;
    case "downloading":
      if (item.phase !== "verifying") buttons.add("pause");
      break;
    case "completed":
      buttons.add("verify");
      break;
  }
  if (item.localPath) buttons.add("openFolder");
  return {
    label: lastSegment(item.relativePath) || item.filename,
    sub: formatBytes(Number(item.sizeBytes) || 0),
    buttons,
  };
}

/** An upload's card: the bytes sent so far while it moves or rests part-way, else its size. */
export function uploadCardView(item: UploadItem): CardView {
  const buttons = new Set<CardButton>(["remove"]);
  if (item.status === "pending" || item.status === "paused") buttons.add("play");
  else if (item.status === "uploading") buttons.add("pause");
  else if (item.status === "failed") buttons.add("retry");

  const size = formatBytes(item.fileSize);
  let sub = size;
  if ((item.status === "uploading" || item.status === "paused") && item.progress > 0) {
    // A restored item may know only its confirmed chunks.
    const sent =
      item.uploadedBytes ?? confirmedBytes(item.completedChunks ?? [], chooseChunkSize(item.fileSize), item.fileSize);
    sub = `${formatBytes(sent)} / ${size}`;
  } else if (item.status === "uploading") {
    sub = `0 / ${size}`;
  }
  return { label: item.fileName, sub, buttons };
}
