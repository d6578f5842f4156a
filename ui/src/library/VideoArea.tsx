// The project-detail view's video area: the count or selection bar, then a scrolling area with
// the skeleton while loading, the empty state, or the grid or list of the listed videos. Both
// views are virtualised: only the rows near the visible part exist in the page. At the project
// root a sentinel row at the foot loads the next page when it comes within 200 px of view.
//
// Upload cards of the open project, handed in with the transfers, take the first places of both
// views.
import { useVirtualizer, type Virtualizer } from "@tanstack/react-virtual";
import { Download, Film, Trash2, X } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";
import { Spinner } from "../components/Spinner";
import { focusStep, useOffsetWithin, useVirtualFocus } from "../components/virtualList";
import type { Video } from "../service/records";
import { useLibrary } from "./libraryStore";
import type { ProjectTransfers } from "./transferParts";
import { usePreferences } from "../common/preferences";
import { VideoCard } from "./VideoCard";
import { VideoDialogs } from "./VideoDialogs";
import { assetCountText, gridColumns, gridRowHeight, listVideos, selectAllState } from "./videoListing";
import { SelectBox } from "../common/SelectBox";
import { LIST_COLUMNS, VideoRow } from "./VideoRow";
import {
  clearVideoSelection,
  loadMoreVideos,
  openVideoDialog,
  selectAllVideos,
  selectedListedVideos,
  toggleVideoSelected,
  useVideos,
} from "./videos";

const PADDING = 12;
const SENTINEL_REACH = 200;
const ASPECT_RATIO: Record<string, number> = { wide: 16 / 9, square: 1, portrait: 3 / 4 };

const onRename = (video: Video) => openVideoDialog({ kind: "rename", video });
const onDelete = (video: Video) => openVideoDialog({ kind: "delete", video });

function useElementWidth(ref: RefObject<HTMLElement | null>): number {
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => setWidth(el.clientWidth);
    measure();
    if (typeof ResizeObserver === "undefined") {
      window.addEventListener("resize", measure);
      return () => window.removeEventListener("resize", measure);
    }
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref]);
  return width;
}

type AreaTransfers = Pick<ProjectTransfers, "downloadVideo" | "downloadVideos" | "uploadCards" | "hasUploadCards">;

export function VideoArea({ transfers }: { transfers: AreaTransfers }) {
  const { downloadVideo, downloadVideos, uploadCards, hasUploadCards } = transfers;
  const videos = useVideos((s) => s.videos);
  const search = useVideos((s) => s.search);
  const filter = useVideos((s) => s.filter);
  const loading = useVideos((s) => s.loading);
  const stats = useVideos((s) => s.stats);
  const hasMore = useVideos((s) => s.hasMore);
  const loadingMore = useVideos((s) => s.loadingMore);
  const selectedCount = useVideos((s) => s.selectedIds.size);
  const sortOrder = useLibrary((s) => s.sortOrder);
  const viewMode = useLibrary((s) => s.viewMode);
  const activeFolderId = useLibrary((s) => s.activeFolderId);
  const listed = useMemo(() => listVideos(videos, search, filter, sortOrder), [videos, search, filter, sortOrder]);
  const count = activeFolderId === null && stats ? stats.count : listed.length;
  // Kept as a value (through a callback ref), so that the grid and list draw again once it exists.
  const [scroller, setScroller] = useState<HTMLDivElement | null>(null);
  const sentinelRef = useRef<HTMLDivElement>(null);
  const paging = activeFolderId === null && hasMore;

  // The sentinel's distance from the visible part decides; checked on scroll and whenever a page
  // arrives, so that pages keep coming while the foot stays in reach.
  const checkSentinel = useCallback(() => {
    const sentinel = sentinelRef.current;
    if (!scroller || !sentinel) return;
    if (sentinel.getBoundingClientRect().top - scroller.getBoundingClientRect().bottom <= SENTINEL_REACH)
      void loadMoreVideos();
  }, [scroller]);
  useEffect(() => {
    if (paging && !loadingMore && !loading) checkSentinel();
  }, [paging, loadingMore, loading, videos.length, viewMode, checkSentinel]);

  let content;
  if (loading) content = <SkeletonGrid />;
  else if (listed.length === 0 && hasUploadCards) content = null;
  else if (listed.length === 0) content = <EmptyState inFolder={activeFolderId !== null} />;
  else if (viewMode === "list")
    content = (
      <VirtualList
        videos={listed}
        scroller={scroller}
        above={hasUploadCards}
        onDownload={downloadVideo}
        count={count}
      />
    );
  else content = <VirtualGrid videos={listed} scroller={scroller} above={hasUploadCards} onDownload={downloadVideo} />;

  return (
    <div className="flex min-h-0 flex-1 flex-col" data-testid="video-area">
      {listed.length > 0 &&
        (selectedCount > 0 ? (
          <SelectionBar count={count} onDownload={() => downloadVideos(selectedListedVideos())} />
        ) : (
          <AssetCountBar count={count} />
        ))}
      <div
        ref={setScroller}
        onScroll={paging ? checkSentinel : undefined}
        className="min-h-0 flex-1 overflow-y-auto p-3"
        data-testid="video-scroll"
      >
        {!loading && uploadCards}
        {content}
        {paging && !loading && (
          <div ref={sentinelRef} className="flex h-10 items-center justify-center" data-testid="video-sentinel">
            {loadingMore && <Spinner className="text-muted-foreground" label="Loading more videos" />}
          </div>
        )}
      </div>
      <VideoDialogs />
    </div>
  );
}

