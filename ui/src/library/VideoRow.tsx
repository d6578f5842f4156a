// One video in the list view: select box, coloured tile with the file's kind, name, size, the
// raw status in a pill, and a download button.
import { Download } from "lucide-react";
import { memo } from "react";
import { SelectBox } from "../common/SelectBox";
import { cn } from "../components/cn";
import { videoDisplayName, type Video } from "../service/records";
import { FileKindIcon } from "./FileKindIcon";
import { formatBytes } from "../common/format";
import { tileGradient } from "./tileGradient";
import { fileKind, isReadyStatus } from "./videoListing";

/** The list's column layout, shared by the header row. */
export const LIST_COLUMNS = "grid grid-cols-[28px_minmax(0,1fr)_96px_112px_40px] items-center gap-3 px-3";

export const VideoRow = memo(function VideoRow({
  video,
  isSelected,
  onSelect,
  onDownload,
}: {
  video: Video;
  isSelected: boolean;
  onSelect: (id: string) => void;
  onDownload: (video: Video) => void;
}) {
  const name = videoDisplayName(video);
  return (
    <div
      className={cn(
        LIST_COLUMNS,
        "h-12 rounded-lg border text-xs",
        isSelected ? "border-brand bg-brand/10" : "border-transparent hover:bg-accent/50",
      )}
      data-testid="video-row"
      data-video-id={video.id}
    >
      <SelectBox state={isSelected ? "all" : "none"} onClick={() => onSelect(video.id)} label={`Select ${name}`} />
      <div className="flex min-w-0 items-center gap-2.5">
        <div
          className="flex h-8 w-8 shrink-0 items-center justify-center rounded-md"
          style={{ background: tileGradient(video.id) }}
        >
          <FileKindIcon kind={fileKind(name)} className="h-3.5 w-3.5 text-white" />
        </div>
        <span className="truncate font-medium" title={name}>
          {name}
        </span>
      </div>
      <span className="text-muted-foreground">{video.size !== undefined ? formatBytes(video.size) : "--"}</span>
      <span>
        <span
          className={cn(
            "inline-block max-w-full truncate rounded-full px-2 py-0.5 text-[10px] font-medium",
            isReadyStatus(video.status) ? "bg-green-500/15 text-success" : "bg-blue-500/15 text-info",
          )}
        >
          {video.status}
        </span>
      </span>
      <button
        type="button"
        title="Download"
        aria-label={`Download ${name}`}
        onClick={() => onDownload(video)}
        className="flex h-7 w-7 cursor-pointer items-center justify-center rounded-md text-muted-foreground hover:bg-accent hover:text-foreground"
      >
        <Download className="h-3.5 w-3.5" />
      </button>
    </div>
  );
});
