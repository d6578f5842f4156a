// The footer's left-hand summary of what is shown or selected in the project-detail view.

import type { Folder, Project, Video } from "../service/records";
import { selectedBytes, selectedFileCount } from "./folderSelection";
import { formatBytes } from "../common/format";

/** What the footer shows about the video area. */
export interface VideoSummary {
  listedCount: number;
  listedBytes: number;
  loadedBytes: number;
  selectedCount: number;
  selectedBytes: number;
  stats: { count: number; totalSize: number } | null;
}

const bytesOf = (videos: readonly Video[]) => videos.reduce((sum, v) => sum + (v.size ?? 0), 0);

/** The video area's loaded videos, the ones its search and filter list, and the selection. */
export function summariseVideos(input: {
  videos: readonly Video[];
  listed: readonly Video[];
  selectedIds: ReadonlySet<string>;
  stats: { count: number; totalSize: number } | null;
}): VideoSummary {
  const { videos, listed, selectedIds, stats } = input;
  return {
    listedCount: listed.length,
    listedBytes: bytesOf(listed),
    loadedBytes: bytesOf(videos),
    selectedCount: selectedIds.size,
    selectedBytes: bytesOf(videos.filter((v) => selectedIds.has(v.id))),
    stats,
  };
}

const files = (n: number) => `${n} ${n === 1 ? "file" : "files"}`;
const items = (n: number) => `${n} ${n === 1 ? "item" : "items"}`;

export function footerSummary(input: {
  project: Project;
  folders: readonly Folder[];
  selectedIds: ReadonlySet<string>;
  activeFolderId: string | null;
  downloadableCount: number;
  videos: VideoSummary | null;
}): string {
  const { project, folders, selectedIds, activeFolderId, downloadableCount, videos } = input;
  if (selectedIds.size > 0) {
    const count =
      downloadableCount > 0
        ? `${downloadableCount} downloadable ${downloadableCount === 1 ? "file" : "files"}`
        : files(selectedFileCount(folders, selectedIds));
    return `${count} · ${formatBytes(selectedBytes(folders, selectedIds))}`;
  }
  if (videos && videos.selectedCount > 0)
    return `${videos.selectedCount} selected · ${formatBytes(videos.selectedBytes)}`;
  if (activeFolderId !== null) return `${items(videos?.listedCount ?? 0)} · ${formatBytes(videos?.loadedBytes ?? 0)}`;
  // Project root. Without a video area yet, the project's own count stands in for the listing.
  const count = videos?.stats?.count ?? videos?.listedCount ?? project.videoCount;
  const bytes = videos?.stats?.totalSize ?? videos?.listedBytes ?? 0;
  return `${items(count)} · ${formatBytes(bytes)}`;
}
