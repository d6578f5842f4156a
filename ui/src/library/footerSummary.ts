// The footer's left-hand summary of what is shown or selected in the project-detail view.

import type { Folder, Project } from "../service/records";
import { selectedBytes, selectedFileCount } from "./folderSelection";
import { formatBytes } from "../common/format";
import type { VideoSummary } from "./slots";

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
