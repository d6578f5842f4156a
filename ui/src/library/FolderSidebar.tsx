// The open project's folder sidebar: header with the selection's actions, "All Files", the tree,
// and the resize handle on its right edge. The tree is a flat list of its visible rows, and only
// the rows on screen (and a margin) are on the page, so a project of thousands of folders opens,
// expands and scrolls as fast as a small one.
import { useVirtualizer, type Virtualizer } from "@tanstack/react-virtual";
import { Download, FolderTree, Layers, Trash2, X } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { cn } from "../components/cn";
import { Spinner } from "../components/Spinner";
import { focusStep, useOffsetWithin, useVirtualFocus } from "../components/virtualList";
import type { Folder } from "../service/records";
import { openDialog } from "./dialogs";
import { clampSidebarWidth, indexFolders, parentIndex, visibleRows, type FolderSelection } from "./folderSelection";
import {
  activateFolder,
  beginFolderDrag,
  clearFolderSelection,
  dragOverFolder,
  endFolderDrag,
  pressFolder,
  toggleExpanded,
} from "./folders";
import { FOLDER_ROW_HEIGHT, FolderTreeItem, type FolderRowActions } from "./FolderTreeItem";
import { setLibrary, useLibrary } from "./libraryStore";
import type { ProjectTransfers } from "./transferParts";

type SidebarTransfers = Pick<
  ProjectTransfers,
  "downloadProject" | "downloadFolder" | "downloadSelectedFolders" | "isPreparing"
>;

export function FolderSidebar({ transfers }: { transfers: SidebarTransfers }) {
  const width = useLibrary((s) => s.sidebarWidth);
  const project = useLibrary((s) => s.currentProject);
  const folders = useLibrary((s) => s.folders);
  const loading = useLibrary((s) => s.foldersLoading);
  const activeFolderId = useLibrary((s) => s.activeFolderId);
  const expandedIds = useLibrary((s) => s.expandedIds);
  const selection = useLibrary((s) => s.selection);
  const { downloadFolder, isPreparing } = transfers;
  const selectedCount = selection.selectedIds.size;

  // A drag ends wherever the button is released.
  useEffect(() => {
    const end = () => endFolderDrag();
    window.addEventListener("mouseup", end);
    return () => window.removeEventListener("mouseup", end);
  }, []);

  const selectedFolders = () => {
    const index = indexFolders(folders);
    return [...selection.selectedIds].map((id) => index.get(id)).filter((f) => f !== undefined);
  };

  const actions = useMemo<FolderRowActions>(
    () => ({
      onPress: pressFolder,
      onActivate: activateFolder,
      onToggleExpanded: toggleExpanded,
      onDragStart: beginFolderDrag,
      onDragEnter: dragOverFolder,
      onDragEnd: endFolderDrag,
      ...(project ? { onDownload: (folder: Folder) => downloadFolder(project, folder) } : {}),
    }),
    [downloadFolder, project],
  );
  const [treeElement, setTreeElement] = useState<HTMLDivElement | null>(null);

  const download = () => {
    if (!project) return;
    if (selectedCount > 0) transfers.downloadSelectedFolders(project, folders, selectedFolders());
    else transfers.downloadProject(project, folders);
  };
  const downloadLabel = selectedCount > 0 ? "Download Selected Folders" : "Download All Files";

  return (
    <aside
      className="relative flex shrink-0 flex-col border-r border-border bg-muted/20"
      style={{ width }}
      aria-label="Folders"
    >
      <div className="flex h-10 shrink-0 items-center justify-between gap-1 border-b border-border pr-2 pl-3">
        <span
          className={cn(
            "truncate text-xs font-semibold",
            selectedCount > 0 ? "text-brand-ink" : "text-muted-foreground",
          )}
        >
          {selectedCount > 0 ? `${selectedCount} Folders` : "Folders"}
        </span>
        <div className="flex shrink-0 items-center gap-0.5">
          {selectedCount > 0 && (
            <>
              <SmallButton
                label="Delete Selected Folders"
                onClick={() => openDialog({ kind: "delete-folders", folders: selectedFolders() })}
                destructive
              >
                <Trash2 className="h-3.5 w-3.5" />
              </SmallButton>
              <SmallButton label="Clear Selection" onClick={clearFolderSelection}>
                <X className="h-3.5 w-3.5" />
              </SmallButton>
            </>
          )}
          <SmallButton label={downloadLabel} onClick={download} disabled={isPreparing}>
            {isPreparing ? <Spinner className="h-3.5 w-3.5" label={null} /> : <Download className="h-3.5 w-3.5" />}
          </SmallButton>
        </div>
      </div>
      {/* A drag selection over the rows ends where the button is let go or the pointer leaves. */}
      {/* eslint-disable-next-line jsx-a11y/no-static-element-interactions */}
      <div
        ref={setTreeElement}
        className="min-h-0 flex-1 overflow-y-auto py-1.5"
        data-testid="folder-tree-scroll"
        onMouseUp={endFolderDrag}
        onMouseLeave={endFolderDrag}
      >
        <button
          type="button"
          aria-current={activeFolderId === null ? "true" : undefined}
          onClick={() => activateFolder(null)}
          className={cn(
            "mx-1.5 flex h-8 w-[calc(100%-12px)] cursor-pointer items-center gap-2 rounded-md px-2 text-sm transition-colors",
            activeFolderId === null
              ? "bg-brand/10 font-medium text-brand-ink"
              : "text-muted-foreground hover:bg-accent hover:text-foreground",
          )}
        >
          <Layers className="h-4 w-4" />
          All Files
        </button>
        {loading ? (
          <div className="flex justify-center py-6">
            <Spinner className="text-muted-foreground" label="Loading folders" />
          </div>
        ) : folders.length === 0 ? (
          <div className="flex flex-col items-center px-4 py-8 text-center text-xs text-muted-foreground">
            <FolderTree className="mb-2 h-5 w-5 opacity-60" />
            No folders yet
          </div>
        ) : (
          <TreeRows
            scrollElement={treeElement}
            folders={folders}
            expandedIds={expandedIds}
            activeFolderId={activeFolderId}
            selection={selection}
            isPreparing={isPreparing}
            actions={actions}
          />
        )}
      </div>
      <ResizeHandle />
    </aside>
  );
}

