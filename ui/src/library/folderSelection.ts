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

/** Depth-first order of the rows on screen: children follow a folder only when it is expanded. */
export function visibleOrder(tree: readonly Folder[], expandedIds: ReadonlySet<string>): string[] {
  const order: string[] = [];
  const walk = (folders: readonly Folder[]) => {
    for (const folder of folders) {
      order.push(folder.id);
      if (expandedIds.has(folder.id) && folder.children.length > 0) walk(folder.children);
    }
  };
  walk(tree);
  return order;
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
  if (!state.isDragging || state.dragAnchorId === null || (id === state.dragAnchorId && !state.dragHappened)) return state;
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

/** Every folder of the tree by id. */
export function indexFolders(tree: readonly Folder[]): Map<string, Folder> {
  const map = new Map<string, Folder>();
  const walk = (folders: readonly Folder[]) => {
    for (const f of folders) {
      map.set(f.id, f);
      walk(f.children);
    }
  };
  walk(tree);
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
