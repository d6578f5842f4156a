// The video area's rules without the screen: which videos are listed for a search, filter and
// sort order; the status label and colour of a video; the kind of file a name is; the badges of a
// card; the text forms of a length and an age; and the arithmetic of the scrub preview.

import { videoDisplayName, type SpriteData, type Video } from "../service/records";
import type { SortOrder } from "./projectOrder";

export type VideoFilter = "all" | "ready" | "processing";
export type StatusColour = "blue" | "amber" | "green" | "red" | "muted";

const STATUS_STYLES: Record<string, { label: string; colour: StatusColour }> = {
  UPLOADING: { label: "Uploading", colour: "blue" },
  PROCESSING: { label: "Processing", colour: "amber" },
  TRANSCODING: { label: "Processing", colour: "amber" },
  READY: { label: "Ready", colour: "green" },
  FAILED: { label: "Failed", colour: "red" },
};

export function videoStatusStyle(status: string): { label: string; colour: StatusColour } {
  const upper = status.toUpperCase();
  return STATUS_STYLES[upper] ?? { label: upper, colour: "muted" };
}

export const isReadyStatus = (status: string) => status === "ready" || status === "READY";
export const isBusyStatus = (status: string) =>
  ["processing", "PROCESSING", "TRANSCODING", "uploading", "UPLOADING"].includes(status);
export const isFailedStatus = (status: string) => status === "failed" || status === "FAILED";

/** The videos shown, in order: name search (any case), status filter, then sort. */
export function listVideos(
  videos: readonly Video[],
  search: string,
  filter: VideoFilter | string,
  sort: SortOrder | string,
): Video[] {
  const needle = search.toLowerCase();
  let out = needle ? videos.filter((v) => videoDisplayName(v).toLowerCase().includes(needle)) : [...videos];
  if (filter === "ready") out = out.filter((v) => isReadyStatus(v.status));
  else if (filter === "processing")
    out = out.filter((v) => ["processing", "PROCESSING", "TRANSCODING"].includes(v.status));
  if (sort === "name") {
    const name = (v: Video) => v.filename || v.name || "";
    const collator = new Intl.Collator();
    out.sort((a, b) => collator.compare(name(a), name(b)));
  } else if (sort === "oldest") out.reverse();
  return out;
}

export type FileKind = "image" | "video" | "audio" | "document" | "archive" | "code" | "other";

