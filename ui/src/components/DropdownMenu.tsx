// A menu that opens under its trigger, right-aligned, at least 160 px wide. A press outside
// closes it; choosing an item closes it and the press does not reach what lies below. From the
// keyboard: Enter, Space or the down arrow on the trigger open it on its first item, the menu
// keeps focus while it is open (menuKeys), and closing it gives focus back to the trigger.
import { AnimatePresence, motion, MotionConfig } from "motion/react";
import { useCallback, useEffect, useId, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { cn } from "./cn";
import { focusFirstEntry, menuKeyDown } from "./menuKeys";

export interface MenuItem {
  label: string;
  icon?: ReactNode;
  destructive?: boolean;
  onSelect: () => void;
}

/** What the trigger spreads on its button: the menu's state for assistive technology. */
export interface MenuTriggerProps {
  "aria-haspopup": "menu";
  "aria-expanded": boolean;
  "aria-controls": string | undefined;
}

export function DropdownMenu({
  trigger,
  items,
  className,
  onOpenChange,
}: {
  trigger: (props: { open: boolean; toggle: () => void; triggerProps: MenuTriggerProps }) => ReactNode;
  items: MenuItem[];
  className?: string;
  onOpenChange?: (open: boolean) => void;
}) {
  const [open, setOpenState] = useState(false);
  const rootRef = useRef<HTMLDivElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const menuId = useId();
  const onOpenChangeRef = useRef(onOpenChange);
  onOpenChangeRef.current = onOpenChange;
  const setOpen = useCallback((value: boolean) => {
    setOpenState(value);
    onOpenChangeRef.current?.(value);
  }, []);
  const focusTrigger = () => rootRef.current?.querySelector<HTMLElement>("[aria-haspopup=menu]")?.focus();

  useEffect(() => {
    if (!open) return;
    const onPress = (e: MouseEvent) => {
      if (!rootRef.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onPress, true);
    queueMicrotask(() => focusFirstEntry(menuRef.current));
    return () => document.removeEventListener("mousedown", onPress, true);
  }, [open, setOpen]);

  const onKeyDown = (e: KeyboardEvent) => {
    if (open && menuKeyDown(e, menuRef.current, () => (setOpen(false), focusTrigger()))) return;
    if (!open && e.key === "ArrowDown" && (e.target as HTMLElement).matches("[aria-haspopup=menu]")) {
      e.preventDefault();
      setOpen(true);
    }
  };

  return (
    // The wrapper only hears what bubbles up from its button and menu items.
    <div
      ref={rootRef}
      role="presentation"
      className={cn("relative", className)}
      onClick={(e) => e.stopPropagation()}
      onKeyDown={onKeyDown}
    >
      {trigger({
        open,
        toggle: () => setOpen(!open),
        triggerProps: { "aria-haspopup": "menu", "aria-expanded": open, "aria-controls": open ? menuId : undefined },
      })}
      <MotionConfig reducedMotion="user">
        <AnimatePresence>
          {open && (
            <motion.div
              ref={menuRef}
              id={menuId}
              role="menu"
              className="absolute right-0 top-full z-40 mt-1 min-w-40 overflow-hidden rounded-lg border border-border bg-popover p-1 text-popover-foreground shadow-xl"
              initial={{ opacity: 0, y: -4, scale: 0.97 }}
              animate={{ opacity: 1, y: 0, scale: 1 }}
              exit={{ opacity: 0, y: -4, scale: 0.97 }}
              transition={{ duration: 0.12 }}
            >
              {items.map((item) => (
                <button
                  key={item.label}
                  type="button"
                  role="menuitem"
                  tabIndex={-1}
                  className={cn(
                    "flex w-full cursor-pointer items-center gap-2 rounded-md px-2.5 py-1.5 text-left text-sm outline-none hover:bg-accent focus-visible:bg-accent",
                    item.destructive ? "text-destructive" : "text-popover-foreground",
                  )}
                  onClick={(e) => {
                    e.stopPropagation();
                    // Focus goes back to the trigger first, so that a dialog the item opens
                    // returns it there when it closes.
                    focusTrigger();
                    setOpen(false);
                    item.onSelect();
                  }}
                >
                  {item.icon}
                  {item.label}
                </button>
              ))}
            </motion.div>
          )}
        </AnimatePresence>
      </MotionConfig>
    </div>
  );
}
