// The files of a batch download as its media hash list names them: each path below the project's
// folder, with the size and the digests its download recorded. Files found complete on the disk
// come without digests: the core reads them itself.
import type { MediaHashEntry } from "../bridge/commands";
import type { DownloadItem } from "./downloadItem";
import { isInsideRoot } from "./downloadPaths";

/** The path of `path` below `dir`, "/"-separated; null when it does not lie below it. */
function below(dir: string, path: string): string | null {
  const prefix = dir.endsWith("/") ? dir : `${dir}/`;
  if (!isInsideRoot(dir, path) || !path.startsWith(prefix)) return null;
  return path.slice(prefix.length);
}

export function hashListEntries(
  projectDir: string,
  done: readonly DownloadItem[],
  complete: readonly string[],
): MediaHashEntry[] {
  const entries: MediaHashEntry[] = [];
  const seen = new Set<string>();
  const add = (entry: MediaHashEntry) => {
    if (seen.has(entry.path)) return;
    seen.add(entry.path);
    entries.push(entry);
  };
  for (const item of done) {
    const path = below(projectDir, item.localPath);
    if (path === null) continue;
    const entry: MediaHashEntry = { path };
    const size = item.downloadedBytes ?? Number(item.sizeBytes);
    if (Number.isSafeInteger(size) && size > 0) entry.size = size;
    if (item.xxh64) entry.xxh64 = item.xxh64;
    if (item.md5) entry.md5 = item.md5;
    add(entry);
  }
  for (const localPath of complete) {
    const path = below(projectDir, localPath);
    if (path !== null) add({ path });
  }
  return entries;
}