function AssetCountBar({ count }: { count: number }) {
  return (
    <div
      className="flex h-10 shrink-0 items-center gap-3 border-b border-border px-4 text-xs text-muted-foreground"
      data-testid="asset-count-bar"
    >
      <SelectBox state="none" onClick={() => void selectAllVideos()} label="Select all" />
      <span>{assetCountText(count)}</span>
    </div>
  );
}

function SelectionBar({ count, onDownload }: { count: number; onDownload(): void }) {
  const selected = useVideos((s) => s.selectedIds.size);
  return (
    <div
      className="flex h-10 shrink-0 items-center gap-3 border-b border-border bg-brand/5 px-4 text-xs"
      data-testid="selection-bar"
    >
      <SelectBox state={selectAllState(selected, count)} onClick={() => void selectAllVideos()} label="Select all" />
      <span>
        <span className="font-semibold">{selected}</span> selected{" "}
        <span className="text-muted-foreground">of {count}</span>
      </span>
      <div className="h-4 w-px bg-border" />
      <button
        type="button"
        onClick={onDownload}
        className="inline-flex h-7 cursor-pointer items-center gap-1.5 rounded-md px-2 font-medium hover:bg-accent"
      >
        <Download className="h-3.5 w-3.5" />
        Download
      </button>
      <button
        type="button"
        onClick={() => openVideoDialog({ kind: "delete-selected" })}
        className="inline-flex h-7 cursor-pointer items-center gap-1.5 rounded-md px-2 font-medium text-destructive hover:bg-destructive/10"
      >
        <Trash2 className="h-3.5 w-3.5" />
        Delete
      </button>
      <button
        type="button"
        onClick={clearVideoSelection}
        className="ml-auto inline-flex h-7 cursor-pointer items-center gap-1.5 rounded-md px-2 text-muted-foreground hover:bg-accent hover:text-foreground"
      >
        <X className="h-3.5 w-3.5" />
        Clear selection
      </button>
    </div>
  );
}

function SkeletonGrid() {
  return (
    <div className="grid grid-cols-[repeat(auto-fill,minmax(160px,1fr))] gap-3" data-testid="video-skeleton">
      {Array.from({ length: 8 }, (_, i) => (
        <div key={i} className="aspect-video animate-pulse rounded-xl bg-muted" />
      ))}
    </div>
  );
}

function EmptyState({ inFolder }: { inFolder: boolean }) {
  return (
    <div className="flex h-full flex-col items-center justify-center py-16 text-center">
      <div className="mb-4 flex h-14 w-14 items-center justify-center rounded-2xl border border-border bg-muted/50 text-muted-foreground">
        <Film className="h-6 w-6" />
      </div>
      <p className="text-sm font-semibold">No videos here</p>
      <p className="mt-1 text-xs text-muted-foreground">
        {inFolder ? "This folder is empty" : "Upload videos to this project"}
      </p>
    </div>
  );
}

