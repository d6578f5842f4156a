// One entry of the upload list and the arithmetic of a chunked upload: chunk size and count,
// chunks in flight, confirmed bytes, progress figures and the content type sent with each chunk;
// and what the item recorded of its file, with the test of whether the file is still that one.
// Items are plain records keyed by `id` (also the core's `transferId`); an update names only the
// fields it changes, and a field given as `undefined` is removed from the item.

import { mergePatch, type Patch } from "./transferRules";

export type UploadStatus = "pending" | "uploading" | "paused" | "processing" | "completed" | "failed";

export interface UploadItem {
  id: string;
  fileName: string;
  filePath: string;
  fileSize: number;
  projectId: string;
  /** Target folder; null for the project's top level. */
  folderId: string | null;
  status: UploadStatus;
  /** Percent of confirmed bytes, 0 to 100. */
  progress: number;
  chunksCompleted: number;
  totalChunks: number;
  uploadedBytes?: number;
  /** The chunk indexes the last run knew as confirmed (for display only; runs ask the service). */
  completedChunks?: number[];
  /** The service's upload session, once one was opened. */
  uploadId?: string;
  /**
   * The file's modification time (ms since the epoch) when it was queued, or, for items queued
   * without it, as the first run found it; 0 when unknown.
   */
  fileMtimeMs?: number;
  /** Which file it was (device and inode, as the core names it) when queued or first run. */
  fileIdentity?: string;
  /** The completion of `uploadId` was asked for (its answer may have been lost). */
  completionRequested?: boolean;
  speed?: number;
  eta?: number;
  error?: string;
  retryCount?: number;
  retryAt?: number;
  autoResume?: boolean;
}

export type UploadPatch = Patch<UploadItem>;

export const MiB = 1024 * 1024;
export const GiB = 1024 * MiB;

export const urlBatchSize = 100;
export const maxParts = 10_000;
export const minChunkSize = 5 * MiB;
export const maxChunkSize = 500 * MiB;
export const defaultChunkSize = 10 * MiB;

export const uploadWatchdogPeriodMs = 15_000;
export const uploadStallWarningMs = 45_000;
export const uploadStallRestartMs = 180_000;

/** What an item recorded of its file: size, modification time (0: unknown), identity. */
export interface SourceRecord {
  size: number;
  mtimeMs: number;
  identity?: string | undefined;
}

/** The file as a check found it; `null` for what the check could not tell. */
export interface SourceSeen {
  size: number;
  mtimeMs: number | null;
  identity: string | null;
}

/**
 * Why the file is no longer the one the item recorded, or null when nothing tells them apart.
 * Any difference counts, an older modification time as much as a newer one: a copy put back
 * over the file keeps its own time.
 */
export function sourceChange(recorded: SourceRecord, seen: SourceSeen): string | null {
  if (seen.size !== recorded.size) return `File size changed: was ${recorded.size} bytes, now ${seen.size} bytes.`;
  if (recorded.mtimeMs > 0 && seen.mtimeMs !== null && seen.mtimeMs !== recorded.mtimeMs) {
    const when = (ms: number) => new Date(ms).toISOString();
    return `File changed: modified ${when(seen.mtimeMs)}, was ${when(recorded.mtimeMs)} when queued.`;
  }
  if (recorded.identity && seen.identity && seen.identity !== recorded.identity) {
    return "File changed: another file was put in its place after it was queued.";
  }
  return null;
}

/** The item with the patch applied; the same object when the patch changes nothing. */
export function mergeUpload(item: UploadItem, patch: UploadPatch): UploadItem {
  return mergePatch(item, patch);
}

/** A new item id: the time in milliseconds, "-", and a random fraction. */
export function newUploadId(now: number, random: () => number): string {
  return `${now}-${random()}`;
}

/** The chunk size for a file: grows with the file so that no file needs more than 10000 chunks. */
export function chooseChunkSize(fileSize: number): number {
  let size =
    fileSize > 2 * GiB ? 100 * MiB : fileSize > 500 * MiB ? 25 * MiB : fileSize > 100 * MiB ? 15 * MiB : 10 * MiB;
  const perPart = Math.ceil(fileSize / maxParts);
  if (perPart > size) size = Math.ceil(perPart / MiB) * MiB;
  return Math.min(maxChunkSize, Math.max(minChunkSize, size));
}

export function chunkCount(fileSize: number, chunkSize: number): number {
  return fileSize > 0 ? Math.ceil(fileSize / chunkSize) : 0;
}

/** Offset and length of chunk `index`; the last chunk holds what remains. */
export function chunkRange(index: number, chunkSize: number, fileSize: number): { offset: number; length: number } {
  const offset = index * chunkSize;
  return { offset, length: Math.max(0, Math.min(chunkSize, fileSize - offset)) };
}

/** Chunks in flight at once: fewer as chunks grow; four on the B2 storage. */
export function chunkConcurrency(chunkSize: number, isB2: boolean): number {
  if (isB2) return 4;
  if (chunkSize > 200 * MiB) return 3;
  if (chunkSize > 100 * MiB) return 4;
  return 5;
}