/** The visible rows of the tree, virtualised inside the sidebar's scrolling area. */
function TreeRows(props: {
  scrollElement: HTMLElement | null;
  folders: readonly Folder[];
  expandedIds: ReadonlySet<string>;
  activeFolderId: string | null;
  selection: FolderSelection;
  isPreparing: boolean;
  actions: FolderRowActions;
}) {
  const { scrollElement, folders, expandedIds, activeFolderId, selection, isPreparing, actions } = props;
  const rows = visibleRows(folders, expandedIds);
  const listRef = useRef<HTMLDivElement>(null);
  const scrollMargin = useOffsetWithin(listRef, scrollElement);
  const virtualizerRef = useRef<Virtualizer<HTMLElement, Element> | null>(null);
  const focus = useVirtualFocus(listRef, () => virtualizerRef.current);
  // The row in the tab order: the last one focused, else the active folder's, else the first.
  const [focused, setFocused] = useState<string | null>(null);
  const currentId = focused ?? activeFolderId;
  const currentIndex = Math.max(
    0,
    rows.findIndex((r) => r.folder.id === currentId),
  );
  const virtualizer = useVirtualizer<HTMLElement, Element>({
    count: rows.length,
    getScrollElement: () => scrollElement,
    estimateSize: () => FOLDER_ROW_HEIGHT,
    getItemKey: (i) => rows[i]?.folder.id ?? i,
    overscan: 10,
    scrollMargin,
    rangeExtractor: focus.rangeExtractor,
  });
  virtualizerRef.current = virtualizer;

  const onKeyDown = (e: React.KeyboardEvent<HTMLDivElement>) => {
    const el = e.target as HTMLElement;
    if (el.dataset.itemIndex === undefined) return;
    const index = Number(el.dataset.itemIndex);
    let next = focusStep(e.key, index, rows.length);
    // Left on a row that is not open goes up to its parent (on an open one the row closes it).
    if (e.key === "ArrowLeft" && next === null) {
      const row = rows[index];
      if (row && row.depth > 0 && !expandedIds.has(row.folder.id)) next = parentIndex(rows, index);
    }
    if (next === null) return;
    e.preventDefault();
    focus.focusItem(next);
  };

  return (
    // The arrows move the focus between the rows (the tree's own keys); the rows are the stops.
    <div
      ref={listRef}
      role="tree"
      tabIndex={-1}
      aria-label="Folders"
      aria-multiselectable="true"
      className="relative"
      style={{ height: virtualizer.getTotalSize() }}
      onFocus={(e) => {
        focus.onFocus(e);
        const item = (e.target as HTMLElement).closest<HTMLElement>("[data-item-index]");
        const row = item ? rows[Number(item.dataset.itemIndex)] : undefined;
        if (row) setFocused(row.folder.id);
      }}
      onBlur={focus.onBlur}
      onKeyDown={onKeyDown}
    >
      {virtualizer.getVirtualItems().map((item) => {
        const row = rows[item.index];
        if (!row) return null;
        const id = row.folder.id;
        return (
          <FolderTreeItem
            key={id}
            row={row}
            index={item.index}
            offset={item.start - scrollMargin}
            active={activeFolderId === id}
            expanded={expandedIds.has(id)}
            selected={selection.selectedIds.has(id)}
            isDragging={selection.isDragging}
            isPreparing={isPreparing}
            current={item.index === currentIndex}
            actions={actions}
          />
        );
      })}
    </div>
  );
}

function SmallButton({
  label,
  onClick,
  children,
  destructive,
  disabled,
}: {
  label: string;
  onClick: () => void;
  children: React.ReactNode;
  destructive?: boolean;
  disabled?: boolean;
}) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      onClick={onClick}
      disabled={disabled}
      className={cn(
        "flex h-6 w-6 cursor-pointer items-center justify-center rounded-md transition-colors disabled:cursor-default disabled:opacity-40",
        destructive
          ? "text-destructive hover:bg-destructive/10"
          : "text-muted-foreground hover:bg-accent hover:text-foreground",
      )}
    >
      {children}
    </button>
  );
}

function ResizeHandle() {
  const stop = useRef<(() => void) | null>(null);
  useEffect(() => () => stop.current?.(), []);
  const start = (e: React.MouseEvent) => {
    e.preventDefault();
    const move = (ev: MouseEvent) => setLibrary({ sidebarWidth: clampSidebarWidth(ev.clientX) });
    const up = () => stop.current?.();
    document.body.style.cursor = "col-resize";
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
    stop.current = () => {
      document.body.style.cursor = "";
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
      stop.current = null;
    };
  };
  return (
    // A pointer affordance beside the sidebar's own width control (the toggle button).
    // eslint-disable-next-line jsx-a11y/no-noninteractive-element-interactions
    <div
      role="separator"
      aria-orientation="vertical"
      aria-label="Resize sidebar"
      data-testid="sidebar-handle"
      onMouseDown={start}
      className="absolute top-0 -right-0.5 z-10 h-full w-1 cursor-col-resize transition-colors hover:bg-brand"
    />
  );
}
