// The video area's state and operations: loading a project root page by page or a folder at
// once, the statistics, the selection with select-all, and the single and bulk writes. Screens
// read `useVideos` and call these functions.

import { create } from "zustand";
import { service } from "../service/api";
import { toVideo, toVideoStats, type Video, type VideoStats } from "../service/records";
import { getLibrary } from "./libraryStore";
import { showToast } from "../common/toasts";
import { listVideos, type VideoFilter } from "./videoListing";

export const PAGE_SIZE = 100;
export const SELECT_ALL_LIMIT = 1000;

export type VideoDialog =
  { kind: "rename"; video: Video } | { kind: "delete"; video: Video } | { kind: "delete-selected" } | null;

export interface VideoState {
  videos: Video[];
  loading: boolean;
  cursor: string | null;
  hasMore: boolean;
  loadingMore: boolean;
  stats: VideoStats | null;
  search: string;
  filter: VideoFilter;
  selectedIds: ReadonlySet<string>;
  dialog: VideoDialog;
}

export const initialVideoState: VideoState = {
  videos: [],
  loading: false,
  cursor: null,
  hasMore: false,
  loadingMore: false,
  stats: null,
  search: "",
  filter: "all",
  selectedIds: new Set(),
  dialog: null,
};

export const useVideos = create<VideoState>(() => ({ ...initialVideoState }));
const set = useVideos.setState;
const get = useVideos.getState;

/** The videos shown now, for the current search, filter and sort order. */
export function listedVideos(): Video[] {
  const { videos, search, filter } = get();
  return listVideos(videos, search, filter, getLibrary().sortOrder);
}

/** The count the bars show: the project's statistics at the root, else the listed videos. */
export function assetCount(listedCount: number): number {
  const { stats } = get();
  return getLibrary().activeFolderId === null && stats ? stats.count : listedCount;
}

const sameValue = (a: unknown, b: unknown) =>
  a === b || (typeof a === "object" && typeof b === "object" && JSON.stringify(a) === JSON.stringify(b));

/**
 * A new listing of videos that keeps the object of each video that has not changed, so that its
 * card is not drawn again: the processing poll lists the open project every few seconds, and most
 * of its videos are as they were.
 */
export function keepUnchanged(before: readonly Video[], after: Video[]): Video[] {
  if (before.length === 0) return after;
  const known = new Map(before.map((video) => [video.id, video]));
  return after.map((video) => {
    const old = known.get(video.id);
    if (!old) return video;
    const keys = Object.keys(video) as (keyof Video)[];
    if (keys.length !== Object.keys(old).length) return video;
    return keys.every((key) => sameValue(video[key], old[key])) ? old : video;
  });
}

/** Replaces the loaded videos with a new listing of the same place. */
export function replaceVideos(videos: Video[]): void {
  set({ videos: keepUnchanged(get().videos, videos) });
}

function page(answer: Record<string, unknown>): { videos: Video[]; cursor: string | null; hasMore: boolean } | null {
  if (!Array.isArray(answer.data)) return null;
  const cursor = typeof answer.nextCursor === "string" && answer.nextCursor !== "" ? answer.nextCursor : null;
  return { videos: answer.data.map(toVideo), cursor, hasMore: answer.hasMore === true };
}

export async function loadVideos(projectId: string, folderId: string | null): Promise<void> {
  set({ loading: true, cursor: null, hasMore: false });
  try {
    if (folderId !== null) {
      const answer = await service.getJson("/api/videos", { projectId, folderId });
      if (Array.isArray(answer.data))
        set({ videos: keepUnchanged(get().videos, answer.data.map(toVideo)), cursor: null, hasMore: false });
    } else {
      const first = page(await service.getJson("/api/videos/infinite", { projectId, limit: String(PAGE_SIZE) }));
      if (first)
        set({ videos: keepUnchanged(get().videos, first.videos), cursor: first.cursor, hasMore: first.hasMore });
      try {
        const stats = await service.getJson(`/api/videos/stats?projectId=${projectId}`);
        if ("data" in stats && stats.data !== undefined && stats.data !== null)
          set({ stats: toVideoStats(stats.data) });
      } catch {
        // statistics are optional: the listed count stands in
      }
    }
  } catch {
    console.error("Failed to fetch videos");
  } finally {
    set({ loading: false });
  }
}

