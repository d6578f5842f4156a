// The frame of every modal: a dimmed, blurred backdrop that closes it when pressed, a card that
// fades and scales in and out, Escape to close, and keyboard focus kept inside while it is open
// (given back to where it was when it closes).
import { AnimatePresence, motion, MotionConfig, useIsPresent } from "motion/react";
import { useEffect, useRef, type ReactNode, type RefObject } from "react";
import { createPortal } from "react-dom";
import { cn } from "./cn";

export interface ModalProps {
  open: boolean;
  onClose: () => void;
  children: ReactNode;
  /** The card's size and layout. */
  className?: string;
  /** The card's accessible name: its own label, or the id of its title. */
  label?: string;
  labelledBy?: string;
  testId?: string;
  backdropTestId?: string;
  /** Where focus goes on opening: the element marked `data-autofocus`, else the first control; or the card itself. */
  initialFocus?: "control" | "card";
  /** The card rises a little as it comes in. */
  rise?: boolean;
}

const FOCUSABLE =
  'button:not([disabled]):not([tabindex="-1"]), input:not([disabled]), a[href], select, textarea, [tabindex]:not([tabindex="-1"])';

export function Modal({
  open,
  onClose,
  children,
  className,
  label,
  labelledBy,
  testId,
  backdropTestId,
  initialFocus = "control",
  rise = false,
}: ModalProps) {
  const cardRef = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useEffect(() => {
    if (!open) return;
    const previous = document.activeElement as HTMLElement | null;
    const onKey = (e: KeyboardEvent) => {
      const card = cardRef.current;
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        closeRef.current();
      } else if (e.key === "Tab" && card) {
        const focusable = card.querySelectorAll<HTMLElement>(FOCUSABLE);
        const first = focusable[0];
        const last = focusable[focusable.length - 1];
        if (!first || !last) return;
        const inside = card.contains(document.activeElement) && document.activeElement !== card;
        if (e.shiftKey && (!inside || document.activeElement === first)) {
          e.preventDefault();
          last.focus();
        } else if (!e.shiftKey && (!inside || document.activeElement === last)) {
          e.preventDefault();
          first.focus();
        }
      }
    };
    document.addEventListener("keydown", onKey, true);
    queueMicrotask(() => {
      const card = cardRef.current;
      if (!card || card.contains(document.activeElement)) return;
      if (initialFocus === "card") card.focus();
      else
        (
          card.querySelector<HTMLElement>("[data-autofocus]") ?? card.querySelector<HTMLElement>("input, button")
        )?.focus();
    });
    return () => {
      document.removeEventListener("keydown", onKey, true);
      // Back where it was, unless that element has left the page meanwhile.
      if (previous?.isConnected) previous.focus();
    };
  }, [open, initialFocus]);

  return createPortal(
    <MotionConfig reducedMotion="user">
      <AnimatePresence>
        {open && (
          <motion.div
            className="app-palette fixed inset-0 z-50 flex items-center justify-center p-4"
            initial={{ opacity: 0 }}
            animate={{ opacity: 1 }}
            exit={{ opacity: 0 }}
            transition={{ duration: 0.15 }}
          >
            <div
              role="presentation"
              className="absolute inset-0 bg-black/50 backdrop-blur-sm"
              onMouseDown={onClose}
              data-testid={backdropTestId}
            />
            <ModalCard
              cardRef={cardRef}
              label={label}
              labelledBy={labelledBy}
              focusable={initialFocus === "card"}
              testId={testId}
              className={className}
              rise={rise}
            >
              {children}
            </ModalCard>
          </motion.div>
        )}
      </AnimatePresence>
    </MotionConfig>,
    document.body,
  );
}

interface ModalCardProps {
  cardRef: RefObject<HTMLDivElement | null>;
  label?: string;
  labelledBy?: string;
  focusable: boolean;
  testId?: string;
  className?: string;
  rise: boolean;
  children: ReactNode;
}

/** The card itself. While it fades out it is no longer a modal dialog: focus has already gone back, and
 *  nothing in it can be reached or announced. */
function ModalCard({ cardRef, label, labelledBy, focusable, testId, className, rise, children }: ModalCardProps) {
  const present = useIsPresent();
  const offset = rise ? { y: 8 } : {};
  return (
    <motion.div
      ref={cardRef}
      role="dialog"
      aria-modal={present ? "true" : undefined}
      aria-label={label}
      aria-labelledby={labelledBy}
      inert={!present}
      tabIndex={focusable ? -1 : undefined}
      data-testid={testId}
      className={cn(
        "relative w-full overflow-hidden rounded-xl border border-border bg-card text-card-foreground shadow-2xl outline-none",
        className,
      )}
      initial={{ opacity: 0, scale: 0.96, ...offset }}
      animate={{ opacity: 1, scale: 1, ...(rise ? { y: 0 } : {}) }}
      exit={{ opacity: 0, scale: 0.96, ...offset }}
      transition={{ duration: 0.15 }}
    >
      {children}
    </motion.div>
  );
}
