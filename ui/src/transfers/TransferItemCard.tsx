// One transfer in the transfers panel, upload or download alike: its name, status word and detail
// line, the buttons of the operations it is given, and a progress bar with its size line. A button
// is drawn only when its handler is given, so the caller decides what the item's state allows.
// The card has a fixed height, which lets the panel's lists place thousands of them without
// measuring any.
import { FolderOpen, Pause, Play, RotateCcw, ShieldCheck, X, type LucideIcon } from "lucide-react";
import { memo, useId } from "react";
import { cn } from "../components/cn";
import { ProgressBar } from "../components/ProgressBar";
import { SelectBox } from "../common/SelectBox";
import { statusWord, transferDetail, type Tone } from "./transferText";

/** The card's height in pixels; the panel's lists place cards by it. */
export const TRANSFER_CARD_HEIGHT = 86;

export interface TransferItemCardProps {
  label: string;
  sub: string;
  progress: number;
  status: string;
  /** What an active item is doing besides moving bytes ("retrying", …). */
  phase?: string;
  error?: string;
  /** What the last "Verify" found of a finished download's bytes. */
  check?: string;
  speed?: number;
  eta?: number;
  onPlay?: () => void;
  onPause?: () => void;
  onRetry?: () => void;
  onRemove?: () => void;
  onOpenFolder?: () => void;
  onVerify?: () => void;
  isSelected?: boolean;
  onToggleSelect?: () => void;
  showCheckbox?: boolean;
}

export const TONE: Record<Tone | "muted", string> = {
  amber: "text-warning",
  orange: "text-brand-ink",
  blue: "text-info",
  grey: "text-muted-foreground",
  green: "text-success",
  red: "text-danger",
  muted: "text-muted-foreground",
};

const BAR: Partial<Record<string, string>> = {
  completed: "bg-green-500",
  failed: "bg-red-500",
  processing: "bg-blue-500",
};

/** One of the card's icon buttons: named by its operation, described by the card's label. */
function CardButton({
  name,
  icon: Icon,
  onClick,
  describedBy,
}: {
  name: string;
  icon: LucideIcon;
  onClick: () => void;
  describedBy: string;
}) {
  return (
    <button
      type="button"
      title={name}
      aria-label={name}
      aria-describedby={describedBy}
      onClick={onClick}
      className={cn(
        "inline-flex h-7 w-7 shrink-0 cursor-pointer items-center justify-center rounded-md text-muted-foreground transition-colors hover:bg-accent hover:text-foreground",
        name === "Remove" && "hover:bg-red-500/10 hover:text-danger",
      )}
    >
      <Icon className="h-3.5 w-3.5" />
    </button>
  );
}

export const TransferItemCard = memo(function TransferItemCard(props: TransferItemCardProps) {
  const { label, sub, progress, status, isSelected = false, showCheckbox = false, onToggleSelect } = props;
  const word = statusWord(status);
  const detail = transferDetail(props);
  const labelId = useId();
  const buttons: { name: string; icon: LucideIcon; run: (() => void) | undefined }[] = [
    { name: "Open folder", icon: FolderOpen, run: props.onOpenFolder },
    { name: "Verify download", icon: ShieldCheck, run: props.onVerify },
    props.onPause
      ? { name: "Pause", icon: Pause, run: props.onPause }
      : { name: "Start", icon: Play, run: props.onPlay },
    { name: "Retry", icon: RotateCcw, run: props.onRetry },
    { name: "Remove", icon: X, run: props.onRemove },
  ];

  return (
    <div
      data-testid="transfer-card"
      data-status={status}
      data-selected={isSelected || undefined}
      style={{ height: TRANSFER_CARD_HEIGHT }}
      className={cn(
        "flex flex-col justify-center overflow-hidden rounded-lg border bg-card px-3 transition-colors",
        isSelected
          ? "border-brand/60 bg-brand/5"
          : status === "failed"
            ? "border-red-500/40 bg-red-500/5"
            : "border-border",
      )}
    >
      <div className="flex min-w-0 items-center gap-2.5">
        {showCheckbox && (
          <SelectBox state={isSelected ? "all" : "none"} label={`Select ${label}`} onClick={() => onToggleSelect?.()} />
        )}
        <div className="min-w-0 flex-1">
          <p id={labelId} className="truncate text-sm font-medium" title={label} data-testid="transfer-label">
            {label}
          </p>
          <p className="truncate text-[11px] leading-4" data-testid="transfer-status">
            <span className={cn("font-medium", TONE[word.tone])}>{word.text}</span>
            {detail && (
              <>
                <span className="text-muted-foreground"> · </span>
                <span className={TONE[detail.tone]} title={detail.text} data-testid="transfer-detail">
                  {detail.text}
                </span>
              </>
            )}
          </p>
        </div>
        <div className="flex shrink-0 items-center gap-0.5">
          {buttons.map(
            ({ name, icon, run }) =>
              // Pause and Start share one place (and one button, so that focus stays on it when
              // the one turns into the other).
              run && (
                <CardButton
                  key={name === "Pause" || name === "Start" ? "toggle" : name}
                  name={name}
                  icon={icon}
                  onClick={run}
                  describedBy={labelId}
                />
              ),
          )}
        </div>
      </div>
      <ProgressBar value={progress} label={`Progress of ${label}`} className="mt-2" barClassName={BAR[status]} />
      <div className="mt-1 flex justify-between gap-2 text-[10px] leading-3.5 text-muted-foreground">
        <span className="truncate" data-testid="transfer-sub">
          {sub}
        </span>
        {progress > 0 && <span className="shrink-0 tabular-nums">{`${Math.round(progress)}%`}</span>}
      </div>
    </div>
  );
});
