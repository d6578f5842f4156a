// One upload of the open project as a row of the list view: a status icon, the name, the size,
// a progress bar with its figure while it is sent or paused, and its actions.
import { AlertCircle, Clock, Pause, Upload } from "lucide-react";
import { memo } from "react";
import { cn } from "../components/cn";
import { ProgressBar } from "../components/ProgressBar";
import { Spinner } from "../components/Spinner";
import { formatBytes } from "../common/format";
import { uploadPercent } from "./UploadCard";
import type { UploadItem } from "../engine/uploadItem";

export interface UploadRowProps {
  item: UploadItem;
  onPause: (item: UploadItem) => void;
  onResume: (item: UploadItem) => void;
  onRetry: (item: UploadItem) => void;
  onRemove: (item: UploadItem) => void;
  /** The row's place among the project's upload rows (from 1), and how many there are. */
  position?: number;
  setSize?: number;
}

function StatusIcon({ status }: { status: string }) {
  if (status === "uploading") return <Upload className="h-4 w-4 text-info" />;
  if (status === "paused") return <Pause className="h-4 w-4 text-warning" />;
  if (status === "failed") return <AlertCircle className="h-4 w-4 text-danger" />;
  if (status === "processing") return <Spinner className="h-4 w-4 text-warning" label="Processing" />;
  return <Clock className="h-4 w-4 text-muted-foreground" />;
}

/** The figure after the bar: percentage while sent, "Paused" and it while paused, else the state. */
export function uploadRowText(item: UploadItem): string {
  const pct = Math.round(uploadPercent(item));
  switch (item.status) {
    case "uploading":
      return `${pct}%`;
    case "paused":
      return `Paused ${pct}%`;
    case "processing":
      return "Processing";
    case "failed":
      return "Failed";
    default:
      return "Queued";
  }
}

const action = "h-7 cursor-pointer rounded-md px-2 text-[11px] font-medium hover:bg-accent";

export const UploadRow = memo(function UploadRow({
  item,
  onPause,
  onResume,
  onRetry,
  onRemove,
  position,
  setSize,
}: UploadRowProps) {
  const moving = item.status === "uploading" || item.status === "paused";
  // One button for retry, resume and pause, so that focus stays on it when the one turns into
  // the other.
  const toggle =
    item.status === "failed"
      ? { label: "Retry", run: onRetry }
      : item.status === "paused"
        ? { label: "Resume", run: onResume }
        : item.status === "uploading"
          ? { label: "Pause", run: onPause }
          : null;
  return (
    <div
      role="listitem"
      aria-posinset={position}
      aria-setsize={setSize}
      className="flex h-12 items-center gap-3 rounded-lg border border-transparent px-3 text-xs hover:bg-accent/50"
      data-testid="upload-row"
      data-status={item.status}
    >
      <span className="flex w-7 shrink-0 justify-center">
        <StatusIcon status={item.status} />
      </span>
      <span className="min-w-0 flex-1 truncate font-medium" title={item.fileName}>
        {item.fileName}
      </span>
      <span className="w-20 shrink-0 text-muted-foreground">{formatBytes(item.fileSize)}</span>
      {moving && (
        <ProgressBar
          value={uploadPercent(item)}
          label={`Upload of ${item.fileName}`}
          className="w-24 shrink-0"
          barClassName={item.status === "paused" ? "bg-amber-500" : "bg-blue-500"}
        />
      )}
      <span
        className={cn("w-24 shrink-0", item.status === "failed" ? "text-danger" : "text-muted-foreground")}
        data-testid="upload-row-text"
      >
        {uploadRowText(item)}
      </span>
      <span className="flex shrink-0 items-center gap-1">
        {toggle && (
          <button
            type="button"
            className={action}
            aria-label={`${toggle.label} ${item.fileName}`}
            onClick={() => toggle.run(item)}
          >
            {toggle.label}
          </button>
        )}
        <button
          type="button"
          className={cn(action, "text-destructive hover:bg-destructive/10")}
          aria-label={`Remove ${item.fileName}`}
          onClick={() => onRemove(item)}
        >
          Remove
        </button>
      </span>
    </div>
  );
});
