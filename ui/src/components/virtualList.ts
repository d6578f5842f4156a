// Helpers shared by the virtualised lists (projects, the folder tree, videos): the width of a box,
// a list's offset inside the element that scrolls it, and keyboard focus that survives rows being
// taken out of the page.
//
// A list is handed the element that scrolls it as a value (kept in its owner's state through a
// callback ref), not as a ref object: the owner's element is attached after the list's own effects
// have run, and only a value that changes makes the list draw again once it exists.
//
// Keyboard focus: the focused item's row stays rendered while it is scrolled out of view (it is
// added to the rendered range), and moving focus to an item that is not on the page scrolls its row
// into view first and focuses the item once it is drawn. Items carry `data-item-index`.

import { defaultRangeExtractor, type Range, type Virtualizer } from "@tanstack/react-virtual";
import { useCallback, useLayoutEffect, useRef, useState, type RefObject } from "react";

/** The content width of an element, followed as it resizes. */
export function useElementWidth(ref: RefObject<HTMLElement | null>): number {
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    setWidth(el.clientWidth);
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setWidth(el.clientWidth));
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref]);
  return width;
}

/**
 * Where `list` starts inside the scrolled content of `scroller` (what precedes it: padding, a
 * header, cards above a grid). Read once the scroller exists and again only when something that
 * precedes the list changes its size (a resize observer, which reports after layout), not on every
 * draw: reading positions after each change would make the page lay itself out again in the middle
 * of a scroll. `above` names what precedes the list when elements there come and go (a count, say),
 * so that the new ones are observed too.
 */
export function useOffsetWithin(
  list: RefObject<HTMLElement | null>,
  scroller: HTMLElement | null,
  above?: unknown,
): number {
  const [offset, setOffset] = useState(0);
  useLayoutEffect(() => {
    const el = list.current;
    if (!el || !scroller) return;
    const measure = () =>
      setOffset(Math.round(el.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop));
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    for (let node: Element | null = el; node && node !== scroller; node = node.parentElement) {
      for (let before = node.previousElementSibling; before; before = before.previousElementSibling)
        observer.observe(before);
    }
    return () => observer.disconnect();
  }, [list, scroller, above]);
  return offset;
}

/** How far focus moves for a key in a list of `count` items laid out `columns` to a row. */
export function focusStep(key: string, index: number, count: number, columns = 1): number | null {
  let next: number;
  switch (key) {
    case "ArrowDown":
      next = index + columns;
      break;
    case "ArrowUp":
      next = index - columns;
      break;
    case "ArrowRight":
      if (columns === 1) return null;
      next = index + 1;
      break;
    case "ArrowLeft":
      if (columns === 1) return null;
      next = index - 1;
      break;
    case "Home":
      next = 0;
      break;
    case "End":
      next = count - 1;
      break;
    default:
      return null;
  }
  if (count === 0) return null;
  return Math.min(count - 1, Math.max(0, next));
}

export interface VirtualFocus {
  /** The range extractor to give the virtualiser: the visible rows plus the focused item's row. */
  rangeExtractor: (range: Range) => number[];
  /** Container handlers: they follow which item holds focus. */
  onFocus: (e: React.FocusEvent<HTMLElement>) => void;
  onBlur: (e: React.FocusEvent<HTMLElement>) => void;
  /** Scrolls item `index` into view and focuses it once it is on the page. */
  focusItem: (index: number) => void;
}

/**
 * Focus for a virtualised list whose rows hold `columns` items each. `container` is the element
 * holding the items; `virtualizer` is read when focus moves.
 */
export function useVirtualFocus(
  container: RefObject<HTMLElement | null>,
  virtualizer: () => Virtualizer<HTMLElement, Element> | null,
  columns = 1,
): VirtualFocus {
  const focused = useRef<number | null>(null);
  const columnsRef = useRef(columns);
  columnsRef.current = columns;

  const rangeExtractor = useCallback((range: Range) => {
    const rows = defaultRangeExtractor(range);
    const item = focused.current;
    if (item === null) return rows;
    const row = Math.floor(item / columnsRef.current);
    if (row >= range.count || rows.includes(row)) return rows;
    return [...rows, row].sort((a, b) => a - b);
  }, []);

  const onFocus = useCallback((e: React.FocusEvent<HTMLElement>) => {
    const item = (e.target as HTMLElement).closest<HTMLElement>("[data-item-index]");
    focused.current = item ? Number(item.dataset.itemIndex) : null;
  }, []);

  const onBlur = useCallback((e: React.FocusEvent<HTMLElement>) => {
    const next = e.relatedTarget as Node | null;
    if (!next || !e.currentTarget.contains(next)) focused.current = null;
  }, []);

  const focusItem = useCallback(
    (index: number) => {
      const v = virtualizer();
      const find = () => container.current?.querySelector<HTMLElement>(`[data-item-index="${index}"]`) ?? null;
      focused.current = index;
      const el = find();
      if (el) {
        el.focus();
        return;
      }
      v?.scrollToIndex(Math.floor(index / columnsRef.current), { align: "auto" });
      // The row is drawn on one of the next frames, once the virtualiser has seen the scroll.
      let tries = 0;
      const attempt = () => {
        const found = find();
        if (found) found.focus();
        else if (++tries < 10) requestAnimationFrame(attempt);
      };
      requestAnimationFrame(attempt);
    },
    [container, virtualizer],
  );

  return { rangeExtractor, onFocus, onBlur, focusItem };
}