/** What the grid and the list are given: the listed videos, their scroller, and whether upload cards stand above them there. */
interface VirtualProps {
  videos: Video[];
  scroller: HTMLDivElement | null;
  above: boolean;
  onDownload(video: Video): void;
}

/**
 * The grid's current cell for the keyboard: the one cell in the tab order, moved by the arrow
 * keys (Home and End too) and by focus; Space selects the video of the focused cell, Enter (or
 * the menu key) opens its menu (in the list: downloads it).
 */
function useGridKeys(
  container: RefObject<HTMLDivElement | null>,
  virtualizer: () => Virtualizer<HTMLElement, Element> | null,
  videos: Video[],
  columns: number,
  onActivate?: (cell: HTMLElement, video: Video) => void,
) {
  const [current, setCurrent] = useState(0);
  const focus = useVirtualFocus(container, virtualizer, columns);
  const shown = Math.min(current, Math.max(0, videos.length - 1));
  const onFocus = (e: React.FocusEvent<HTMLElement>) => {
    focus.onFocus(e);
    const cell = (e.target as HTMLElement).closest<HTMLElement>("[data-item-index]");
    if (cell) setCurrent(Number(cell.dataset.itemIndex));
  };
  const onKeyDown = (e: React.KeyboardEvent<HTMLElement>) => {
    const cell = e.target as HTMLElement;
    if (cell.dataset.itemIndex === undefined) return;
    const index = Number(cell.dataset.itemIndex);
    const video = videos[index];
    if (!video) return;
    if (e.key === " ") {
      e.preventDefault();
      toggleVideoSelected(video.id);
      return;
    }
    if (e.key === "Enter" || e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey)) {
      e.preventDefault();
      onActivate?.(cell, video);
      return;
    }
    const next = focusStep(e.key, index, videos.length, columns);
    if (next === null) return;
    e.preventDefault();
    setCurrent(next);
    focus.focusItem(next);
  };
  return { current: shown, rangeExtractor: focus.rangeExtractor, onFocus, onBlur: focus.onBlur, onKeyDown };
}

/** Enter on a card: its menu opens on its first entry. */
const openCardMenu = (cell: HTMLElement) => cell.querySelector<HTMLElement>("[aria-haspopup=menu]")?.click();

