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
import { currentUploadManager, useUploadManager, useUploads } from "./uploads";

const MIN_WIDTH: Record<string, number> = { S: 120, M: 180, L: 240 };

/** The items a project's video area shows as upload cards. */
export function projectUploads(state: Pick<UploadListState, "items" | "order">, projectId: string | null): UploadItem[] {
  if (!projectId) return [];
  return state.order.map((id) => state.items[id]).filter((i): i is UploadItem => !!i && i.projectId === projectId && i.status !== "completed");
}

const onPause = (item: UploadItem) => void currentUploadManager()?.pauseUploadItem(item);
const onResume = (item: UploadItem) => currentUploadManager()?.resumeUploadItem(item);
const onRetry = (item: UploadItem) => currentUploadManager()?.retryUploadItem(item);
const onRemove = (item: UploadItem) => currentUploadManager()?.removeUploadItem(item);

/** One upload of the open project, re-rendered for its own changes only. */
function useUpload(id: string): UploadItem | undefined {
  return useUploads((s) => s.items[id]);
}

function CardFor({ id, aspectRatio, showCardInfo }: { id: string; aspectRatio: string; showCardInfo: boolean }) {
  const item = useUpload(id);
  if (!item || item.status === "completed") return null;
  return <UploadCard item={item} aspectRatio={aspectRatio} showCardInfo={showCardInfo} onPause={onPause} onResume={onResume} onRetry={onRetry} />;
}

function RowFor({ id }: { id: string }) {
  const item = useUpload(id);
  if (!item || item.status === "completed") return null;
  return <UploadRow item={item} onPause={onPause} onResume={onResume} onRetry={onRetry} onRemove={onRemove} />;
}

export function UploadCards() {
  const projectId = useLibrary((s) => s.currentProject?.id ?? null);
  const shape = useUploads((s) => s.shape);
  const manager = useUploadManager((s) => s.manager);
  // Recomputed when items come, go or change status; progress re-renders single cards.
  const shown = useMemo(() => (manager ? projectUploads(manager.store.getState(), projectId).map((i) => i.id) : []), [manager, shape, projectId]);
  const p = usePreferences();
  const viewMode = useLibrary((s) => s.viewMode);
  if (shown.length === 0) return null;
  if (viewMode === "list") {
    return (
      <div className="mb-1" data-testid="upload-rows">
        {shown.map((id) => (
          <RowFor key={id} id={id} />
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
      {shown.map((id) => (
        <CardFor key={id} id={id} aspectRatio={String(p.aspectRatio)} showCardInfo={p.showCardInfo} />
      ))}
    </div>
  );
}
