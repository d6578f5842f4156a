// A small menu shown while the pointer is over its button (and, for the keyboard, while focus
// is inside it or after a press). Used by the filter bar and the "Appearance" menu.
import { AnimatePresence, motion } from "motion/react";
import { useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { cn } from "./cn";

export interface HoverMenuOption<T extends string> {
  value: T;
  label: string;
  icon?: ReactNode;
}

export function HoverMenu<T extends string>({
  button,
  options,
  current,
  onChoose,
  width = "w-32",
  align = "left",
  label,
}: {
  button: ReactNode;
  options: readonly HoverMenuOption<T>[];
  current: string;
  onChoose: (value: T) => void;
  width?: string;
  align?: "left" | "right";
  label: string;
}) {
  const [open, setOpen] = useState(false);
  const [position, setPosition] = useState<{ top: number; left: number; right: number }>({ top: 0, left: 0, right: 0 });
  const rootRef = useRef<HTMLDivElement>(null);
  // The menu is placed in window coordinates so that a toolbar that scrolls sideways on a narrow
  // window does not clip it.
  useLayoutEffect(() => {
    if (!open || !rootRef.current) return;
    const rect = rootRef.current.getBoundingClientRect();
    setPosition({ top: rect.bottom, left: rect.left, right: window.innerWidth - rect.right });
  }, [open]);
  return (
    <div
      ref={rootRef}
      role="presentation"
      className="relative"
      onMouseEnter={() => setOpen(true)}
      onMouseLeave={() => setOpen(false)}
      onBlur={(e) => {
        if (!rootRef.current?.contains(e.relatedTarget as Node)) setOpen(false);
      }}
      onKeyDown={(e) => {
        if (e.key === "Escape") setOpen(false);
      }}
    >
      <button
        type="button"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-label={label}
        // The pointer has already opened it on the way in; a press (or Enter) only makes sure.
        onClick={() => setOpen(true)}
        className="inline-flex h-7 shrink-0 cursor-pointer items-center gap-1 whitespace-nowrap rounded-md px-1.5 text-xs font-medium text-muted-foreground transition-colors hover:bg-accent hover:text-foreground"
      >
        {button}
      </button>
      <AnimatePresence>
        {open && (
          <motion.div
            role="menu"
            className={cn("fixed z-40 pt-1", width)}
            style={
              align === "right"
                ? { top: position.top, right: position.right }
                : { top: position.top, left: position.left }
            }
            initial={{ opacity: 0, y: -4 }}
            animate={{ opacity: 1, y: 0 }}
            exit={{ opacity: 0, y: -4 }}
            transition={{ duration: 0.1 }}
          >
            <div className="overflow-hidden rounded-lg border border-border bg-popover p-1 text-popover-foreground shadow-xl">
              {options.map((option) => (
                <button
                  key={option.value}
                  type="button"
                  role="menuitemradio"
                  aria-checked={option.value === current}
                  onClick={() => {
                    onChoose(option.value);
                    setOpen(false);
                  }}
                  className={cn(
                    "flex w-full cursor-pointer items-center gap-2 rounded-md px-2 py-1.5 text-left text-xs outline-none hover:bg-accent focus-visible:bg-accent",
                    option.value === current ? "font-semibold text-brand" : "text-popover-foreground",
                  )}
                >
                  {option.icon}
                  {option.label}
                </button>
              ))}
            </div>
          </motion.div>
        )}
      </AnimatePresence>
    </div>
  );
}

export function capitalise(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}
