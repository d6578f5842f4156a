// The transfers as the library's screens show them: the open project's downloads, upload menu and
// upload cards, and the footer's counts. The main screen reads these and hands them in.
import { FolderUp, Upload } from "lucide-react";
import { useMemo } from "react";
import { useShallow } from "zustand/react/shallow";
import type { FooterTransfers, ProjectTransfers, UploadMenuEntry } from "../library/transferParts";
import type { Video } from "../service/records";
import { batchTransfers } from "./batches";
import { currentDownloadManager } from "./downloads";
import { useTransferStatus } from "./transferStatus";
import { UploadCards } from "./UploadCards";
import { currentUploadManager } from "./uploadStore";

const uploadMenu: readonly UploadMenuEntry[] = [
  {
    label: "Upload Files",
    icon: <Upload className="h-3.5 w-3.5" />,
    onSelect: () => void currentUploadManager()?.pickFilesForUpload(),
  },
  {
    label: "Upload Folder",
    icon: <FolderUp className="h-3.5 w-3.5" />,
    onSelect: () => batchTransfers.uploadFolder(),
  },
];

const uploadCards = <UploadCards />;

const actions = {
  downloadProject: batchTransfers.downloadProject,
  downloadFolder: batchTransfers.downloadFolder,
  downloadSelectedFolders: batchTransfers.downloadSelectedFolders,
  downloadVideo: (video: Video) => void currentDownloadManager()?.queueVideoDownload(video),
  downloadVideos: (videos: readonly Video[]) => {
    currentDownloadManager()
      ?.queueVideoDownloads(videos)
      .catch((error: unknown) => console.error("Failed to queue downloads", error));
  },
};

export function useProjectTransfers(): ProjectTransfers {
  const isPreparing = useTransferStatus((s) => s.isPreparing);
  const hasUploadCards = useTransferStatus((s) => s.hasUploadCards);
  return useMemo(
    () => ({ ...actions, uploadMenu, uploadCards, isPreparing, hasUploadCards }),
    [isPreparing, hasUploadCards],
  );
}

export function useFooterTransfers(): FooterTransfers {
  return useTransferStatus(
    useShallow(({ batchStatus, activeDownloads, activeUploads, downloadableCount }) => ({
      batchStatus,
      activeDownloads,
      activeUploads,
      downloadableCount,
    })),
  );
}
