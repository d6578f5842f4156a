// The application's batch transfers: the sidebar's project and folder downloads, the footer's
// status line and downloadable count, and "Upload Folder" in the toolbar's upload menu. Made when
// the main screen appears (after the download and upload managers), ended when it goes.

import { FolderUp } from "lucide-react";
import { createElement } from "react";
import { clearFolderSelection, loadFolders } from "../library/folders";
import { getLibrary, useLibrary } from "../library/libraryStore";
import { useSlots, type UploadMenuEntry } from "../library/slots";
import { useSessionStore } from "../service/sessionStore";
import { createBatchDownloads, type BatchState } from "../engine/batchDownloads";
import { currentDownloadManager } from "./downloads";
import { createFolderUpload } from "../engine/folderUpload";
import { openFolder, pageServices } from "./pageServices";
import { openTransfersPanel } from "./panelState";
import { currentUploadManager } from "./uploadStore";

/** Lets the page draw: a task after the next frame. */
function afterNextFrame(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => setTimeout(resolve, 0));
    else setTimeout(resolve, 0);
  });
}

export function startBatches(): () => void {
  const batches = createBatchDownloads({
    ...pageServices(),
    downloads: currentDownloadManager,
    openDownloadsPanel: () => openTransfersPanel("downloads"),
    clearFolderSelection,
  });
  const folderUpload = createFolderUpload({
    ...pageServices(),
    target: openFolder,
    uploads: currentUploadManager,
    reloadFolders: (projectId) => void loadFolders(projectId),
    yieldToPage: afterNextFrame,
  });

  const publish = (state: BatchState) => {
    const slots = useSlots.getState();
    if (
      slots.isPreparing !== state.isPreparing ||
      slots.batchStatus !== state.status ||
      slots.downloadableCount !== state.downloadableCount
    ) {
      useSlots.setState({
        isPreparing: state.isPreparing,
        batchStatus: state.status,
        downloadableCount: state.downloadableCount,
      });
    }
  };
  publish(batches.store.getState());

  const recount = () => {
    const { currentProject, folders, selection } = getLibrary();
    void batches.refreshDownloadableCount(currentProject, folders, selection.selectedIds);
  };

  const folderEntry: UploadMenuEntry = {
    label: "Upload Folder",
    icon: createElement(FolderUp, { className: "h-3.5 w-3.5" }),
    onSelect: () => void folderUpload.uploadFolder(),
  };
  useSlots.setState((s) => ({
    batchHooks: {
      downloadProject: (project, tree) => void batches.downloadProject(project, tree),
      downloadFolder: (project, folder) => void batches.downloadFolder(project, getLibrary().folders, folder),
      downloadSelectedFolders: (project, tree, selected) =>
        void batches.downloadSelectedFolders(project, tree, selected),
    },
    uploadMenu: [...s.uploadMenu.filter((e) => e.label !== folderEntry.label), folderEntry],
  }));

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
    useSlots.setState((s) => ({
      batchHooks: null,
      isPreparing: false,
      batchStatus: "",
      downloadableCount: 0,
      uploadMenu: s.uploadMenu.filter((e) => e !== folderEntry),
    }));
  };
}