export async function loadMoreVideos(): Promise<void> {
  const { cursor, hasMore, loadingMore } = get();
  const { currentProject, activeFolderId } = getLibrary();
  if (!currentProject || activeFolderId !== null || !cursor || !hasMore || loadingMore) return;
  set({ loadingMore: true });
  try {
    const next = page(
      await service.getJson("/api/videos/infinite", { projectId: currentProject.id, limit: String(PAGE_SIZE), cursor }),
    );
    if (next) set({ videos: [...get().videos, ...next.videos], cursor: next.cursor, hasMore: next.hasMore });
  } catch {
    console.error("Failed to load more videos");
  } finally {
    set({ loadingMore: false });
  }
}

export function resetVideos(): void {
  set({ videos: [], loading: false, cursor: null, hasMore: false, loadingMore: false, stats: null });
}

export function clearVideoSelection(): void {
  if (get().selectedIds.size > 0) set({ selectedIds: new Set() });
}

export function toggleVideoSelected(id: string): void {
  const next = new Set(get().selectedIds);
  if (next.has(id)) next.delete(id);
  else next.add(id);
  set({ selectedIds: next });
}

export async function selectAllVideos(): Promise<void> {
  const listed = listedVideos();
  const { selectedIds } = get();
  if (listed.length > 0 && listed.every((v) => selectedIds.has(v.id))) {
    set({ selectedIds: new Set() });
    return;
  }
  set({ selectedIds: new Set(listed.map((v) => v.id)) });
  const { currentProject, activeFolderId } = getLibrary();
  if (!currentProject || activeFolderId !== null || !get().hasMore) return;
  try {
    const answer = await service.getJson("/api/videos", {
      projectId: currentProject.id,
      limit: String(SELECT_ALL_LIMIT),
    });
    if (Array.isArray(answer.data))
      set({ selectedIds: new Set(answer.data.map((v) => toVideo(v).id).filter((id) => id !== "")) });
  } catch {
    console.error("Failed to select all videos");
  }
}

/** The listed videos that are selected, in listed order. */
export function selectedListedVideos(): Video[] {
  const { selectedIds } = get();
  return listedVideos().filter((v) => selectedIds.has(v.id));
}

function reload(): void {
  const { currentProject, activeFolderId } = getLibrary();
  if (currentProject) void loadVideos(currentProject.id, activeFolderId);
}

export async function deleteSelected(): Promise<void> {
  set({ dialog: null });
  for (const id of get().selectedIds) {
    try {
      await service.request(`/api/videos/${encodeURIComponent(id)}`, { method: "DELETE" });
    } catch {
      showToast({ type: "error", message: "Failed to delete some videos" });
      return;
    }
  }
  set({ selectedIds: new Set() });
  reload();
}

/** Resolves true when the rename went through (the dialog then closes). */
export async function renameVideo(video: Video, name: string): Promise<boolean> {
  const trimmed = name.trim();
  if (!trimmed || !getLibrary().currentProject) return false;
  const message = await service.write(
    `/api/videos/${encodeURIComponent(video.id)}`,
    "PATCH",
    { filename: trimmed },
    {
      status: (s) => `Failed to rename video (${s})`,
      network: "Network error renaming video",
    },
  );
  if (message !== null) {
    showToast({ type: "error", message });
    return false;
  }
  set({ dialog: null });
  reload();
  return true;
}

export async function deleteVideo(video: Video): Promise<boolean> {
  const message = await service.write(`/api/videos/${encodeURIComponent(video.id)}`, "DELETE", undefined, {
    status: (s) => `Failed to delete video (${s})`,
    network: "Network error deleting video",
  });
  if (message !== null) {
    showToast({ type: "error", message });
    return false;
  }
  set({ dialog: null });
  reload();
  return true;
}

export function openVideoDialog(dialog: VideoDialog): void {
  set({ dialog });
}
