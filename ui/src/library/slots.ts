// The places where transfers (uploads, downloads, batch transfers, the transfers panel) and the
// video area plug into the main screen. The library browser reads these; the later domains fill
// them in when they start. Until then every slot is empty and its controls stay inactive.

import type { ReactNode } from "react";
import { create } from "zustand";
import type { Folder, Project } from "../service/records";

export interface BatchTransferHooks {
  downloadProject(project: Project, tree: readonly Folder[]): void;
  downloadFolder(project: Project, folder: Folder): void;
  downloadSelectedFolders(project: Project, tree: readonly Folder[], selected: readonly Folder[]): void;
}

/** An entry of the toolbar's "Upload" menu, below its divider. */
export interface UploadMenuEntry {
  label: string;
  icon: ReactNode;
  onSelect(): void;
}

export interface VideoAreaHooks {
  /** Loads the videos of a folder, or of the project root for null. */
  loadVideos(projectId: string, folderId: string | null): void;
  /** Empties the video list, its paging and statistics (a project was opened). */
  resetVideos(): void;
  clearVideoSelection(): void;
}

/** What the footer shows about the video area when it exists. */
export interface VideoSummary {
  listedCount: number;
  listedBytes: number;
  loadedBytes: number;
  selectedCount: number;
  selectedBytes: number;
  stats: { count: number; totalSize: number } | null;
}

export interface SlotState {
  /** Header: the "Transfers" button. */
  transfersButton: ReactNode | null;
  /** Project-detail view: the toolbar and the video area. */
  videoToolbar: ReactNode | null;
  videoArea: ReactNode | null;
  videoHooks: VideoAreaHooks | null;
  videoSummary: VideoSummary | null;
  /** Sidebar download buttons; without hooks they are disabled. */
  batchHooks: BatchTransferHooks | null;
  isPreparing: boolean;
  downloadableCount: number;
  /** Footer, right side. */
  batchStatus: string;
  activeDownloads: number;
  activeUploads: number;
  /** Toolbar: the upload entries of the "Upload" menu. */
  uploadMenu: UploadMenuEntry[];
  /** Video area: the open project's upload cards, shown before its videos, and whether it has any. */
  uploadCards: ReactNode | null;
  hasUploadCards: boolean;
}

export const useSlots = create<SlotState>(() => ({
  transfersButton: null,
  videoToolbar: null,
  videoArea: null,
  videoHooks: null,
  videoSummary: null,
  batchHooks: null,
  isPreparing: false,
  downloadableCount: 0,
  batchStatus: "",
  activeDownloads: 0,
  activeUploads: 0,
  uploadMenu: [],
  uploadCards: null,
  hasUploadCards: false,
}));
