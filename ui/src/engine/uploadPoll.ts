// The processing poll: the service processes an uploaded video after its session completed, and
// the upload stays "processing" until a listing of its project shows the video ready. While the
// open project has processing uploads, its videos (the open folder's, when one is open) are
// listed every 8 s; each answer replaces the loaded videos, and every processing upload whose
// folder and file name match a ready video becomes "completed". Completed uploads then leave the
// list and the open folder's videos are loaded again. Failures of the poll are ignored.
//
// The 8 s rhythm is set up anew when the open project or folder, the service or the session
// changes, or when processing uploads appear, but not each time another upload starts or ends its
// processing: while a large upload goes on, uploads turn "processing" every few seconds, and a
// rhythm started over at each would never reach its first listing.

import { createServiceClient, readJson } from "../service/api";
import type { Video } from "../service/records";
import { toVideo } from "../service/records";
import type { Clock, TimerHandle } from "./clock";
import type { UploadItem } from "./uploadItem";
import type { UploadManagerWorkings } from "./uploadManager";
import { countOf } from "./transferList";

export const processingPollMs = 8000;

export interface ProcessingPollDeps {
  manager: Pick<UploadManagerWorkings, "store" | "updateItem" | "dropItems" | "openUploadsOf">;
  fetch: typeof fetch;
  clock: Clock;
  apiUrl: () => string;
  sessionToken: () => string;
  /** The open project and folder. */
  open: () => { projectId: string | null; folderId: string | null };
  replaceVideos: (videos: Video[]) => void;
  reloadVideos: (projectId: string, folderId: string | null) => void;
}

const READY = new Set(["ready", "completed", "done"]);

const uploadKey = (folderId: string | null | undefined, name: string) => `${folderId ?? ""}::${name.toLowerCase()}`;

/** The folder-and-name keys of the ready videos of a listing. */
export function readyKeys(videos: readonly Video[]): Set<string> {
  const keys = new Set<string>();
  for (const video of videos) {
    if (READY.has(String(video.status ?? "").toLowerCase()))
      keys.add(uploadKey(video.folderId, video.filename ?? video.name ?? ""));
  }
  return keys;
}

function processingOf(
  items: Readonly<Record<string, UploadItem>>,
  order: readonly string[],
  projectId: string,
): UploadItem[] {
  return order
    .map((id) => items[id])
    .filter((i): i is UploadItem => i?.status === "processing" && i.projectId === projectId);
}

export function createProcessingPoll(deps: ProcessingPollDeps): { refresh(): void; dispose(): void } {
  const { manager, clock } = deps;
  const client = createServiceClient(deps);
  let timer: TimerHandle | null = null;
  let armedFor = "";
  let completedCount = 0;
  let disposed = false;

  async function poll(): Promise<void> {
    const { projectId, folderId } = deps.open();
    if (!projectId) return;
    const query: Record<string, string> = { projectId };
    if (folderId) query.folderId = folderId;
    let data: unknown;
    try {
      data = (await readJson(await client.request("/api/videos", { query }))).data;
    } catch {
      return;
    }
    if (disposed || !Array.isArray(data)) return;
    const videos = data.map(toVideo);
    deps.replaceVideos(videos);
    const ready = readyKeys(videos);
    const { items, order } = manager.store.getState();
    for (const item of processingOf(items, order, projectId)) {
      if (ready.has(uploadKey(item.folderId, item.fileName))) manager.updateItem(item.id, { status: "completed" });
    }
  }

  function removeCompleted(): void {
    const state = manager.store.getState();
    // The list counts its statuses: the walk is needed only when the number changed.
    if (countOf(state, "completed") === completedCount) return;
    const { items, order } = state;
    const completed = order.filter((id) => items[id]?.status === "completed");
    if (completed.length === completedCount) return;
    completedCount = completed.length;
    if (completedCount === 0) return;
    manager.dropItems(completed);
    completedCount = 0;
    const { projectId, folderId } = deps.open();
    if (projectId) deps.reloadVideos(projectId, folderId);
  }

  let removalQueued = false;

  function refresh(): void {
    if (disposed) return;
    // Several uploads may complete in one answer: one removal and one reload for all of them.
    if (!removalQueued) {
      removalQueued = true;
      queueMicrotask(() => {
        removalQueued = false;
        if (!disposed) removeCompleted();
      });
    }
    const { projectId, folderId } = deps.open();
    const state = manager.store.getState();
    let processing = false;
    if (projectId && countOf(state, "processing") > 0) {
      // Processing uploads are not completed: the project's open uploads hold them.
      for (const id of manager.openUploadsOf(projectId)) {
        if (state.items[id]?.status === "processing") {
          processing = true;
          break;
        }
      }
    }
    const key = processing ? [projectId, folderId, deps.apiUrl(), deps.sessionToken()].join("\n") : "";
    if (key === armedFor) return;
    armedFor = key;
    if (timer !== null) clock.clearInterval(timer);
    timer = key ? clock.setInterval(() => void poll(), processingPollMs) : null;
  }

  return {
    refresh,
    dispose() {
      disposed = true;
      if (timer !== null) clock.clearInterval(timer);
      timer = null;
    },
  };
}
