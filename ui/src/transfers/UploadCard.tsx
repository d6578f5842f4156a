// One upload of the open project among its videos: a tile with the upload's state in its centre,
// a progress bar along its foot while it is sent or paused, one action in the corner, and the
// file's name and sizes under it. It reads the item and calls the operations it is given.
import { AlertCircle, Clock, Pause, Play, RotateCcw } from "lucide-react";
import { memo, useId } from "react";
import { cn } from "../components/cn";
import { Spinner } from "../components/Spinner";
import { formatBytes, formatDuration } from "../common/format";
import { ASPECT } from "../library/VideoCard";
import { chooseChunkSize, confirmedBytes, type UploadItem } from "../engine/uploadItem";

export interface UploadCardProps {
  item: UploadItem;
  aspectRatio: string;
  showCardInfo: boolean;
  onPause: (item: UploadItem) => void;
  onResume: (item: UploadItem) => void;
  onRetry: (item: UploadItem) => void;
  /** The card's place among the project's upload cards (from 1), and how many there are. */
  position?: number;
  setSize?: number;
}

/** The percentage a card or row shows: the item's progress, else its share of chunks. */
export function uploadPercent(item: UploadItem): number {
  if (item.progress) return item.progress;
  return item.totalChunks > 0 ? Math.round((item.chunksCompleted / item.totalChunks) * 100) : 0;
}

/** The bytes shown as sent: the item's own figure, else what its confirmed chunks cover. */
export function uploadedBytesOf(item: UploadItem): number {
  if (item.uploadedBytes !== undefined) return item.uploadedBytes;
  return confirmedBytes(item.completedChunks ?? [], chooseChunkSize(item.fileSize), item.fileSize);
}

function TileCentre({ item }: { item: UploadItem }) {
  switch (item.status) {
    case "failed":
      return (
        <>
          <AlertCircle className="h-5 w-5 text-red-400" />
          <span className="line-clamp-2 text-red-400">{item.error || "Error"}</span>
        </>
      );
    case "processing":
      return (
        <>
          <Spinner className="h-5 w-5 text-amber-400" label={null} />
          <span className="text-amber-400">Processing</span>
        </>
      );
    case "paused":
      return (
        <>
          <Pause className="h-5 w-5" />
          <span>{`Paused (${item.chunksCompleted}/${item.totalChunks})`}</span>
        </>
      );
    case "uploading":
      if ((item.speed ?? 0) > 0) {
        return (
          <span data-testid="upload-speed">
            {`${formatBytes(item.speed!)}/s`}
            {(item.eta ?? 0) > 0 && <span className="block text-white/70">{`${formatDuration(item.eta)} left`}</span>}
          </span>
        );
      }
      return <span>Starting...</span>;
    case "pending":
      return (
        <>
          <Clock className="h-5 w-5 text-white/70" />
          <span>Queued</span>
        </>
      );
    default:
      return <span>Uploading...</span>;
  }
}

const WORD: Record<string, [string, string]> = {
  processing: ["Processing", "text-warning"],
  failed: ["Failed", "text-danger"],
  paused: ["Paused", "text-muted-foreground"],
  pending: ["Queued", "text-muted-foreground"],
};

const DOT: Record<string, string> = {
  failed: "bg-red-500",
  processing: "animate-pulse bg-amber-500",
  uploading: "animate-pulse bg-blue-500",
};

const cornerButton =
  "absolute top-1.5 right-1.5 flex h-6 w-6 cursor-pointer items-center justify-center rounded-md bg-black/70 text-white hover:bg-black/90";

export const UploadCard = memo(function UploadCard({
  item,
  aspectRatio,
  showCardInfo,
  onPause,
  onResume,
  onRetry,
  position,
  setSize,
}: UploadCardProps) {
  const { status } = item;
  const moving = status === "uploading" || status === "paused";
  const [word, wordClass] = WORD[status] ?? ["Uploading", "text-muted-foreground"];
  const nameId = useId();
  const corner =
    status === "uploading"
      ? { label: "Pause upload", icon: Pause, run: onPause, always: false }
      : status === "paused"
        ? { label: "Resume upload", icon: Play, run: onResume, always: true }
        : status === "failed"
          ? { label: "Retry upload", icon: RotateCcw, run: onRetry, always: false }
          : null;

  return (
    <div
      role="listitem"
      aria-posinset={position}
      aria-setsize={setSize}
      className={cn(
        "group rounded-xl border bg-card p-2",
        status === "failed"
          ? "border-red-500/40 bg-red-500/5"
          : status === "uploading" || status === "pending"
            ? "border-blue-500/40 bg-blue-500/5"
            : "border-border/60",
      )}
      data-testid="upload-card"
      data-status={status}
    >
      <div
        className={cn(
          "relative w-full overflow-hidden rounded-lg bg-neutral-950",
          ASPECT[aspectRatio] ?? "aspect-video",
        )}
      >
        <div
          className="absolute inset-0 flex flex-col items-center justify-center gap-1.5 px-3 text-center text-xs text-white"
          data-testid="upload-tile"
        >
          <TileCentre item={item} />
        </div>

        {moving && (
          <div className="absolute inset-x-0 bottom-0 h-1 bg-white/10">
            <div
              role="progressbar"
              aria-label={`Upload of ${item.fileName}`}
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={Math.round(uploadPercent(item))}
              aria-valuetext={`${Math.round(uploadPercent(item))}%`}
              className={cn(
                "h-full transition-[width] duration-300",
                status === "uploading" ? "bg-blue-500" : "bg-amber-500",
              )}
              style={{ width: `${Math.min(100, uploadPercent(item))}%` }}
            />
          </div>
        )}

        {corner && (
          // One button for the three actions, so that focus stays on it when a pause turns it
          // into "Resume upload".
          <button
            type="button"
            aria-label={corner.label}
            aria-describedby={showCardInfo ? nameId : undefined}
            title={corner.label}
            onClick={() => corner.run(item)}
            className={cn(
              cornerButton,
              corner.always || "opacity-0 group-focus-within:opacity-100 group-hover:opacity-100",
            )}
          >
            <corner.icon className="h-3.5 w-3.5" />
          </button>
        )}
      </div>

      {showCardInfo && (
        <div className="mt-2 min-w-0 px-0.5">
          <div className="flex min-w-0 items-center gap-1.5">
            <span className={cn("h-1.5 w-1.5 shrink-0 rounded-full", DOT[status] ?? "bg-muted-foreground")} />
            <p id={nameId} className="truncate text-xs font-medium" title={item.fileName}>
              {item.fileName}
            </p>
          </div>
          <p className="mt-0.5 truncate text-[11px] text-muted-foreground" data-testid="upload-info">
            {status === "uploading"
              ? `${formatBytes(uploadedBytesOf(item))} / ${formatBytes(item.fileSize)}`
              : formatBytes(item.fileSize)}
            {" · "}
            <span className={wordClass}>{word}</span>
          </p>
        </div>
      )}
    </div>
  );
});
