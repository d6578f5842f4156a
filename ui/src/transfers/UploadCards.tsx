// The open project's uploads that are not completed, before its videos (in every folder of the
// project, in upload-list order): cards in the grid view, rows in the list view. Their actions go
// to the upload manager.
import { useMemo } from "react";
import { useLibrary } from "../library/libraryStore";
import { usePreferences } from "../library/preferences";
import { UploadCard } from "./UploadCard";
import { UploadRow } from "./UploadRow";
import type { UploadItem } from "./uploadItem";
import type { UploadListState } from "./uploadManager";
import { currentUploadManager, useUploads } from "./uploads";

const MIN_WIDTH: Record<string, number> = { S: 120, M: 180, L: 240 };

/** The items a project's video area shows as upload cards. */
export function projectUploads(state: UploadListState, projectId: string | null): UploadItem[] {
  if (!projectId) return [];
  return state.order.map((id) => state.items[id]).filter((i): i is UploadItem => !!i && i.projectId === projectId && i.status !== "completed");
}

const onPause = (item: UploadItem) => void currentUploadManager()?.pauseUploadItem(item);
const onResume = (item: UploadItem) => currentUploadManager()?.resumeUploadItem(item);
const onRetry = (item: UploadItem) => currentUploadManager()?.retryUploadItem(item);
const onRemove = (item: UploadItem) => currentUploadManager()?.removeUploadItem(item);

export function UploadCards() {
  const projectId = useLibrary((s) => s.currentProject?.id ?? null);
  const items = useUploads((s) => s.items);
  const order = useUploads((s) => s.order);
  const shown = useMemo(() => projectUploads({ items, order, running: new Set() }, projectId), [items, order, projectId]);
  const p = usePreferences();
  const viewMode = useLibrary((s) => s.viewMode);
  if (shown.length === 0) return null;
  if (viewMode === "list") {
    return (
      <div className="mb-1" data-testid="upload-rows">
        {shown.map((item) => (
          <UploadRow key={item.id} item={item} onPause={onPause} onResume={onResume} onRetry={onRetry} onRemove={onRemove} />
        ))}
      </div>
    );
  }
  return (
    <div
      className="mb-3 grid gap-3"
      style={{ gridTemplateColumns: `repeat(auto-fill, minmax(${MIN_WIDTH[String(p.cardSize)] ?? 180}px, 1fr))` }}
      data-testid="upload-cards"
    >
      {shown.map((item) => (
        <UploadCard key={item.id} item={item} aspectRatio={String(p.aspectRatio)} showCardInfo={p.showCardInfo} onPause={onPause} onResume={onResume} onRetry={onRetry} />
      ))}
    </div>
  );
}
