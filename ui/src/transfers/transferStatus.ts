// What the transfers show outside their panel: how many run in each direction, the batch
// transfers' status line and downloadable count, and whether the open project has upload cards.
// The downloads, uploads and batches publish here; the header button and the main screen read it.
import { create } from "zustand";

export interface TransferStatus {
  activeDownloads: number;
  activeUploads: number;
  batchStatus: string;
  downloadableCount: number;
  isPreparing: boolean;
  hasUploadCards: boolean;
}

export const idleTransferStatus: TransferStatus = {
  activeDownloads: 0,
  activeUploads: 0,
  batchStatus: "",
  downloadableCount: 0,
  isPreparing: false,
  hasUploadCards: false,
};

export const useTransferStatus = create<TransferStatus>(() => ({ ...idleTransferStatus }));

/** Sets what changed, and nothing when nothing did, so that no reader draws again for nothing. */
export function publishTransferStatus(change: Partial<TransferStatus>): void {
  const now = useTransferStatus.getState();
  if ((Object.keys(change) as (keyof TransferStatus)[]).some((key) => now[key] !== change[key]))
    useTransferStatus.setState(change);
}
