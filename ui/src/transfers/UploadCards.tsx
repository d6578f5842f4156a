// The open project's uploads that are not completed, before its videos (in every folder of the
// project, in upload-list order): cards in the grid view, rows in the list view. Their actions go
// to the upload manager.
//
// A folder upload queues tens of thousands of files at once, and a page of that many cards would
// stall the window; so the first `MAX_UPLOAD_CARDS` are shown (in list order, which is also the
// order they run in), followed by a line that counts the rest and opens the transfers panel.
import { useEffect, useMemo, useState } from "react";
import { useLibrary } from "../library/libraryStore";
import { usePreferences } from "../common/preferences";
import { followShape } from "../engine/transferList";
import { openTransfersPanel } from "./panelState";
import { UploadCard } from "./UploadCard";
import { UploadRow } from "./UploadRow";
import type { UploadItem } from "../engine/uploadItem";
import { currentUploadManager, useUploadManager, useUploads } from "./uploadStore";

const MIN_WIDTH: Record<string, number> = { S: 120, M: 180, L: 240 };

/** Upload cards in the video area at most; the panel lists them all. */
export const MAX_UPLOAD_CARDS = 48;

/**
 * The ids of a project's first `limit` upload cards in list order, and how many it has in all.
 * `cards` are the keys of its uploads that are not completed (`openUploadsOf`); the list is walked
 * only until the first `limit` of them are found.
 */
export function projectUploadCards(
  order: readonly string[],
  cards: ReadonlySet<string>,
  limit: number,
): { ids: string[]; total: number } {
  const ids: string[] = [];
  const wanted = Math.min(limit, cards.size);
  for (let i = 0; i < order.length && ids.length < wanted; i++) if (cards.has(order[i]!)) ids.push(order[i]!);
  return { ids, total: cards.size };
}

const onPause = (item: UploadItem) => void currentUploadManager()?.pauseUploadItem(item);
const onResume = (item: UploadItem) => currentUploadManager()?.resumeUploadItem(item);
const onRetry = (item: UploadItem) => currentUploadManager()?.retryUploadItem(item);
const onRemove = (item: UploadItem) => currentUploadManager()?.removeUploadItem(item);

/** One upload of the open project, re-rendered for its own changes only. */
function useUpload(id: string): UploadItem | undefined {
  return useUploads((s) => s.items[id]);
}

function CardFor({
  id,
  aspectRatio,
  showCardInfo,
  position,
  setSize,
}: {
  id: string;
  aspectRatio: string;
  showCardInfo: boolean;
  position: number;
  setSize: number;
}) {
  const item = useUpload(id);
  if (!item || item.status === "completed") return null;
  return (
    <UploadCard
      item={item}
      position={position}
      setSize={setSize}
      aspectRatio={aspectRatio}
      showCardInfo={showCardInfo}
      onPause={onPause}
      onResume={onResume}
      onRetry={onRetry}
    />
  );
}

function RowFor({ id, position, setSize }: { id: string; position: number; setSize: number }) {
  const item = useUpload(id);
  if (!item || item.status === "completed") return null;
  return (
    <UploadRow
      item={item}
      position={position}
      setSize={setSize}
      onPause={onPause}
      onResume={onResume}
      onRetry={onRetry}
      onRemove={onRemove}
    />
  );
}

/**
 * The upload list's shape as the cards follow it. Finding the cards walks the whole list, and
 * while a batch of many thousands runs its shape changes many times a second; then the cards
 * look again at most every `FOLLOW_MS`, in a task of their own (the last change always).
 */
function useFollowedShape(): number {
  const manager = useUploadManager((s) => s.manager);
  const [shape, setShape] = useState(() => manager?.store.getState().shape ?? 0);
  useEffect(() => {
    if (!manager) return;
    const apply = () => setShape(manager.store.getState().shape);
    apply();
    return followShape(manager.store, apply);
  }, [manager]);
  return shape;
}

export function UploadCards() {
  const projectId = useLibrary((s) => s.currentProject?.id ?? null);
  const shape = useFollowedShape();
  const manager = useUploadManager((s) => s.manager);
  // Recomputed when items come, go or change status; progress re-renders single cards.
  const { ids: shown, total } = useMemo(
    () =>
      manager && projectId
        ? projectUploadCards(manager.store.getState().order, manager.openUploadsOf(projectId), MAX_UPLOAD_CARDS)
        : { ids: [], total: 0 },
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the store's state is read anew when `shape` moves
    [manager, shape, projectId],
  );
  const p = usePreferences();
  const viewMode = useLibrary((s) => s.viewMode);
  if (shown.length === 0) return null;
  const more = total > shown.length ? <MoreUploads shown={shown.length} total={total} /> : null;
  if (viewMode === "list") {
    return (
      <div className="mb-1">
        <div role="list" aria-label="Uploads to this project" data-testid="upload-rows">
          {shown.map((id, i) => (
            <RowFor key={id} id={id} position={i + 1} setSize={total} />
          ))}
        </div>
        {more}
      </div>
    );
  }
  return (
    <div className="mb-3">
      <div
        role="list"
        aria-label="Uploads to this project"
        className="grid gap-3"
        style={{ gridTemplateColumns: `repeat(auto-fill, minmax(${MIN_WIDTH[String(p.cardSize)] ?? 180}px, 1fr))` }}
        data-testid="upload-cards"
      >
        {shown.map((id, i) => (
          <CardFor
            key={id}
            id={id}
            position={i + 1}
            setSize={total}
            aspectRatio={String(p.aspectRatio)}
            showCardInfo={p.showCardInfo}
          />
        ))}
      </div>
      {more}
    </div>
  );
}

const count = new Intl.NumberFormat("en-US");

function MoreUploads({ shown, total }: { shown: number; total: number }) {
  return (
    <div className="mt-2 flex h-8 items-center gap-2 text-xs text-muted-foreground" data-testid="upload-more">
      <span>
        {count.format(total - shown)} more uploads queued ({count.format(total)} in all)
      </span>
      <button
        type="button"
        onClick={() => openTransfersPanel("uploads")}
        className="cursor-pointer rounded-md px-2 py-1 font-medium text-brand-ink hover:bg-brand/10"
      >
        Show all in Transfers
      </button>
    </div>
  );
}
