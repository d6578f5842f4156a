// The application's batch transfers: the sidebar's project and folder downloads, the footer's
// status line and downloadable count, and "Upload Folder". Made when the main screen appears
// (after the download and upload managers), ended when it goes.

import { clearFolderSelection, loadFolders } from "../library/folders";
import { getLibrary, useLibrary } from "../library/libraryStore";
import type { Folder, Project } from "../service/records";
import { useSessionStore } from "../service/sessionStore";
import { createBatchDownloads, type BatchDownloads, type BatchState } from "../engine/batchDownloads";
import { currentDownloadManager } from "./downloads";
import { createFolderUpload, type FolderUpload } from "../engine/folderUpload";
import { openFolder, pageServices } from "./pageServices";
import { openTransfersPanel } from "./panelState";
import { createBatchEnds } from "./batchEnds";
import { showError } from "../common/toasts";
import { idleTransferStatus, publishTransferStatus } from "./transferStatus";
import { currentUploadManager } from "./uploadStore";

let current: { batches: BatchDownloads; folderUpload: FolderUpload } | null = null;

/** The user's batch operations; nothing happens while the main screen is away. */
export const batchTransfers = {
  downloadProject(project: Project, tree: readonly Folder[]): void {
    void current?.batches.downloadProject(project, tree);
  },
  downloadFolder(project: Project, folder: Folder): void {
    void current?.batches.downloadFolder(project, getLibrary().folders, folder);
  },
  downloadSelectedFolders(project: Project, tree: readonly Folder[], selected: readonly Folder[]): void {
    void current?.batches.downloadSelectedFolders(project, tree, selected);
  },
  uploadFolder(): void {
    void current?.folderUpload.uploadFolder();
  },
  /** A folder dropped on the window, into a project and one of its folders. */
  uploadFolderAt(path: string, target: { projectId: string; folderId: string | null }): void {
    void current?.folderUpload.uploadFolderAt(path, target);
  },
};

/** Lets the page draw: a task after the next frame. */
function afterNextFrame(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => setTimeout(resolve, 0));
    else setTimeout(resolve, 0);
  });
}

export function startBatches(): () => void {
  const ends = createBatchEnds();
  const batches = createBatchDownloads({
    ...pageServices(),
    downloads: currentDownloadManager,
    openDownloadsPanel: () => openTransfersPanel("downloads"),
    clearFolderSelection,
    onBatchQueued: ends.downloadsQueued,
  });
  const folderUpload = createFolderUpload({
    ...pageServices(),
    target: openFolder,
    uploads: currentUploadManager,
    reloadFolders: (projectId) => void loadFolders(projectId),
    yieldToPage: afterNextFrame,
    onBatchQueued: ends.uploadsQueued,
    report: showError,
  });

  const mine = { batches, folderUpload };
  current = mine;

  const publish = (state: BatchState) =>
    publishTransferStatus({
      isPreparing: state.isPreparing,
      batchStatus: state.status,
      downloadableCount: state.downloadableCount,
    });
  publish(batches.store.getState());

  const recount = () => {
    const { currentProject, folders, selection } = getLibrary();
    void batches.refreshDownloadableCount(currentProject, folders, selection.selectedIds);
  };

  const stops = [
    batches.store.subscribe(publish),
    useLibrary.subscribe((s, prev) => {
      if (
        s.selection.selectedIds !== prev.selection.selectedIds ||
        s.currentProject !== prev.currentProject ||
        s.folders !== prev.folders
      )
        recount();
    }),
    useSessionStore.subscribe((s, prev) => {
      if (s.sessionToken !== prev.sessionToken) recount();
    }),
  ];
  recount();

  return () => {
    for (const stop of stops) stop();
    batches.dispose();
    ends.dispose();
    if (current === mine) current = null;
    const { isPreparing, batchStatus, downloadableCount } = idleTransferStatus;
    publishTransferStatus({ isPreparing, batchStatus, downloadableCount });
  };
}
