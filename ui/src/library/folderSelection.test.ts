import { describe, expect, it } from "vitest";
import type { Folder } from "../service/records";
import {
  clampSidebarWidth,
  clickFolder,
  dragEnd,
  dragEnter,
  dragStart,
  emptySelection,
  rangeBetween,
  selectedBytes,
  selectedFileCount,
  visibleOrder,
  visibleRows,
  type FolderSelection,
} from "./folderSelection";

const f = (id: string, children: Folder[] = [], videoCount = 1, totalSize = 100): Folder => ({
  id,
  name: id.toUpperCase(),
  children,
  videoCount,
  totalSize,
});

// a
// ├─ a1
// │  └─ a1x
// └─ a2
// b
// c
//  └─ c1
const tree = [f("a", [f("a1", [f("a1x")]), f("a2")]), f("b"), f("c", [f("c1")])];

describe("visible order", () => {
  it.each([
    [[], ["a", "b", "c"]],
    [["a"], ["a", "a1", "a2", "b", "c"]],
    [
      ["a", "a1"],
      ["a", "a1", "a1x", "a2", "b", "c"],
    ],
    [["a1"], ["a", "b", "c"]], // a collapsed parent hides an expanded child
    [
      ["a", "c"],
      ["a", "a1", "a2", "b", "c", "c1"],
    ],
  ])("expanded %j → %j", (expanded, order) => {
    expect(visibleOrder(tree, new Set(expanded))).toEqual(order);
  });

  it("draws each visible row at its depth with its place among its siblings", () => {
    const rows = visibleRows(tree, new Set(["a", "a1"])).map((r) => [r.folder.id, r.depth, r.position, r.siblings]);
    expect(rows).toEqual([
      ["a", 0, 1, 3],
      ["a1", 1, 1, 2],
      ["a1x", 2, 1, 1],
      ["a2", 1, 2, 2],
      ["b", 0, 2, 3],
      ["c", 0, 3, 3],
    ]);
  });

  it("gives inclusive ranges in either direction, none when an end is hidden", () => {
    const order = visibleOrder(tree, new Set(["a"]));
    expect([...rangeBetween(order, "b", "a1")!]).toEqual(["a1", "a2", "b"]);
    expect([...rangeBetween(order, "a2", "a2")!]).toEqual(["a2"]);
    expect(rangeBetween(order, "a", "c1")).toBeNull();
  });
});

const none = { shift: false, toggle: false };
const shift = { shift: true, toggle: false };
const toggle = { shift: false, toggle: true };

function press(state: FolderSelection, id: string, mods = none, expanded: string[] = ["a"]) {
  return clickFolder(state, id, mods, visibleOrder(tree, new Set(expanded)));
}

describe("clickFolder", () => {
  it("a plain press selects only that folder, anchors and activates it", () => {
    const out = press({ ...emptySelection, selectedIds: new Set(["b", "c"]) }, "a1");
    expect([...out.selection.selectedIds]).toEqual(["a1"]);
    expect(out.selection.anchorId).toBe("a1");
    expect(out.activate).toBe("a1");
  });

  it("shift after a plain press selects the visible range without activating; collapsed children stay out", () => {
    const first = press(emptySelection, "a");
    const out = press(first.selection, "c", shift);
    expect([...out.selection.selectedIds]).toEqual(["a", "a1", "a2", "b", "c"]);
    expect(out.activate).toBeNull();
    expect(out.selection.anchorId).toBe("a");
  });

  it("shift to a hidden folder changes nothing; shift without an anchor is a plain press", () => {
    const noAnchor = { ...emptySelection, selectedIds: new Set(["b"]) };
    const plain = press(noAnchor, "c", shift);
    expect([...plain.selection.selectedIds]).toEqual(["c"]);
    expect(plain.activate).toBe("c");
    const anchored = press(emptySelection, "a").selection;
    expect(press(anchored, "a1x", shift).selection).toBe(anchored);
  });

  it("ctrl/cmd toggles membership and never activates", () => {
    let state = press(emptySelection, "a").selection;
    let out = press(state, "b", toggle);
    expect([...out.selection.selectedIds].sort()).toEqual(["a", "b"]);
    state = out.selection;
    out = press(state, "a", toggle);
    expect([...out.selection.selectedIds]).toEqual(["b"]);
    expect(out.activate).toBeNull();
  });
});

describe("drag selection", () => {
  it("dragging from one row over three others selects the four, and the release press is not a click", () => {
    const order = visibleOrder(tree, new Set(["a"]));
    let s = dragStart(emptySelection, "a1");
    for (const id of ["a2", "b", "c"]) s = dragEnter(s, id, order);
    expect([...s.selectedIds]).toEqual(["a1", "a2", "b", "c"]);
    s = dragEnd(s);
    expect(s.isDragging).toBe(false);
    expect(s.dragAnchorId).toBeNull();
    const release = clickFolder(s, "c", none, order);
    expect(release.activate).toBeNull();
    expect([...release.selection.selectedIds]).toEqual(["a1", "a2", "b", "c"]);
    expect(release.selection.dragHappened).toBe(false);
  });

  it("dragging back up shrinks the range; a press without movement is an ordinary click", () => {
    const order = visibleOrder(tree, new Set());
    let s = dragStart(emptySelection, "c");
    s = dragEnter(s, "a", order);
    s = dragEnter(s, "b", order);
    expect([...s.selectedIds]).toEqual(["b", "c"]);

    const still = dragEnd(dragStart(emptySelection, "b"));
    expect(clickFolder(still, "b", none, order).activate).toBe("b");
  });

  it("entering rows without a drag does nothing", () => {
    const order = visibleOrder(tree, new Set());
    expect(dragEnter(emptySelection, "b", order)).toBe(emptySelection);
  });
});

describe("sidebar width and footer sums", () => {
  it.each([
    [-50, 160],
    [159, 160],
    [240, 240],
    [600, 600],
    [2000, 600],
  ])("pointer at %i → %i px", (x, width) => {
    expect(clampSidebarWidth(x)).toBe(width);
  });

  it("counts files over the selection and its descendants once, bytes over the selected folders only", () => {
    const selected = new Set(["a", "a1", "b"]);
    expect(selectedFileCount(tree, selected)).toBe(5); // a, a1, a1x, a2, b
    expect(selectedBytes(tree, selected)).toBe(300);
  });
});