const KINDS: Record<Exclude<FileKind, "other">, string[]> = {
  image: [
    "jpg",
    "jpeg",
    "png",
    "gif",
    "webp",
    "svg",
    "bmp",
    "ico",
    "tiff",
    "tif",
    "psd",
    "raw",
    "cr2",
    "nef",
    "arw",
    "dng",
  ],
  video: ["mp4", "mov", "avi", "mkv", "webm", "wmv", "flv", "m4v", "mxf", "r3d", "braw", "mpeg"],
  audio: ["mp3", "wav", "aac", "flac", "ogg", "m4a", "wma", "aiff", "opus"],
  document: ["pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "txt", "rtf", "csv", "odt", "ods", "odp"],
  archive: ["zip", "rar", "7z", "tar", "gz", "bz2", "iso", "dmg"],
  code: [
    "js",
    "ts",
    "html",
    "htm",
    "css",
    "json",
    "xml",
    "yaml",
    "yml",
    "py",
    "java",
    "cpp",
    "c",
    "h",
    "php",
    "rb",
    "go",
    "rs",
    "swift",
    "kt",
    "sql",
    "md",
    "markdown",
  ],
};
const KIND_OF = new Map<string, FileKind>(
  Object.entries(KINDS).flatMap(([kind, exts]) => exts.map((e) => [e, kind as FileKind])),
);

export function fileKind(name: string): FileKind {
  const dot = name.lastIndexOf(".");
  if (dot < 0) return "other";
  return KIND_OF.get(name.slice(dot + 1).toLowerCase()) ?? "other";
}

/** "1:15" for 75.9 s; minutes are not capped at 59; "" for none, zero or less. */
export function formatVideoLength(seconds: number | undefined): string {
  if (!seconds || seconds <= 0 || !Number.isFinite(seconds)) return "";
  const minutes = Math.floor(seconds / 60);
  const rest = Math.floor(seconds % 60);
  return `${minutes}:${String(rest).padStart(2, "0")}`;
}

export function formatRelativeTime(value: string, now: number = Date.now()): string {
  const time = new Date(value).getTime();
  if (Number.isNaN(time)) return "";
  const seconds = (now - time) / 1000;
  if (seconds < 60) return "just now";
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  const days = Math.floor(hours / 24);
  if (days < 7) return `${days}d ago`;
  if (Math.floor(days / 7) < 5) return `${Math.floor(days / 7)}w ago`;
  const months = Math.floor(days / 30);
  const years = Math.floor(days / 365);
  // Days 360 to 364 are twelve months but not yet a year: "12mo ago", never "0y ago".
  if (months < 12 || years === 0) return `${months}mo ago`;
  return `${years}y ago`;
}

export interface CardBadges {
  length: string | null;
  comments: number | null;
  version: string | null;
}

export function cardBadges(video: Video): CardBadges {
  const length = formatVideoLength(video.duration);
  return {
    length: length || null,
    comments: video.commentCount && video.commentCount > 0 ? video.commentCount : null,
    version: video.currentVersion && video.currentVersion > 1 ? `v${video.currentVersion}` : null,
  };
}

/** "1 Asset", "2 Assets". */
export function assetCountText(count: number): string {
  return `${count} Asset${count === 1 ? "" : "s"}`;
}

/** The select-all box: checked when the selection holds at least the count, mixed when some. */
export function selectAllState(selected: number, count: number): "none" | "some" | "all" {
  if (selected === 0) return "none";
  return selected >= count ? "all" : "some";
}

export interface ScrubFrame {
  frame: number;
  row: number;
  column: number;
  /** Size of the frame box in the tile and of the whole sheet, and the sheet's offset. */
  width: number;
  height: number;
  sheetWidth: number;
  sheetHeight: number;
  offsetX: number;
  offsetY: number;
}

/**
 * The sprite frame for scrub position `p` (0–1) over a tile of `tileWidth` × `tileHeight`,
 * scaled to cover the tile ("fill") or to fit inside it ("fit").
 */
export function scrubFrame(
  p: number,
  duration: number,
  sprite: SpriteData,
  tileWidth: number,
  tileHeight: number,
  scale: string,
): ScrubFrame {
  const time = Math.min(1, Math.max(0, p)) * duration;
  const frame = Math.min(sprite.spriteCount - 1, Math.max(0, Math.floor(time / sprite.intervalSeconds)));
  const row = Math.floor(frame / sprite.gridColumns);
  const column = frame % sprite.gridColumns;
  const sx = tileWidth / sprite.thumbnailWidth;
  const sy = tileHeight / sprite.thumbnailHeight;
  const factor = scale === "fit" ? Math.min(sx, sy) : Math.max(sx, sy);
  const width = sprite.thumbnailWidth * factor;
  const height = sprite.thumbnailHeight * factor;
  return {
    frame,
    row,
    column,
    width,
    height,
    sheetWidth: sprite.gridColumns * width,
    sheetHeight: Math.ceil(sprite.spriteCount / sprite.gridColumns) * height,
    offsetX: -column * width,
    offsetY: -row * height,
  };
}

/** The grid's gap between cards, across and down. */
export const GRID_GAP = 12;
/** What a card adds around its tile across and down: a 1 px border and 8 px padding each side. */
export const CARD_INSET = 18;
/** The card's two lines of information under the tile, with the space above them. */
export const CARD_INFO_HEIGHT = 42;

/**
 * The height of one row of the grid, its gap below included: a card of the column's width, its
 * tile of the aspect ratio (width ÷ height), and the information lines when shown. The rows are
 * laid out at this height without being measured in the page.
 */
export function gridRowHeight(width: number, columns: number, aspectRatio: number, showCardInfo: boolean): number {
  const cardWidth = (width - (columns - 1) * GRID_GAP) / columns;
  return (
    Math.max(0, cardWidth - CARD_INSET) / aspectRatio + CARD_INSET + (showCardInfo ? CARD_INFO_HEIGHT : 0) + GRID_GAP
  );
}

/** Grid columns for a width: as many as fit at the card size's minimum width with 12 px gaps. */
export function gridColumns(width: number, cardSize: string): number {
  const min = cardSize === "S" ? 120 : cardSize === "M" ? 180 : 240;
  return Math.max(1, Math.floor((width + GRID_GAP) / (min + GRID_GAP)));
}
