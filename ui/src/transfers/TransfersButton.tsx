// The header's "Transfers" button: outlined in the accent colour with a slowly turning icon while
// anything is being transferred. Pressing it shows the download list in a small panel below, each
// row with the buttons of the manager's operations that apply to it (pause, start, retry, verify).
import { ArrowDownToLine, Pause, Play, RefreshCw, RotateCcw, ShieldCheck, type LucideIcon } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { cn } from "../components/cn";
import { ProgressBar } from "../components/ProgressBar";
import { formatBytes } from "../library/format";
import { useSlots } from "../library/slots";
import { lastSegment } from "./downloadPaths";
import type { DownloadItem } from "./downloadItem";
import { currentDownloadManager, useDownloads } from "./downloads";
import { statusWord, transferDetail, type Tone } from "./transferText";

const TONE: Record<Tone | "muted", string> = {
  amber: "text-amber-500",
  orange: "text-brand",
  blue: "text-blue-500",
  grey: "text-muted-foreground",
  green: "text-green-500",
  red: "text-red-500",
  muted: "text-muted-foreground",
};

const BAR: Partial<Record<string, string>> = { completed: "bg-green-500", failed: "bg-red-500" };

interface RowAction {
  name: string;
  icon: LucideIcon;
  run: () => void;
}

/** The operations a row offers in its item's state. */
function rowActions(item: DownloadItem): RowAction[] {
  const manager = currentDownloadManager();
  if (!manager) return [];
  const { videoId } = item;
  switch (item.status) {
    case "downloading":
      return item.error?.includes("Verifying") ? [] : [{ name: "Pause", icon: Pause, run: () => manager.pauseDownloadItem(videoId) }];
    case "paused":
    case "pending":
      return [{ name: "Start", icon: Play, run: () => void manager.toggleDownload(videoId) }];
    case "failed":
      return [{ name: "Retry", icon: RotateCcw, run: () => void manager.toggleDownload(videoId) }];
    case "completed":
      return [{ name: "Verify download", icon: ShieldCheck, run: () => void manager.verifyDownload(item) }];
    default:
      return [];
  }
}

function DownloadRow({ videoId }: { videoId: string }) {
  const item = useDownloads((s) => s.items[videoId]);
  if (!item) return null;
  const word = statusWord(item.status);
  const detail = transferDetail(item);
  const label = lastSegment(item.relativePath) || item.filename;
  return (
    <li className="px-3 py-2" data-testid="download-row" data-status={item.status} data-video-id={videoId}>
      <div className="flex items-center gap-1">
        <p className="min-w-0 flex-1 truncate text-xs font-medium" title={label}>
          {label}
        </p>
        {rowActions(item).map(({ name, icon: Icon, run }) => (
          <button
            key={name}
            type="button"
            title={name}
            aria-label={name}
            onClick={run}
            className="inline-flex h-6 w-6 shrink-0 cursor-pointer items-center justify-center rounded text-muted-foreground hover:bg-accent hover:text-foreground"
          >
            <Icon className="h-3.5 w-3.5" />
          </button>
        ))}
      </div>
      <p className="mt-0.5 truncate text-[11px]">
        <span className={TONE[word.tone]}>{word.text}</span>
        {detail && (
          <>
            <span className="text-muted-foreground"> · </span>
            <span className={TONE[detail.tone]} data-testid="download-detail">
              {detail.text}
            </span>
          </>
        )}
      </p>
      <ProgressBar value={item.progress} className="mt-1.5" barClassName={BAR[item.status]} />
      <div className="mt-1 flex justify-between text-[10px] text-muted-foreground">
        <span>{formatBytes(Number(item.sizeBytes) || 0)}</span>
        {item.progress > 0 && <span>{Math.round(item.progress)}%</span>}
      </div>
    </li>
  );
}

export function TransfersButton() {
  const [open, setOpen] = useState(false);
  const order = useDownloads((s) => s.order);
  const active = useSlots((s) => s.activeDownloads + s.activeUploads > 0);
  const rootRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onPress = (e: MouseEvent) => {
      if (!rootRef.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onPress, true);
    return () => document.removeEventListener("mousedown", onPress, true);
  }, [open]);

  return (
    <div ref={rootRef} className="relative" onKeyDown={(e) => e.key === "Escape" && setOpen(false)}>
      <button
        type="button"
        aria-expanded={open}
        data-active={active}
        onClick={() => setOpen(!open)}
        className={cn(
          "inline-flex h-7 cursor-pointer items-center gap-1.5 rounded-md border px-2 text-xs font-medium transition-colors",
          active ? "border-brand text-brand" : "border-transparent text-muted-foreground hover:bg-accent hover:text-foreground",
        )}
      >
        <RefreshCw className={cn("h-3.5 w-3.5", active && "animate-[spin_3s_linear_infinite] text-brand")} />
        Transfers
      </button>
      {open && (
        <div className="absolute top-full right-0 z-40 mt-1 w-80 overflow-hidden rounded-lg border border-border bg-popover text-popover-foreground shadow-xl">
          <div className="flex items-center gap-1.5 border-b border-border px-3 py-2 text-xs font-semibold">
            <ArrowDownToLine className="h-3.5 w-3.5" />
            Downloads
          </div>
          {order.length === 0 ? (
            <p className="px-3 py-6 text-center text-xs text-muted-foreground">No downloads yet</p>
          ) : (
            <ul className="max-h-96 divide-y divide-border overflow-y-auto" data-testid="download-list">
              {order.map((id) => (
                <DownloadRow key={id} videoId={id} />
              ))}
            </ul>
          )}
        </div>
      )}
    </div>
  );
}
