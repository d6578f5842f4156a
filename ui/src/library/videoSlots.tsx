// Plugs the video area into the main screen: the toolbar, the area, the load hooks that the
// folder sidebar and project operations call, and the footer's summary of the videos.
import type { Video } from "../service/records";
import { useLibrary } from "./libraryStore";
import { useSlots, type VideoSummary } from "./slots";
import { VideoArea } from "./VideoArea";
import { listVideos } from "./videoListing";
import { clearVideoSelection, initialVideoState, loadVideos, resetVideos, useVideos } from "./videos";
import { VideoToolbar } from "./VideoToolbar";

const bytesOf = (videos: readonly Video[]) => videos.reduce((sum, v) => sum + (v.size ?? 0), 0);

export function videoSummary(): VideoSummary {
  const { videos, search, filter, selectedIds, stats } = useVideos.getState();
  const listed = listVideos(videos, search, filter, useLibrary.getState().sortOrder);
  const selected = videos.filter((v) => selectedIds.has(v.id));
  return {
    listedCount: listed.length,
    listedBytes: bytesOf(listed),
    loadedBytes: bytesOf(videos),
    selectedCount: selectedIds.size,
    selectedBytes: bytesOf(selected),
    stats,
  };
}

/** Registers the video area; returns the function that removes it. */
export function startVideoArea(): () => void {
  useSlots.setState({
    videoToolbar: <VideoToolbar />,
    videoArea: <VideoArea />,
    videoHooks: {
      loadVideos: (projectId, folderId) => void loadVideos(projectId, folderId),
      resetVideos,
      clearVideoSelection,
    },
    videoSummary: videoSummary(),
  });
  const publish = () => useSlots.setState({ videoSummary: videoSummary() });
  const stops = [
    useVideos.subscribe((s, prev) => {
      if (
        s.videos !== prev.videos ||
        s.search !== prev.search ||
        s.filter !== prev.filter ||
        s.selectedIds !== prev.selectedIds ||
        s.stats !== prev.stats
      )
        publish();
    }),
    useLibrary.subscribe((s, prev) => {
      if (s.sortOrder !== prev.sortOrder) publish();
    }),
  ];
  return () => {
    for (const stop of stops) stop();
    useVideos.setState({ ...initialVideoState });
    useSlots.setState({ videoToolbar: null, videoArea: null, videoHooks: null, videoSummary: null });
  };
}