/** Bytes covered by the distinct valid chunk indexes, at most the file size. */
export function confirmedBytes(indexes: Iterable<number>, chunkSize: number, fileSize: number): number {
  let total = 0;
  const seen = new Set<number>();
  for (const index of indexes) {
    if (!Number.isInteger(index) || index < 0 || seen.has(index)) continue;
    const offset = index * chunkSize;
    if (offset >= fileSize) continue;
    seen.add(index);
    total += Math.min(chunkSize, fileSize - offset);
  }
  return Math.min(total, fileSize);
}

export interface ProgressInput {
  confirmedBytes: number;
  fileSize: number;
  /** Bytes confirmed in this run. */
  runBytes: number;
  /** Seconds since the run began. */
  elapsedSeconds: number;
  previousSpeed: number;
}

export interface ProgressStats {
  uploadedBytes: number;
  progress: number;
  speed: number;
  eta: number;
}

/** Progress, smoothed speed and time left after a confirmed chunk. */
export function uploadProgressStats(input: ProgressInput): ProgressStats {
  const { fileSize } = input;
  const uploaded = Math.min(fileSize, Math.max(0, input.confirmedBytes));
  const rate = Math.max(0, input.runBytes) / Math.max(0.001, input.elapsedSeconds);
  const speed = input.previousSpeed > 0 ? 0.65 * input.previousSpeed + 0.35 * rate : rate;
  const progress = fileSize > 0 ? Math.min(100, (uploaded / fileSize) * 100) : 0;
  const eta = speed > 0 ? (fileSize - uploaded) / speed : 0;
  return { uploadedBytes: uploaded, progress, speed, eta };
}

const TYPES: Record<string, string> = {};
function types(type: string, ...extensions: string[]): void {
  for (const ext of extensions) TYPES[ext] = type;
}
types("image/jpeg", "jpg", "jpeg");
types("image/png", "png");
types("image/gif", "gif");
types("image/webp", "webp");
types("image/bmp", "bmp");
types("image/svg+xml", "svg");
types("image/x-icon", "ico");
types("image/tiff", "tiff", "tif");
types("image/vnd.adobe.photoshop", "psd");
types("image/raw", "raw");
types("image/x-canon-cr2", "cr2");
types("image/x-nikon-nef", "nef");
types("image/x-sony-arw", "arw");
types("image/x-adobe-dng", "dng");
types("video/mp4", "mp4", "m4v");
types("video/quicktime", "mov");
types("video/x-msvideo", "avi");
types("video/x-matroska", "mkv");
types("video/webm", "webm");
types("video/x-ms-wmv", "wmv");
types("video/x-flv", "flv");
types("video/mpeg", "mpeg");
types("application/mxf", "mxf");
types("application/octet-stream", "r3d", "braw");
types("audio/mpeg", "mp3");
types("audio/wav", "wav");
types("audio/aac", "aac");
types("audio/flac", "flac");
types("audio/ogg", "ogg");
types("audio/opus", "opus");
types("audio/mp4", "m4a");
types("audio/x-ms-wma", "wma");
types("audio/aiff", "aiff");
types("application/pdf", "pdf");
types("application/msword", "doc");
types("application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx");
types("application/vnd.ms-excel", "xls");
types("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx");
types("application/vnd.ms-powerpoint", "ppt");
types("application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx");
types("application/vnd.oasis.opendocument.text", "odt");
types("application/vnd.oasis.opendocument.spreadsheet", "ods");
types("application/vnd.oasis.opendocument.presentation", "odp");
types("text/plain", "txt");
types("application/rtf", "rtf");
types("text/csv", "csv");
types("application/zip", "zip");
types("application/vnd.rar", "rar");
types("application/x-7z-compressed", "7z");
types("application/x-tar", "tar");
types("application/gzip", "gz");
types("application/x-bzip2", "bz2");
types("application/x-iso9660-image", "iso");
types("application/x-apple-diskimage", "dmg");
types("text/html", "html", "htm");
types("text/css", "css");
types("application/json", "json");
types("application/xml", "xml");
types("text/yaml", "yaml", "yml");
types("application/sql", "sql");
types("text/markdown", "md", "markdown");
// Program sources.
types("text/javascript", "js");
types("text/x-typescript", "ts");
types("text/x-python", "py");
types("text/x-java-source", "java");
types("text/x-c", "c", "h");
types("text/x-c++src", "cpp");
types("application/x-httpd-php", "php");
types("text/x-ruby", "rb");
types("text/x-go", "go");
types("text/x-rust", "rs");
types("text/x-swift", "swift");
types("text/x-kotlin", "kt");

/** The content type sent with a file's chunks, by its extension. */
export function mimeTypeFor(fileName: string): string {
  const dot = fileName.lastIndexOf(".");
  const ext = (dot >= 0 ? fileName.slice(dot + 1) : fileName).toLowerCase();
  return Object.hasOwn(TYPES, ext) ? TYPES[ext]! : "application/octet-stream";
}
