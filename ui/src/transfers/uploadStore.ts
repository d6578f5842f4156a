// Where the page keeps its current upload manager, and the hooks that read its list: what the
// views and the other transfer pieces need of the uploads, apart from how the manager is started.

import { create, useStore } from "zustand";
import { countOf, emptyTransferList } from "../engine/transferList";
import type { UploadListState, UploadManager } from "../engine/uploadManager";

export const useUploadManager = create<{ manager: UploadManager | null }>(() => ({ manager: null }));

const emptyList = emptyTransferList<UploadListState["items"][string]>();

/** A value from the current upload list (an empty list while signed out). */
export function useUploads<T>(selector: (state: UploadListState) => T): T {
  const manager = useUploadManager((s) => s.manager);
  return useStore(manager?.store ?? emptyList, selector);
}

export function currentUploadManager(): UploadManager | null {
  return useUploadManager.getState().manager;
}

/** Items being sent now, as the header and the footer count them. */
export function activeUploadCount(state: UploadListState): number {
  return countOf(state, "uploading");
}
