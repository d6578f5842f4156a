// Where a downloaded video goes on disk. Names come from the service and are not trusted: every
// segment passes through `safeSegment` (which leaves ordinary names byte-for-byte alone, so that
// files already on disk are found again and resumed), and a finished path is accepted only when
// it lies inside the download root. Paths are always joined with "/".

import type { Folder, Video } from "../service/records";
import { videoDisplayName } from "../service/records";

/** The longest file name most file systems accept, in bytes. */
export const MAX_SEGMENT_BYTES = 255;
/** A dot suffix longer than this is part of the name, not an extension worth keeping. */
const MAX_EXTENSION_BYTES = 32;

const encoder = new TextEncoder();
const byteLength = (text: string) => encoder.encode(text).length;

/** Names of the folders from the top of the tree down to `folderId`, joined with "/"; "" when absent. */
export function folderPathOf(tree: readonly Folder[], folderId: string | null | undefined): string {
  return folderNamesOf(tree, folderId).join("/");
}

/** Names of the folders from the top of the tree down to `folderId`; none when absent. */
export function folderNamesOf(tree: readonly Folder[], folderId: string | null | undefined): string[] {
  if (!folderId) return [];
  const walk = (nodes: readonly Folder[], trail: string[]): string[] | null => {
    for (const node of nodes) {
      const here = [...trail, node.name];
      if (node.id === folderId) return here;
      const found = walk(node.children ?? [], here);
      if (found) return found;
    }
    return null;
  };
  return walk(tree, []) ?? [];
}

/** The video's path below the project directory, as the service names things. */
export function videoRelativePath(video: Video, tree: readonly Folder[]): string {
  const name = videoDisplayName(video);
  const rel = video.relativePath;
  if (rel && rel.includes("/") && rel !== name) return rel;
  const folder = folderPathOf(tree, video.folderId);
  if (folder) return `${folder}/${name}`;
  return rel || name;
}

function cutToBytes(text: string, max: number): string {
  let out = "";
  let used = 0;
  for (const ch of text) {
    const size = byteLength(ch);
    if (used + size > max) break;
    out += ch;
    used += size;
  }
  return out;
}

/**
 * One path segment that stays where it is put: separators, NUL and control characters become
 * "_", "", "." and ".." become underscores, and a name over 255 bytes is cut on a character
 * boundary, keeping its extension. Any other name is returned unchanged.
 */
export function safeSegment(name: string): string {
  // eslint-disable-next-line no-control-regex
  const cleaned = name.replace(/[/\\\u0000-\u001f\u007f]/g, "_");
  if (cleaned === "") return "_";
  if (cleaned === "." || cleaned === "..") return cleaned.replace(/\./g, "_");
  if (byteLength(cleaned) <= MAX_SEGMENT_BYTES) return cleaned;
  const dot = cleaned.lastIndexOf(".");
  let ext = dot > 0 ? cleaned.slice(dot) : "";
  if (byteLength(ext) > MAX_EXTENSION_BYTES) ext = "";
  const base = ext ? cleaned.slice(0, dot) : cleaned;
  return cutToBytes(base, MAX_SEGMENT_BYTES - byteLength(ext)) + ext;
}

/** A "/"-separated relative path with every segment made safe; empty segments are dropped. */
export function safeRelativePath(path: string): string {
  const segments = path.split("/").filter((s) => s !== "");
  return segments.length ? segments.map(safeSegment).join("/") : "_";
}

function trimTrailingSlashes(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  return trimmed === "" && path.startsWith("/") ? "/" : trimmed;
}

/** Joins path parts with "/" (the first part is the root and is kept as it is). */
export function joinPath(root: string, ...parts: string[]): string {
  const base = trimTrailingSlashes(root);
  const rest = parts.filter((p) => p !== "").join("/");
  if (!rest) return base;
  return base === "/" ? `/${rest}` : `${base}/${rest}`;
}

/** The segments of an absolute path after resolving "." and ".."; null for a relative path. */
function resolvedSegments(path: string): string[] | null {
  if (!path.startsWith("/")) return null;
  const out: string[] = [];
  for (const segment of path.split("/")) {
    if (segment === "" || segment === ".") continue;
    if (segment === "..") out.pop();
    else out.push(segment);
  }
  return out;
}

/** True when `path` names something strictly below `root` (both absolute). */
export function isInsideRoot(root: string, path: string): boolean {
  if (path.includes("\u0000")) return false;
  const r = resolvedSegments(root);
  const p = resolvedSegments(path);
  if (!r || !p || p.length <= r.length) return false;
  // A path that needed ".." or "." to get there was not built by joinPath from safe segments.
  if (path.split("/").some((s) => s === "." || s === "..")) return false;
  return r.every((segment, i) => p[i] === segment);
}

/**
 * Where a video is saved below the root, as safe segments: the service's own relative path when
 * it names folders (each of its segments made safe), else the video's folders and its name, each
 * one segment whatever characters it holds.
 */
export function videoSegments(video: Video, tree: readonly Folder[]): { folders: string[]; name: string } {
  const name = videoDisplayName(video);
  const rel = video.relativePath;
  if (rel && rel.includes("/") && rel !== name) {
    const segments = safeRelativePath(rel).split("/");
    return { folders: segments.slice(0, -1), name: segments.at(-1) ?? "_" };
  }
  const folders = folderNamesOf(tree, video.folderId).map(safeSegment);
  if (folders.length) return { folders, name: safeSegment(name) };
  return { folders: [], name: safeSegment(rel || name) };
}

/** The local file of a video: root / project / relative path, every name made safe; null outside the root. */
export function destinationPath(root: string, projectName: string, relativePath: string): string | null {
  const path = joinPath(root, safeSegment(projectName), safeRelativePath(relativePath));
  return isInsideRoot(root, path) ? path : null;
}

/**
 * The n-th alternative name: "clip.mp4" → "clip (n).mp4", "notes" → "notes (n)",
 * "archive.tar.gz" → "archive.tar (n).gz". The base is shortened when needed so that the result
 * still fits in one segment.
 */
export function numberedName(name: string, n: number): string {
  const dot = name.lastIndexOf(".");
  // A name ending in "." keeps itself as the base, with no extension.
  let ext = dot >= 0 && dot < name.length - 1 ? name.slice(dot) : "";
  if (byteLength(ext) > MAX_EXTENSION_BYTES) ext = "";
  const base = ext ? name.slice(0, dot) : name;
  const suffix = ` (${n})`;
  return cutToBytes(base, MAX_SEGMENT_BYTES - byteLength(suffix + ext)) + suffix + ext;
}

/** The last "/"-segment of a path. */
export function lastSegment(path: string): string {
  const i = path.lastIndexOf("/");
  return i < 0 ? path : path.slice(i + 1);
}

/** An absolute path without ".", ".." or empty-name tricks and without control characters. */
export function isPlainAbsolutePath(path: string): boolean {
  // eslint-disable-next-line no-control-regex
  if (!path.startsWith("/") || /[\u0000-\u001f\u007f]/.test(path)) return false;
  return !path.split("/").some((s) => s === "." || s === "..");
}
