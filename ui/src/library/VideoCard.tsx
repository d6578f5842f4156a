// One video in the grid: the tile (thumbnail or coloured placeholder) with its badges, status
// overlays, select box, menu and scrub preview, and two lines of information under it. The card
// is a cell of the video grid: it takes the focus when it is the grid's current cell (the grid
// moves that with the arrow keys), and its select box and menu button are in the tab order only
// then.
import { AlertCircle, Check, Download, MessageSquare, MoreHorizontal, Pencil, Trash2 } from "lucide-react";
import { memo, useRef, useState, type PointerEvent } from "react";
import { cn } from "../components/cn";
import { DropdownMenu } from "../components/DropdownMenu";
import { Spinner } from "../components/Spinner";
import { videoDisplayName, type Video } from "../service/records";
import { FileKindIcon } from "./FileKindIcon";
import { formatBytes } from "../common/format";
import { tileGradient } from "./tileGradient";
import {
  cardBadges,
  fileKind,
  formatRelativeTime,
  isBusyStatus,
  isFailedStatus,
  isReadyStatus,
  scrubFrame,
  videoStatusStyle,
  type StatusColour,
} from "./videoListing";

export const ASPECT: Record<string, string> = {
  wide: "aspect-video",
  square: "aspect-square",
  portrait: "aspect-[3/4]",
};

export const STATUS_TEXT: Record<StatusColour, string> = {
  blue: "text-info",
  amber: "text-warning",
  green: "text-success",
  red: "text-danger",
  muted: "text-muted-foreground",
};
export const STATUS_DOT: Record<StatusColour, string> = {
  blue: "bg-blue-500",
  amber: "bg-amber-500",
  green: "bg-green-500",
  red: "bg-red-500",
  muted: "bg-muted-foreground",
};

export interface VideoCardProps {
  video: Video;
  aspectRatio: string;
  thumbnailScale: string;
  showCardInfo: boolean;
  showThumbnails: boolean;
  showStatus: boolean;
  showScribing: boolean;
  isSelected: boolean;
  /** Place in the grid's listed videos, and the cell's column (from 1). */
  index?: number;
  column?: number;
  /** The grid's current cell: the one in the tab order. */
  current?: boolean;
  onDownload: (video: Video) => void;
  onRename: (video: Video) => void;
  onDelete: (video: Video) => void;
  onSelect: (id: string) => void;
}

function Badge({ className, children }: { className: string; children: React.ReactNode }) {
  return (
    <span className={cn("absolute rounded bg-black/70 px-1.5 py-0.5 text-[10px] font-medium text-white", className)}>
      {children}
    </span>
  );
}

/** The tile's scrub preview: a position line, and the sprite frame once the sheet has loaded. */
function useScrub(video: Video, enabled: boolean) {
  const [hovered, setHovered] = useState(false);
  const [p, setP] = useState<number | null>(null);
  const [size, setSize] = useState({ w: 320, h: 180 });
  const [loaded, setLoaded] = useState(false);
  const requested = useRef(false);

  const onEnter = () => {
    if (!enabled) return;
    setHovered(true);
    // The sheet is fetched the first time the pointer enters, and only then.
    if (video.thumbnailSprite && !requested.current) {
      requested.current = true;
      const image = new Image();
      image.onload = () => setLoaded(true);
      image.src = video.thumbnailSprite;
    }
  };
  const onMove = (e: PointerEvent<HTMLDivElement>) => {
    if (!enabled) return;
    const rect = e.currentTarget.getBoundingClientRect();
    if (rect.width > 0) setSize({ w: rect.width, h: rect.height });
    setP(rect.width > 0 ? Math.min(1, Math.max(0, (e.clientX - rect.left) / rect.width)) : 0);
  };
  const onLeave = () => {
    setHovered(false);
    setP(null);
  };
  return { hovered, p, size, loaded, onEnter, onMove, onLeave };
}

