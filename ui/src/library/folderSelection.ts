// Selecting folders in the sidebar tree: plain, range (Shift) and toggle (Ctrl/Cmd) presses and
// drag selection, all over the rows in the order the user sees them. Pure functions over a small
// state record, so the rules can be checked without a DOM.

import type { Folder } from "../service/records";

export interface FolderSelection {
  selectedIds: ReadonlySet<string>;
  anchorId: string | null;
  dragAnchorId: string | null;
  isDragging: boolean;
  dragHappened: boolean;
}

export const emptySelection: FolderSelection = {
  selectedIds: new Set(),
  anchorId: null,
  dragAnchorId: null,
  isDragging: false,
  dragHappened: false,
};

/** One row of the tree as drawn: the folder, its depth, and its place among its siblings. */
export interface TreeRow {
  folder: Folder;
  depth: number;
  /** 1-based position among its siblings, and how many siblings there are. */
  position: number;
  siblings: number;
}

// The tree and the expanded set are replaced, never changed in place, so the last pair asked for
// is the cache: the sidebar, every press and every drag step share one walk per change.
let rowsCache: { tree: readonly Folder[]; expanded: ReadonlySet<string>; rows: TreeRow[]; order: string[] } | null =
  null;

function flatten(tree: readonly Folder[], expandedIds: ReadonlySet<string>) {
  if (rowsCache && rowsCache.tree === tree && rowsCache.expanded === expandedIds) return rowsCache;
  const rows: TreeRow[] = [];
  const walk = (folders: readonly Folder[], depth: number) => {
    folders.forEach((folder, i) => {
      rows.push({ folder, depth, position: i + 1, siblings: folders.length });
      if (expandedIds.has(folder.id) && folder.children.length > 0) walk(folder.children, depth + 1);
    });
  };
  walk(tree, 0);
  rowsCache = { tree, expanded: expandedIds, rows, order: rows.map((r) => r.folder.id) };
  return rowsCache;
}

/** The rows on screen, top to bottom: children follow a folder only when it is expanded. */
export function visibleRows(tree: readonly Folder[], expandedIds: ReadonlySet<string>): readonly TreeRow[] {
  return flatten(tree, expandedIds).rows;
}

/** The index of the row's parent among the visible rows (the nearest row above, one level up). */
export function parentIndex(rows: readonly TreeRow[], index: number): number | null {
  const depth = rows[index]?.depth ?? 0;
  for (let i = index - 1; i >= 0; i--) if (rows[i]!.depth < depth) return i;
  return null;
}

/** The ids of `visibleRows`, the order that ranges are taken in. */
export function visibleOrder(tree: readonly Folder[], expandedIds: ReadonlySet<string>): readonly string[] {
  return flatten(tree, expandedIds).order;
}

/** The rows from `a` to `b` inclusive in visible order, or null when either is not visible. */
export function rangeBetween(order: readonly string[], a: string, b: string): Set<string> | null {
  const i = order.indexOf(a);
  const j = order.indexOf(b);
  if (i < 0 || j < 0) return null;
  return new Set(order.slice(Math.min(i, j), Math.max(i, j) + 1));
}

export interface ClickModifiers {
  shift: boolean;
  /** Ctrl, or Cmd on macOS. */
  toggle: boolean;
}

export interface ClickOutcome {
  selection: FolderSelection;
  /** Set when the press makes the folder the active one (its videos load). */
  activate: string | null;
}

export function clickFolder(
  state: FolderSelection,
  id: string,
  mods: ClickModifiers,
  order: readonly string[],
): ClickOutcome {
  if (state.dragHappened) return { selection: { ...state, dragHappened: false }, activate: null };
  if (mods.shift && state.anchorId !== null) {
    const range = rangeBetween(order, state.anchorId, id);
    return { selection: range ? { ...state, selectedIds: range } : state, activate: null };
  }
  if (mods.toggle) {
    const next = new Set(state.selectedIds);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    return { selection: { ...state, selectedIds: next }, activate: null };
  }
  return { selection: { ...state, selectedIds: new Set([id]), anchorId: id }, activate: id };
}

export function dragStart(state: FolderSelection, id: string): FolderSelection {
  return { ...state, dragAnchorId: id, isDragging: true, dragHappened: false };
}

export function dragEnter(state: FolderSelection, id: string, order: readonly string[]): FolderSelection {
  if (!state.isDragging || state.dragAnchorId === null || (id === state.dragAnchorId && !state.dragHappened))
    return state;
  const range = rangeBetween(order, state.dragAnchorId, id);
  return { ...state, dragHappened: true, selectedIds: range ?? state.selectedIds };
}

export function dragEnd(state: FolderSelection): FolderSelection {
  if (!state.isDragging && state.dragAnchorId === null) return state;
  return { ...state, isDragging: false, dragAnchorId: null };
}

export const SIDEBAR_MIN = 160;
export const SIDEBAR_MAX = 600;
export const SIDEBAR_DEFAULT = 240;

export function clampSidebarWidth(x: number): number {
  return Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, Math.round(x)));
}

const indexCache = new WeakMap<readonly Folder[], Map<string, Folder>>();

/** Every folder of the tree by id; built once per tree. */
export function indexFolders(tree: readonly Folder[]): ReadonlyMap<string, Folder> {
  const cached = indexCache.get(tree);
  if (cached) return cached;
  const map = new Map<string, Folder>();
  const walk = (folders: readonly Folder[]) => {
    for (const f of folders) {
      map.set(f.id, f);
      walk(f.children);
    }
  };
  walk(tree);
  indexCache.set(tree, map);
  return map;
}

/** Sum of `videoCount` over the selected folders and all their descendants, each counted once. */
export function selectedFileCount(tree: readonly Folder[], selected: ReadonlySet<string>): number {
  const counted = new Set<string>();
  let total = 0;
  const addSubtree = (f: Folder) => {
    if (counted.has(f.id)) return;
    counted.add(f.id);
    total += f.videoCount;
    f.children.forEach(addSubtree);
  };
  const index = indexFolders(tree);
  for (const id of selected) {
    const f = index.get(id);
    if (f) addSubtree(f);
  }
  return total;
}

/** Sum of the selected folders' own `totalSize`. */
export function selectedBytes(tree: readonly Folder[], selected: ReadonlySet<string>): number {
  const index = indexFolders(tree);
  let total = 0;
  for (const id of selected) total += index.get(id)?.totalSize ?? 0;
  return total;
}
