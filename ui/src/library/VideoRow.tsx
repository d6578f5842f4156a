// One video in the list view: select box, coloured tile with the file's kind, name, size, the
// raw status in a pill, and a download button. The row is a row of the video grid: it takes the
// focus when it is the grid's current row, and its controls are in the tab order only then.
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
  index,
  current = false,
  isSelected,
  onSelect,
  onDownload,
}: {
  video: Video;
  /** Place among the listed videos. */
  index?: number;
  /** The grid's current row: the one in the tab order. */
  current?: boolean;
  isSelected: boolean;
  onSelect: (id: string) => void;
  onDownload: (video: Video) => void;
}) {
  const name = videoDisplayName(video);
  const tabIndex = current ? 0 : -1;
  return (
    <div
      role="row"
      aria-rowindex={index === undefined ? undefined : index + 2}
      aria-selected={isSelected}
      tabIndex={tabIndex}
      data-item-index={index}
      className={cn(
        LIST_COLUMNS,
        "h-12 rounded-lg border text-xs",
        isSelected ? "border-brand bg-brand/10" : "border-transparent hover:bg-accent/50",
      )}
      data-testid="video-row"
      data-video-id={video.id}
    >
      <span role="gridcell" className="flex">
        <SelectBox
          state={isSelected ? "all" : "none"}
          onClick={() => onSelect(video.id)}
          label={`Select ${name}`}
          tabIndex={tabIndex}
        />
      </span>
      <div role="gridcell" className="flex min-w-0 items-center gap-2.5">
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
      <span role="gridcell" className="text-muted-foreground">
        {video.size !== undefined ? formatBytes(video.size) : "--"}
      </span>
      <span role="gridcell">
        <span
          className={cn(
            "inline-block max-w-full truncate rounded-full px-2 py-0.5 text-[10px] font-medium",
            isReadyStatus(video.status) ? "bg-green-500/10 text-success" : "bg-blue-500/10 text-info",
          )}
        >
          {video.status}
        </span>
      </span>
      <span role="gridcell">
        <button
          type="button"
          title="Download"
          aria-label={`Download ${name}`}
          tabIndex={tabIndex}
          onClick={() => onDownload(video)}
          className="flex h-7 w-7 cursor-pointer items-center justify-center rounded-md text-muted-foreground hover:bg-accent hover:text-foreground"
        >
          <Download className="h-3.5 w-3.5" />
        </button>
      </span>
    </div>
  );
});
