// Where a video's download goes, for every way a download is queued (a card, the selection, a
// folder, a project): the project directory below the download root, the folder tree below it,
// the conflict strategy with what is already on the disk, and numbered names. Two rules hold
// whatever the way in:
//
// - No two items of the download list ever share a local path. A path held by an item of the list
//   (queued, running, paused or done), or by a video being queued at this moment, is taken: the
//   video gets the next numbered name, as it does for a folder of the same name on the disk.
// - A file on the disk is continued only when it holds this video's bytes: the core marks each
//   file it downloads with its video, and a file is never taken as a prefix of a video because it
//   is smaller. With the "resume" strategy a file of this video is continued, or counts as
//   downloaded already ("complete") when it has the video's size; an unmarked file (written before
//   files were marked, or on a disk that keeps no marks) counts as complete only at exactly the
//   video's size; any other file there is left alone and the video gets a numbered name.
//
// A `Placer` serves one user action. Its claims stand until the caller has added the items to the
// list (or given up), and are then released: from there on the list's own index holds the paths.

import type { Folder, Video } from "../service/records";
import { videoDisplayName } from "../service/records";
import { folderNamesOf, isInsideRoot, joinPath, numberedName, safeRelativePath, safeSegment } from "./downloadPaths";

/** What is at a path on the disk. */
export type PathState =
  | { kind: "none" }
  /** `owner`: the video the file was downloaded for, when it carries the mark. */
  | { kind: "file"; size: number; owner?: string }
  | { kind: "directory" };

const NOTHING: PathState = { kind: "none" };

/** Asks the disk what is at a path; a failed query counts as nothing there. */
export type DiskProbe = (path: string) => Promise<PathState>;

/** Who holds which local path: the download list and the queueing actions in progress. */
export interface PathClaims {
  /** True when an item of the list or a queueing in progress holds `path`. */
  isTaken(path: string): boolean;
  claim(path: string): void;
  release(path: string): void;
}

export interface Placement {
  filename: string;
  /** The video's path below the project directory. */
  relativePath: string;
  localPath: string;
  /** The core deletes the file at `localPath` before it writes. */
  overwrite: boolean;
  /** Bytes of this video already in the file, which the download continues from; 0 for none. */
  resumeFrom: number;
}

export type PlaceOutcome =
  | ({ kind: "placed" } & Placement)
  /** The file is on the disk already, whole ("resume" strategy). */
  | { kind: "complete"; localPath: string }
  /** No destination inside the download root could be made. */
  | { kind: "outside" };

export type ConflictStrategy = "resume" | "overwrite" | "rename" | (string & {});

/** Conflict tests asked of the core at once ahead of a long batch. */
const PROBES_IN_FLIGHT = 64;

/** The path claims over a list that indexes its items' local paths. */
export function listClaims(listed: (path: string) => boolean): PathClaims {
  const claimed = new Set<string>();
  return {
    isTaken: (path) => claimed.has(path) || listed(path),
    claim: (path) => void claimed.add(path),
    release: (path) => void claimed.delete(path),
  };
}

export interface PlacerOptions {
  root: string;
  /** The project's directory name (made safe here). */
  dirName: string;
  tree: readonly Folder[];
  strategy: ConflictStrategy;
  claims: PathClaims;
  /** Null when the disk cannot be asked (outside the desktop shell): every free path is empty. */
  probe: DiskProbe | null;
}

export class Placer {
  readonly projectDir: string;
  private readonly known = new Map<string, PathState>();
  private readonly mine = new Set<string>();
  /** Per folder id: its safe segments and directory, or null when that lies outside the root. */
  private readonly dirs = new Map<string, { folders: string[]; dir: string } | null>();
  private projectDirMissing = false;
  /** The tree's folder names by folder id, looked up once per folder. */
  private readonly treeNames = new Map<string, string[]>();

  constructor(private readonly options: PlacerOptions) {
    this.projectDir = joinPath(options.root, safeSegment(options.dirName));
  }

  /**
   * Asks the disk ahead of a long batch about the first-choice destinations of these videos, many
   * at once; when the project directory does not exist, nothing below it does and nothing is asked.
   */
  async prepare(videos: readonly Video[]): Promise<void> {
    const probe = this.options.probe;
    if (!probe || videos.length === 0) return;
    if ((await probe(this.projectDir)).kind === "none") {
      this.projectDirMissing = true;
      return;
    }
    const paths = [...new Set(videos.map((v) => this.where(v)?.path).filter((p): p is string => p !== undefined))];
    let next = 0;
    const worker = async () => {
      while (next < paths.length) {
        const path = paths[next++]!;
        this.known.set(path, await probe(path));
      }
    };
    await Promise.all(Array.from({ length: Math.min(PROBES_IN_FLIGHT, paths.length) }, worker));
  }

