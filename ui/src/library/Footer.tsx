// The 24 px status line: connection, a summary of the view, and on the right the batch status,
// the transfer counts and the version.
import { ArrowDown, ArrowUp, LoaderCircle } from "lucide-react";
import { useMemo } from "react";
import { appVersion } from "../service/config";
import { footerSummary, summariseVideos, type VideoSummary } from "./footerSummary";
import { useLibrary } from "./libraryStore";
import type { FooterTransfers } from "./transferParts";
import { listVideos } from "./videoListing";
import { useVideos } from "./videos";

function useVideoSummary(): VideoSummary {
  const videos = useVideos((s) => s.videos);
  const search = useVideos((s) => s.search);
  const filter = useVideos((s) => s.filter);
  const selectedIds = useVideos((s) => s.selectedIds);
  const stats = useVideos((s) => s.stats);
  const sortOrder = useLibrary((s) => s.sortOrder);
  return useMemo(
    () => summariseVideos({ videos, listed: listVideos(videos, search, filter, sortOrder), selectedIds, stats }),
    [videos, search, filter, sortOrder, selectedIds, stats],
  );
}

export function Footer({ transfers }: { transfers: FooterTransfers }) {
  const view = useLibrary((s) => s.view);
  const project = useLibrary((s) => s.currentProject);
  const folders = useLibrary((s) => s.folders);
  const selectedIds = useLibrary((s) => s.selection.selectedIds);
  const activeFolderId = useLibrary((s) => s.activeFolderId);
  const { batchStatus, activeDownloads, activeUploads, downloadableCount } = transfers;
  const videoSummary = useVideoSummary();
  return (
    <footer className="flex h-6 shrink-0 items-center justify-between gap-4 border-t border-border bg-muted/30 px-3 text-[11px] text-muted-foreground">
      <div className="flex min-w-0 items-center gap-3">
        <span className="flex items-center gap-1.5">
          <span className="h-1.5 w-1.5 rounded-full bg-green-500" />
          Connected
        </span>
        {view === "project-detail" && project && (
          <span className="truncate" data-testid="footer-summary">
            {footerSummary({ project, folders, selectedIds, activeFolderId, downloadableCount, videos: videoSummary })}
          </span>
        )}
      </div>
      <div className="flex shrink-0 items-center gap-3">
        {batchStatus && (
          <span
            className="flex max-w-[300px] items-center gap-1.5 text-brand-ink"
            title={batchStatus}
            data-testid="batch-status"
          >
            <LoaderCircle aria-hidden className="h-3 w-3 shrink-0 animate-spin" />
            <span className="truncate">{batchStatus}</span>
          </span>
        )}
        <span className="flex items-center gap-2 font-mono">
          {activeDownloads > 0 && (
            <span
              className="flex items-center gap-0.5 text-brand-ink"
              title="Active downloads"
              data-testid="footer-downloads"
            >
              <ArrowDown className="h-3 w-3" />
              {activeDownloads}
              <span className="sr-only"> active downloads</span>
            </span>
          )}
          {activeUploads > 0 && (
            <span className="flex items-center gap-0.5 text-info" title="Active uploads" data-testid="footer-uploads">
              <ArrowUp className="h-3 w-3" />
              {activeUploads}
              <span className="sr-only"> active uploads</span>
            </span>
          )}
          <span>v{appVersion()}</span>
        </span>
      </div>
    </footer>
  );
}
