// A small menu shown while the pointer is over its button, used by the filter bar and the
// "Appearance" menu. From the keyboard: Enter, Space or the down arrow on the button open it on
// the current choice, the menu keeps focus while it is open (menuKeys), and Escape or a choice
// closes it and gives focus back to the button.
import { AnimatePresence, motion, MotionConfig } from "motion/react";
import { useLayoutEffect, useState, type ReactNode } from "react";
import { cn } from "./cn";
import { useHoverMenu } from "./useHoverMenu";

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
  nameFromContent = false,
}: {
  button: ReactNode;
  options: readonly HoverMenuOption<T>[];
  current: string;
  onChoose: (value: T) => void;
  width?: string;
  align?: "left" | "right";
  /** The menu's name; also the button's, unless the button's text says more ("Sort: Newest"). */
  label: string;
  nameFromContent?: boolean;
}) {
  const { open, focusIn, rootRef, buttonRef, menuRef, menuId, rootProps, openWithFocus, close } = useHoverMenu();
  const [position, setPosition] = useState<{ top: number; left: number; right: number }>({ top: 0, left: 0, right: 0 });
  // The menu is placed in window coordinates so that a toolbar that scrolls sideways on a narrow
  // window does not clip it.
  useLayoutEffect(() => {
    if (!open || !rootRef.current) return;
    const rect = rootRef.current.getBoundingClientRect();
    setPosition({ top: rect.bottom, left: rect.left, right: window.innerWidth - rect.right });
  }, [open, rootRef]);

  return (
    <div {...rootProps} role="presentation" className="relative">
      <button
        ref={buttonRef}
        type="button"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-controls={open ? menuId : undefined}
        aria-label={nameFromContent ? undefined : label}
        data-menu={label}
        // The pointer has already opened it on the way in; a press (or Enter) takes focus into it.
        onClick={openWithFocus}
        className="inline-flex h-7 shrink-0 cursor-pointer items-center gap-1 whitespace-nowrap rounded-md px-1.5 text-xs font-medium text-muted-foreground transition-colors hover:bg-accent hover:text-foreground"
      >
        {button}
      </button>
      <MotionConfig reducedMotion="user">
        <AnimatePresence>
          {open && (
            <motion.div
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
              <div
                ref={menuRef}
                id={menuId}
                role="menu"
                aria-label={label}
                className="overflow-hidden rounded-lg border border-border bg-popover p-1 text-popover-foreground shadow-xl"
              >
                {options.map((option) => (
                  <button
                    key={option.value}
                    type="button"
                    role="menuitemradio"
                    tabIndex={-1}
                    aria-checked={option.value === current}
                    onClick={() => {
                      onChoose(option.value);
                      close(focusIn);
                    }}
                    className={cn(
                      "flex w-full cursor-pointer items-center gap-2 rounded-md px-2 py-1.5 text-left text-xs outline-none hover:bg-accent focus-visible:bg-accent",
                      option.value === current ? "font-semibold text-brand-ink" : "text-popover-foreground",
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
      </MotionConfig>
    </div>
  );
}

export function capitalise(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}