function VirtualGrid({ videos, scroller, above, onDownload }: VirtualProps) {
  const p = usePreferences();
  const selectedIds = useVideos((s) => s.selectedIds);
  const gridRef = useRef<HTMLDivElement>(null);
  // Upload cards may stand above the grid in the same scroller: the rows start below them.
  const scrollMargin = useOffsetWithin(gridRef, scroller, above);
  const measured = useElementWidth(gridRef);
  // The grid's own width: the scroller's less its padding.
  const width = Math.max(120, measured || 800 - 2 * PADDING);
  const columns = gridColumns(width, String(p.cardSize));
  const rows = Math.ceil(videos.length / columns);
  // Every row has the same height, known from the width: rows are not measured in the page, which
  // would lay it out again in the middle of each frame that brings a row into view.
  const rowHeight = gridRowHeight(width, columns, ASPECT_RATIO[String(p.aspectRatio)] ?? 16 / 9, p.showCardInfo);
  const virtualizerRef = useRef<Virtualizer<HTMLElement, Element> | null>(null);
  const keys = useGridKeys(gridRef, () => virtualizerRef.current, videos, columns, openCardMenu);
  const virtualizer = useVirtualizer<HTMLElement, Element>({
    count: rows,
    getScrollElement: () => scroller,
    estimateSize: () => rowHeight,
    overscan: 2,
    scrollMargin,
    rangeExtractor: keys.rangeExtractor,
  });
  virtualizerRef.current = virtualizer;
  // Column count or card shape changed: every row's height did too.
  useEffect(() => virtualizer.measure(), [virtualizer, rowHeight]);
  // Each row is laid out on its own (contained, at its fixed height); a row whose card has its
  // menu open is lifted over the rows after it, which the menu reaches into.

  return (
    <div
      ref={gridRef}
      role="grid"
      tabIndex={-1}
      aria-label="Videos"
      aria-multiselectable="true"
      aria-rowcount={rows}
      aria-colcount={columns}
      className="relative w-full"
      style={{ height: virtualizer.getTotalSize() }}
      data-testid="video-grid"
      data-columns={columns}
      onFocus={keys.onFocus}
      onBlur={keys.onBlur}
      onKeyDown={keys.onKeyDown}
    >
      {virtualizer.getVirtualItems().map((row) => (
        <div
          key={row.key}
          role="row"
          aria-rowindex={row.index + 1}
          className="absolute top-0 left-0 grid w-full items-start gap-3 pb-3 [contain:size_layout_style] has-[[role=menu]]:z-10"
          style={{
            height: rowHeight,
            transform: `translateY(${row.start - scrollMargin}px)`,
            gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))`,
          }}
        >
          {videos.slice(row.index * columns, row.index * columns + columns).map((video, i) => (
            <VideoCard
              key={video.id}
              video={video}
              index={row.index * columns + i}
              column={i + 1}
              current={row.index * columns + i === keys.current}
              aspectRatio={String(p.aspectRatio)}
              thumbnailScale={String(p.thumbnailScale)}
              showCardInfo={p.showCardInfo}
              showThumbnails={p.showThumbnails}
              showStatus={p.showStatus}
              showScribing={p.showScribing}
              isSelected={selectedIds.has(video.id)}
              onDownload={onDownload}
              onRename={onRename}
              onDelete={onDelete}
              onSelect={toggleVideoSelected}
            />
          ))}
        </div>
      ))}
    </div>
  );
}

const ROW_HEIGHT = 52;

function VirtualList({ videos, scroller, above, onDownload, count }: VirtualProps & { count: number }) {
  const selectedIds = useVideos((s) => s.selectedIds);
  const rowsRef = useRef<HTMLDivElement>(null);
  // Below the upload rows and the column heads.
  const scrollMargin = useOffsetWithin(rowsRef, scroller, above);
  const virtualizerRef = useRef<Virtualizer<HTMLElement, Element> | null>(null);
  const keys = useGridKeys(
    rowsRef,
    () => virtualizerRef.current,
    videos,
    1,
    (_row, video) => onDownload(video),
  );
  const virtualizer = useVirtualizer<HTMLElement, Element>({
    count: videos.length,
    getScrollElement: () => scroller,
    estimateSize: () => ROW_HEIGHT,
    overscan: 8,
    scrollMargin,
    rangeExtractor: keys.rangeExtractor,
  });
  virtualizerRef.current = virtualizer;
  return (
    <div
      role="grid"
      aria-label="Videos"
      aria-multiselectable="true"
      aria-rowcount={videos.length + 1}
      data-testid="video-list"
    >
      <div role="row" aria-rowindex={1} className={`${LIST_COLUMNS} h-8 text-[11px] font-medium text-muted-foreground`}>
        <span role="columnheader" className="flex">
          <SelectBox
            state={selectAllState(selectedIds.size, count)}
            onClick={() => void selectAllVideos()}
            label="Select all"
          />
        </span>
        <span role="columnheader">Filename</span>
        <span role="columnheader">Size</span>
        <span role="columnheader">Status</span>
        <span role="columnheader" className="sr-only">
          Download
        </span>
      </div>
      {/* The arrows move the focus between the rows; Space selects, Enter downloads. */}
      {/* eslint-disable-next-line jsx-a11y/no-noninteractive-element-interactions */}
      <div
        ref={rowsRef}
        role="rowgroup"
        className="relative w-full"
        style={{ height: virtualizer.getTotalSize() }}
        onFocus={keys.onFocus}
        onBlur={keys.onBlur}
        onKeyDown={keys.onKeyDown}
      >
        {virtualizer.getVirtualItems().map((row) => {
          const video = videos[row.index]!;
          return (
            <div
              key={video.id}
              role="none"
              className="absolute top-0 left-0 w-full pb-1"
              style={{ transform: `translateY(${row.start - scrollMargin}px)` }}
            >
              <VideoRow
                video={video}
                index={row.index}
                current={row.index === keys.current}
                isSelected={selectedIds.has(video.id)}
                onSelect={toggleVideoSelected}
                onDownload={onDownload}
              />
            </div>
          );
        })}
      </div>
    </div>
  );
}
