// What the library's screens show and offer of the transfers. The library knows nothing of how
// transfers work: the main screen, which composes both, hands these in.
import type { ReactNode } from "react";
import type { Folder, Project, Video } from "../service/records";

/** An entry of the toolbar's "Upload" menu, below its divider. */
export interface UploadMenuEntry {
  label: string;
  icon: ReactNode;
  onSelect(): void;
}

/** The open project's transfers: the sidebar's and the videos' downloads, the upload menu and cards. */
export interface ProjectTransfers {
  downloadProject(project: Project, tree: readonly Folder[]): void;
  downloadFolder(project: Project, folder: Folder): void;
  downloadSelectedFolders(project: Project, tree: readonly Folder[], selected: readonly Folder[]): void;
  /** One video's download (a card's or a row's button). */
  downloadVideo(video: Video): void;
  /** The selected videos, in listed order, with one folder question for all. */
  downloadVideos(videos: readonly Video[]): void;
  /** A batch is being prepared: the sidebar's download buttons wait. */
  isPreparing: boolean;
  uploadMenu: readonly UploadMenuEntry[];
  /** The open project's upload cards, shown before its videos, and whether there are any. */
  uploadCards: ReactNode;
  hasUploadCards: boolean;
}

/** What the footer shows on its right side. */
export interface FooterTransfers {
  batchStatus: string;
  activeDownloads: number;
  activeUploads: number;
  /** Videos of the open project that can be downloaded, counted by the batch transfers. */
  downloadableCount: number;
}
