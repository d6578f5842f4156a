// One row of the folder tree. The tree is drawn as a flat list of its visible rows (a folder's
// children follow it, one level deeper, while it is expanded), so each row stands alone and the
// sidebar can keep only the rows on screen on the page.
import { ChevronDown, ChevronRight, Download, Folder as FolderIcon, FolderOpen } from "lucide-react";
import { memo } from "react";
import { cn } from "../components/cn";
import { Spinner } from "../components/Spinner";
import type { Folder } from "../service/records";
import type { TreeRow } from "./folderSelection";

/**
 * Pixels of one row (the virtualised list lays rows out by it). Rows are laid out and styled on
 * their own (CSS containment), so the rows that arrive with each scrolled frame do not make the
 * page recompute the rest of the tree.
 */
export const FOLDER_ROW_HEIGHT = 32;

export interface FolderRowActions {
  onPress(id: string, mods: { shift: boolean; toggle: boolean }): void;
  onActivate(id: string): void;
  onToggleExpanded(id: string): void;
  onDragStart(id: string): void;
  onDragEnter(id: string): void;
  onDragEnd(): void;
  /** Absent until batch transfers exist: the row then has no download button. */
  onDownload?: (folder: Folder) => void;
}

export interface FolderTreeItemProps {
  row: TreeRow;
  /** Position in the visible rows, for keyboard focus moves. */
  index: number;
  /** Where the row is drawn in the list, in pixels from its top. */
  offset: number;
  active: boolean;
  expanded: boolean;
  selected: boolean;
  isDragging: boolean;
  isPreparing: boolean;
  /** The tree's current row: the one in the tab order (the arrow keys move it). */
  current?: boolean;
  actions: FolderRowActions;
}

export const FolderTreeItem = memo(function FolderTreeItem(props: FolderTreeItemProps) {
  const { row, index, offset, active, expanded, selected, isDragging, isPreparing, current = false, actions } = props;
  const { folder, depth } = row;
  const hasChildren = folder.children.length > 0;
  const Icon = expanded && hasChildren ? FolderOpen : FolderIcon;
  return (
    // The tree item takes the focus and the keys; the row inside it takes the presses.
    <div
      role="treeitem"
      aria-level={depth + 1}
      aria-posinset={row.position}
      aria-setsize={row.siblings}
      aria-expanded={hasChildren ? expanded : undefined}
      aria-selected={selected}
      aria-current={active ? "true" : undefined}
      tabIndex={current ? 0 : -1}
      data-item-index={index}
      className="group/item absolute top-0 left-0 w-full [contain:layout_style]"
      style={{ transform: `translateY(${offset}px)`, height: FOLDER_ROW_HEIGHT }}
      onKeyDown={(e) => {
        if (e.target !== e.currentTarget) return;
        if (e.key === " " && (e.ctrlKey || e.metaKey || e.shiftKey)) {
          // Control adds the folder to the selection or takes it out; Shift selects up to it.
          e.preventDefault();
          actions.onPress(folder.id, { shift: e.shiftKey, toggle: !e.shiftKey });
        } else if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          actions.onActivate(folder.id);
        } else if (e.key === "ArrowRight" && hasChildren && !expanded) {
          actions.onToggleExpanded(folder.id);
        } else if (e.key === "ArrowLeft" && expanded) {
          actions.onToggleExpanded(folder.id);
        }
      }}
    >
      {/* Presses and drags: the pointer's way of choosing folders (the keys are the item's). */}
      {/* eslint-disable-next-line jsx-a11y/no-static-element-interactions, jsx-a11y/click-events-have-key-events */}
      <div
        data-testid="folder-row"
        data-folder-id={folder.id}
        title={folder.name}
        style={{ paddingLeft: depth * 10 + 6 }}
        onMouseDown={(e) => {
          if (e.button === 0 && !(e.target as HTMLElement).closest("button")) actions.onDragStart(folder.id);
        }}
        onMouseEnter={() => isDragging && actions.onDragEnter(folder.id)}
        onMouseUp={() => actions.onDragEnd()}
        onClick={(e) => actions.onPress(folder.id, { shift: e.shiftKey, toggle: e.ctrlKey || e.metaKey })}
        className={cn(
          "group mx-1.5 flex h-8 cursor-pointer items-center gap-1.5 rounded-md pr-1.5 text-sm outline-none transition-colors",
          selected
            ? "bg-brand/15 text-foreground ring-1 ring-brand/50"
            : active
              ? "bg-brand/8 text-foreground"
              : "text-muted-foreground hover:bg-accent hover:text-foreground",
        )}
      >
        {hasChildren ? (
          <button
            type="button"
            tabIndex={-1}
            aria-label={expanded ? "Collapse" : "Expand"}
            onClick={(e) => {
              e.stopPropagation();
              actions.onToggleExpanded(folder.id);
            }}
            className="flex h-5 w-5 shrink-0 cursor-pointer items-center justify-center rounded hover:bg-accent"
          >
            {expanded ? <ChevronDown className="h-3.5 w-3.5" /> : <ChevronRight className="h-3.5 w-3.5" />}
          </button>
        ) : (
          <span className="w-5 shrink-0" />
        )}
        <Icon className={cn("h-4 w-4 shrink-0", selected || active ? "text-brand-ink" : "")} />
        <span className="min-w-0 flex-1 truncate">{folder.name}</span>
        {actions.onDownload && (
          <button
            type="button"
            aria-label="Download Folder"
            title="Download Folder"
            // The current row's download is the next stop after it.
            tabIndex={current ? 0 : -1}
            disabled={isPreparing}
            onClick={(e) => {
              e.stopPropagation();
              actions.onDownload?.(folder);
            }}
            className="hidden h-5 w-5 shrink-0 cursor-pointer items-center justify-center rounded hover:bg-accent disabled:opacity-50 group-hover:flex group-focus-within/item:flex"
          >
            {isPreparing ? <Spinner className="h-3 w-3" label={null} /> : <Download className="h-3 w-3" />}
          </button>
        )}
        {folder.videoCount > 0 && (
          <span className="hidden shrink-0 font-mono text-[10px] text-muted-foreground group-hover:inline group-focus-within/item:inline">
            {folder.videoCount}
          </span>
        )}
      </div>
    </div>
  );
});