export const VideoCard = memo(function VideoCard(props: VideoCardProps) {
  const { video, aspectRatio, thumbnailScale, showCardInfo, showThumbnails, showStatus, showScribing, isSelected } =
    props;
  const { index, column, current = false } = props;
  const tabIndex = current ? 0 : -1;
  const name = videoDisplayName(video);
  const style = videoStatusStyle(video.status);
  const badges = cardBadges(video);
  const busy = isBusyStatus(video.status);
  const failed = isFailedStatus(video.status);
  const scrub = useScrub(video, showScribing);
  const scrubbing = scrub.hovered && scrub.p !== null && !busy && !failed;
  const sprite = video.thumbnailSpriteData;
  const frame =
    scrubbing && scrub.loaded && video.thumbnailSprite && sprite && sprite.spriteCount > 0 && video.duration
      ? scrubFrame(scrub.p!, video.duration, sprite, scrub.size.w, scrub.size.h, thumbnailScale)
      : null;

  const menuItems = [
    ...(isReadyStatus(video.status)
      ? [{ label: "Download", icon: <Download className="h-3.5 w-3.5" />, onSelect: () => props.onDownload(video) }]
      : []),
    { label: "Rename", icon: <Pencil className="h-3.5 w-3.5" />, onSelect: () => props.onRename(video) },
    {
      label: "Delete",
      icon: <Trash2 className="h-3.5 w-3.5" />,
      destructive: true,
      onSelect: () => props.onDelete(video),
    },
  ];

  // The grid lays its rows out at a height computed from these boxes (videoListing's CARD_INSET
  // for the border and padding, CARD_INFO_HEIGHT for the lines under the tile: 8 + 16 + 2 + 16).
  return (
    <div
      role="gridcell"
      aria-colindex={column}
      aria-selected={isSelected}
      tabIndex={tabIndex}
      data-item-index={index}
      className={cn(
        "group rounded-xl border bg-card p-2 transition-colors",
        isSelected ? "border-brand bg-brand/10" : "border-border hover:border-foreground/20",
      )}
      data-testid="video-card"
      data-video-id={video.id}
    >
      {/* The scrub preview follows the pointer; it only shows frames and offers no action. */}
      {/* eslint-disable-next-line jsx-a11y/no-static-element-interactions */}
      <div
        className={cn("relative w-full", ASPECT[aspectRatio] ?? "aspect-video")}
        onPointerEnter={scrub.onEnter}
        onPointerMove={scrub.onMove}
        onPointerLeave={scrub.onLeave}
        onMouseLeave={scrub.onLeave}
        data-testid="video-tile"
      >
        {/* The picture and what lies on it are clipped to the tile; the select box and the menu
            are not, so that the open menu reaches past the tile instead of scrolling it. */}
        <div className="absolute inset-0 overflow-hidden rounded-lg bg-black">
          {showThumbnails && video.thumbnail ? (
            <img
              src={video.thumbnail}
              alt=""
              draggable={false}
              // Decoded off the page's thread where the web view can: a row of new cards brings
              // several bitmaps into view in one frame.
              decoding="async"
              className={cn(
                "absolute inset-0 h-full w-full",
                thumbnailScale === "fit" ? "object-contain" : "object-cover",
                frame && "invisible",
              )}
            />
          ) : (
            <div
              className="absolute inset-0 flex items-center justify-center"
              style={{ background: tileGradient(video.id) }}
            >
              <FileKindIcon kind={fileKind(name)} className="h-[22px] w-[22px] text-white/90" />
            </div>
          )}

          {frame && (
            <div
              className="absolute inset-0 flex items-center justify-center bg-black"
              data-testid="scrub-frame"
              data-frame={frame.frame}
            >
              <div
                style={{
                  width: frame.width,
                  height: frame.height,
                  backgroundImage: `url("${video.thumbnailSprite}")`,
                  backgroundSize: `${frame.sheetWidth}px ${frame.sheetHeight}px`,
                  backgroundPosition: `${frame.offsetX}px ${frame.offsetY}px`,
                  backgroundRepeat: "no-repeat",
                }}
              />
            </div>
          )}
          {scrubbing && (
            <div
              className="pointer-events-none absolute inset-y-0 w-0.5 bg-white"
              style={{ left: `${scrub.p! * 100}%` }}
            />
          )}

          {busy && (
            <div className="absolute inset-0 flex flex-col items-center justify-center gap-1.5 bg-black/60 text-xs text-white">
              <Spinner className="h-5 w-5" label={null} />
              {style.label}
            </div>
          )}
          {failed && (
            <div className="absolute inset-0 flex flex-col items-center justify-center gap-1.5 bg-black/75 px-3 text-center">
              <AlertCircle className="h-5 w-5 text-red-400" />
              <span className="line-clamp-2 text-xs text-red-400">{video.errorMessage || "Processing failed"}</span>
            </div>
          )}

          {badges.length && (
            <Badge className="right-1.5 bottom-1.5 group-focus-within:opacity-0 group-hover:opacity-0">
              {badges.length}
            </Badge>
          )}
          {badges.comments !== null && (
            <Badge className="bottom-1.5 left-1.5 flex items-center gap-1">
              <MessageSquare className="h-2.5 w-2.5" />
              {badges.comments}
            </Badge>
          )}
          {badges.version && <Badge className="top-1.5 right-1.5">{badges.version}</Badge>}
        </div>

        <button
          type="button"
          aria-label={isSelected ? "Deselect video" : "Select video"}
          aria-pressed={isSelected}
          tabIndex={tabIndex}
          onClick={() => props.onSelect(video.id)}
          className={cn(
            "absolute top-1.5 left-1.5 flex h-5 w-5 cursor-pointer items-center justify-center rounded border transition-opacity",
            isSelected
              ? "border-brand bg-brand text-brand-foreground"
              : "border-white/70 bg-black/40 opacity-0 group-focus-within:opacity-100 group-hover:opacity-100",
          )}
        >
          {isSelected && <Check className="h-3.5 w-3.5" strokeWidth={3} />}
        </button>

        <DropdownMenu
          className="absolute right-1.5 bottom-1.5 opacity-0 group-focus-within:opacity-100 group-hover:opacity-100"
          items={menuItems}
          trigger={({ toggle, triggerProps }) => (
            <button
              type="button"
              {...triggerProps}
              aria-label="More options"
              title="More options"
              tabIndex={tabIndex}
              onClick={toggle}
              className="flex h-6 w-6 cursor-pointer items-center justify-center rounded-md bg-black/70 text-white hover:bg-black/90"
            >
              <MoreHorizontal className="h-3.5 w-3.5" />
            </button>
          )}
        />
      </div>

      {showCardInfo && (
        <div className="mt-2 min-w-0 px-0.5">
          <div className="flex min-w-0 items-center gap-1.5">
            {showStatus && (
              <span className={cn("h-1.5 w-1.5 shrink-0 rounded-full", STATUS_DOT[style.colour])} title={style.label} />
            )}
            <p className="truncate text-xs leading-4 font-medium" title={name}>
              {name}
            </p>
          </div>
          <p className="mt-0.5 truncate text-[11px] leading-4 text-muted-foreground">
            {video.size !== undefined && formatBytes(video.size)}
            {video.size !== undefined && video.updatedAt && " · "}
            {video.updatedAt && formatRelativeTime(video.updatedAt)}
            {showStatus && (
              <>
                {" · "}
                <span className={STATUS_TEXT[style.colour]}>{style.label}</span>
              </>
            )}
          </p>
        </div>
      )}
    </div>
  );
});
