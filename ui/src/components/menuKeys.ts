// The keyboard of every open menu: the arrows, Home and End move between its entries, Tab and
// Shift+Tab go round them too (focus stays in the menu while it is open), and Escape closes it.
// The menus call `menuKeyDown` from their key handler and give focus back to their button
// themselves when they close.

const ENTRIES = "[role=menuitem]:not([disabled]), [role=menuitemradio]:not([disabled])";

/** The entries of an open menu, in order. */
export function menuEntries(menu: HTMLElement | null): HTMLElement[] {
  return Array.from(menu?.querySelectorAll<HTMLElement>(ENTRIES) ?? []);
}

/** Focuses the checked entry of `menu`, else its first. */
export function focusFirstEntry(menu: HTMLElement | null): void {
  const entries = menuEntries(menu);
  (entries.find((e) => e.getAttribute("aria-checked") === "true") ?? entries[0])?.focus();
}

/**
 * Handles a key pressed inside an open menu; returns whether it was the menu's. `close` is
 * called for Escape.
 */
export function menuKeyDown(e: React.KeyboardEvent, menu: HTMLElement | null, close: () => void): boolean {
  const entries = menuEntries(menu);
  if (!menu || !menu.contains(e.target as Node)) return false;
  const index = entries.indexOf(document.activeElement as HTMLElement);
  let next: number | null = null;
  switch (e.key) {
    case "Escape":
      e.preventDefault();
      e.stopPropagation();
      close();
      return true;
    case "ArrowDown":
      next = index + 1;
      break;
    case "ArrowUp":
      next = index - 1;
      break;
    case "Home":
      next = 0;
      break;
    case "End":
      next = entries.length - 1;
      break;
    case "Tab":
      next = e.shiftKey ? index - 1 : index + 1;
      break;
    default:
      return false;
  }
  e.preventDefault();
  e.stopPropagation();
  if (entries.length > 0) entries[(next + entries.length) % entries.length]?.focus();
  return true;
}
