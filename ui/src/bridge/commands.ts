// The typed surface of the command bridge: for every core command and every platform operation
// the page may call, the arguments it sends and the value the promise resolves with.

export interface DownloadProgress {
  videoId: string;
  progress: number;
  downloadedBytes: number;
  totalBytes: number;
  /** On the final event of a download that completed: the file's digests (see DownloadResult). */
  xxh64?: string;
  md5?: string;
}

export interface FileInfo {
  name: string;
  size: number;
  /** True when the path is a folder. */
  isDirectory?: boolean;
  /** The video a downloaded file holds, when the file carries that mark. */
  videoId?: string;
}

export interface DirEntry {
  name: string;
  parentPath: string;
  path: string;
  relativePath: string;
  size: number;
}

export interface UploadValidation {
  valid: boolean;
  currentSize: number;
  currentMtime: number | null;
  /** The file's device and inode as text; null when its metadata could not be read. */
  fileIdentity?: string | null;
  reason?: string;
}

export interface DownloadVerification {
  status: string;
  actualSize: number;
  expectedSize: number;
  message: string;
}

export type DownloadResult =
  | {
      status: "completed";
      finalSize?: number;
      expectedSize?: number;
      /** xxHash64 of the whole file as written, 16 lower-case hex digits. */
      xxh64?: string;
      /** MD5 of the whole file, 32 lower-case hex digits: only when the storage stated one to check. */
      md5?: string;
    }
  | { status: "paused" };

/** The digests of a file on disk, read once (`hash_file`). */
export interface FileDigests {
  xxh64: string;
  md5: string;
  size: number;
}

/** A file of a media hash list: its path below the list's folder, and what the download knows of it. */
export type MediaHashEntry = {
  path: string;
  size?: number;
  /** Milliseconds since the epoch. */
  mtime?: number;
  xxh64?: string;
  md5?: string;
};

/** A generation written into the folder's `ascmhl/` history. */
export interface MediaHashListWritten {
  generation: number;
  /** The generation's file, relative to the folder. */
  file: string;
  /** Files the writer hashed itself (no digest from the download, or the file changed since). */
  hashed: number;
  /** Paths whose digest differs from what the history recorded before. */
  failed: string[];
}

export interface UploadHandle {
  handleId: string;
  fileSize: number;
  /** The device and inode of the file the handle reads, as text. */
  fileIdentity?: string;
}

export interface ChunkResult {
  etag: string;
  /** MD5 of the bytes sent, 32 lower-case hex digits. */
  md5?: string;
}

export interface ChunkFromHandleArgs {
  handleId: string;
  offset: number;
  length: number;
  uploadUrl: string;
  contentType?: string | null;
  transferId?: string | null;
}

export interface ChunkFromPathArgs {
  filePath: string;
  offset: number;
  length: number;
  uploadUrl: string;
  contentType?: string | null;
  transferId?: string | null;
}

/** Any JSON value: what `save_download_state` stores and `get_download_state` returns. */
export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  title?: string;
}

export interface MessageDialogOptions {
  title: string;
  message: string;
  kind?: "info" | "warning" | "error";
  okLabel: string;
  cancelLabel: string;
}

/** One page of a folder's listing; `nextOffset` is null after the last page. */
export interface DirPage {
  listingId: string;
  total: number;
  entries: DirEntry[];
  nextOffset: number | null;
}

/**
 * One page of the stored transfer lists. A list is there only when the state file holds it as a
 * list; `counts` are its stored entries, `skipped` those that could not be read (left out).
 */
export interface StatePage {
  readId: string;
  page: number;
  items?: Json[];
  uploads?: Json[];
  counts: { items?: number; uploads?: number };
  skipped: { list: "items" | "uploads"; index: number; reason: string }[];
  last: boolean;
}

/** Name → [arguments, result]. Commands without arguments take `undefined`. */
export interface CommandMap {
  // core commands
  get_download_state: [undefined, Json];
  /** The same in pages: without `readId` the file is read and page 0 given; then each next page in turn. */
  get_download_state_page: [{ readId?: string | null; page?: number | null }, StatePage];
  save_download_state: [{ state: Json }, null];
  /** What changed since the last read or save (see the core's stored lists); refused when the core's lists differ. */
  save_download_changes: [{ changes: Json }, null];
  get_file_info: [{ path: string }, FileInfo];
  read_dir_recursive: [{ path: string }, DirEntry[]];
  /** The same listing in pages: without `listingId` the folder is walked and the first page given. */
  read_dir_page: [{ path: string; listingId?: string | null; offset?: number | null }, DirPage];
  open_path: [{ path: string }, null];
  delete_download_file: [{ path: string }, boolean];
  hash_file: [{ path: string }, FileDigests];
  /** `files`: MediaHashEntry[] (typed as JSON, as the core reads it). */
  write_media_hash_list: [{ root: string; files: Json }, MediaHashListWritten];
  validate_file_for_upload: [{ filePath: string; expectedSize?: number | null }, UploadValidation];
  verify_download_file: [{ localPath: string; streamUrl?: string | null }, DownloadVerification];
  download_file_resumable: [
    { url: string; localPath: string; videoId: string; overwrite?: boolean | null; expectedSize?: number | null },
    DownloadResult,
  ];
  start_download_transfer: [{ videoId: string }, true];
  pause_download: [{ videoId: string }, boolean];
  pause_all_downloads: [undefined, number];
  open_upload_file: [{ filePath: string }, UploadHandle];
  close_upload_file: [{ handleId: string }, boolean];
  upload_chunk_from_handle: [ChunkFromHandleArgs, ChunkResult];
  upload_chunk_to_url: [ChunkFromPathArgs, ChunkResult];
  start_upload_transfer: [{ transferId: string }, true];
  pause_upload: [{ transferId: string }, number];
  pause_all_uploads: [undefined, number];
  /** Bytes per second for all downloads and for all uploads together; absent or null for none. */
  set_speed_limits: [{ downloadBytesPerSecond?: number | null; uploadBytesPerSecond?: number | null }, null];
  abort_upload: [{ uploadId: string; apiUrl: string; sessionToken: string }, true];
  // the session token, kept in the system keyring by the core
  load_session_token: [undefined, string | null];
  store_session_token: [{ token: string }, null];
  clear_session_token: [undefined, null];
  // platform operations
  "dialog.open": [OpenDialogOptions, string[] | string | null];
  "dialog.message": [MessageDialogOptions, boolean];
  "shell.open": [{ url: string }, null];
  "window.close": [undefined, null];
  "window.destroy": [undefined, null];
  "window.title": [undefined, string];
  "window.inner_size": [undefined, { width: number; height: number }];
  "window.toggle_maximize": [undefined, null];
  "window.start_dragging": [undefined, null];
}

export type CommandName = keyof CommandMap;
export type CommandArgs<C extends CommandName> = CommandMap[C][0];
export type CommandResult<C extends CommandName> = CommandMap[C][1];

/** Events sent by the shell, with their payloads. */
export interface EventMap {
  "download-progress": DownloadProgress;
  "window-close-requested": null;
}

export type EventName = keyof EventMap;