  /**
   * The destination of one video. Answers at once when nothing new must be asked of the disk (the
   * usual case in a prepared batch), else a promise. The path it places at is claimed.
   */
  place(video: Video): PlaceOutcome | Promise<PlaceOutcome> {
    const at = this.where(video);
    if (!at) return { kind: "outside" };
    return this.from(at, video, 0);
  }

  /** Lets go of every path this placer claimed (the items now hold them, or were never added). */
  releaseAll(): void {
    for (const path of this.mine) this.options.claims.release(path);
    this.mine.clear();
  }

  /** The destination of a video before the conflict test; null when it has no safe place. */
  private where(video: Video): { folders: string[]; dir: string; name: string; path: string } | null {
    const at = this.dirOf(video);
    if (!at) return null;
    const name = safeSegment(videoDisplayName(video));
    return { ...at, name, path: joinPath(at.dir, name) };
  }

  private dirOf(video: Video): { folders: string[]; dir: string } | null {
    const folders = folderSegments(video, this.options.tree, this.treeNames);
    const key = folders.join("/");
    let found = this.dirs.get(key);
    if (found === undefined) {
      const dir = joinPath(this.projectDir, ...folders);
      // Every segment is safe, so every name placed in this directory stays inside the root too.
      found = isInsideRoot(this.options.root, joinPath(dir, "_")) ? { folders, dir } : null;
      this.dirs.set(key, found);
    }
    return found;
  }

  private stateOf(path: string): PathState | undefined {
    if (!this.options.probe) return NOTHING;
    if (this.projectDirMissing) return this.known.get(path) ?? NOTHING;
    return this.known.get(path);
  }

  private from(
    at: { folders: string[]; dir: string; name: string },
    video: Video,
    first: number,
  ): PlaceOutcome | Promise<PlaceOutcome> {
    const { claims, strategy } = this.options;
    for (let n = first; ; n++) {
      const name = n === 0 ? at.name : numberedName(at.name, n);
      const path = joinPath(at.dir, name);
      if (claims.isTaken(path)) continue;
      const state = this.stateOf(path);
      if (state === undefined) {
        // Asked now; the claims are looked at again afterwards, as another action may have taken
        // the path meanwhile.
        return this.options.probe!(path).then((found) => {
          this.known.set(path, found);
          return this.from(at, video, n);
        });
      }
      if (state.kind === "directory") continue;
      let overwrite = false;
      let resumeFrom = 0;
      if (state.kind === "file" && state.size > 0) {
        if (strategy === "overwrite") overwrite = true;
        else if (strategy !== "resume") continue;
        else {
          const videoSize = video.size ?? 0;
          const whole = videoSize > 0 && state.size === videoSize;
          if (state.owner === video.id) {
            if (whole) {
              this.claim(path);
              return { kind: "complete", localPath: path };
            }
            if (videoSize > 0 && state.size > videoSize) continue;
            resumeFrom = state.size;
          } else if (state.owner === undefined && whole) {
            this.claim(path);
            return { kind: "complete", localPath: path };
          } else continue;
        }
      }
      this.claim(path);
      const relativePath = at.folders.length ? `${at.folders.join("/")}/${name}` : name;
      return { kind: "placed", filename: name, relativePath, localPath: path, overwrite, resumeFrom };
    }
  }

  private claim(path: string): void {
    this.options.claims.claim(path);
    this.mine.add(path);
  }
}

/**
 * The safe folder segments of a video below the project directory: its folder's names in the tree
 * (each name one segment, whatever characters it holds, so a folder named "a/b" is not the folder
 * b inside a); when the tree does not know its folder, the folders the service's relative path
 * names, each made safe.
 */
export function folderSegments(video: Video, tree: readonly Folder[], cache?: Map<string, string[]>): string[] {
  if (video.folderId) {
    let names = cache?.get(video.folderId);
    if (names === undefined) {
      names = folderNamesOf(tree, video.folderId).map(safeSegment);
      cache?.set(video.folderId, names);
    }
    if (names.length > 0) return names;
  }
  const rel = video.relativePath;
  if (rel && rel.includes("/") && rel !== videoDisplayName(video)) return safeRelativePath(rel).split("/").slice(0, -1);
  return [];
}

/** The disk probe over the core's file query: what is at a path. */
export function coreProbe(
  getInfo: (path: string) => Promise<{ size: number; isDirectory?: boolean; videoId?: string }>,
): DiskProbe {
  return async (path) => {
    try {
      const info = await getInfo(path);
      if (info.isDirectory) return { kind: "directory" };
      return info.videoId === undefined
        ? { kind: "file", size: info.size }
        : { kind: "file", size: info.size, owner: info.videoId };
    } catch {
      return NOTHING;
    }
  };
}
