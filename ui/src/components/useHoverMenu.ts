// What every hover menu does: the pointer opens it by hovering and closes it by leaving (unless
// focus went in); a press, Enter or the down arrow on the button open it with focus on its first
// entry; the menu keeps the keyboard while open (menuKeys); Escape, a choice or focus leaving
// close it, and the first two give focus back to the button.
import { useEffect, useId, useRef, useState, type FocusEvent, type KeyboardEvent } from "react";
import { focusFirstEntry, menuKeyDown } from "./menuKeys";

export function useHoverMenu() {
  const [open, setOpen] = useState(false);
  // Opened from the keyboard (or a press): focus goes into the menu, not only the pointer's hover.
  const [focusIn, setFocusIn] = useState(false);
  const rootRef = useRef<HTMLDivElement>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const menuId = useId();
  useEffect(() => {
    if (open && focusIn) queueMicrotask(() => focusFirstEntry(menuRef.current));
  }, [open, focusIn]);

  const openWithFocus = () => {
    setOpen(true);
    setFocusIn(true);
  };
  const close = (returnFocus: boolean) => {
    setOpen(false);
    setFocusIn(false);
    if (returnFocus) buttonRef.current?.focus();
  };

  /** The handlers of the element that holds the button and the menu. */
  const rootProps = {
    ref: rootRef,
    onMouseEnter: () => setOpen(true),
    onMouseLeave: () => {
      if (!focusIn) setOpen(false);
    },
    onBlur: (e: FocusEvent) => {
      if (!rootRef.current?.contains(e.relatedTarget as Node)) close(false);
    },
    onKeyDown: (e: KeyboardEvent) => {
      if (open && menuKeyDown(e, menuRef.current, () => close(true))) return;
      if (e.key === "Escape" && open) {
        e.stopPropagation();
        close(true);
      } else if (e.key === "ArrowDown" && e.target === buttonRef.current) {
        e.preventDefault();
        openWithFocus();
      }
    },
  };

  return { open, focusIn, rootRef, buttonRef, menuRef, menuId, rootProps, openWithFocus, close };
}
