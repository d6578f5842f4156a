// A modal dialog: a dimmed, blurred backdrop that closes it when pressed, a card up to 448 px
// wide with a title and a close button, Escape to cancel, and focus kept inside while open.
import { AnimatePresence, motion } from "motion/react";
import { X } from "lucide-react";
import { useEffect, useId, useRef, type FormEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { Button } from "./Button";
import { cn } from "./cn";

export interface DialogProps {
  open: boolean;
  title: string;
  onClose: () => void;
  /** When given, the content is a form and Enter in a field submits it. */
  onSubmit?: () => void;
  children: ReactNode;
  footer: ReactNode;
  className?: string;
}

export function Dialog({ open, title, onClose, onSubmit, children, footer, className }: DialogProps) {
  const titleId = useId();
  const cardRef = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useEffect(() => {
    if (!open) return;
    const previous = document.activeElement as HTMLElement | null;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        closeRef.current();
      } else if (e.key === "Tab" && cardRef.current) {
        const focusable = cardRef.current.querySelectorAll<HTMLElement>(
          'button:not([disabled]), input:not([disabled]), [tabindex]:not([tabindex="-1"])',
        );
        const first = focusable[0];
        const last = focusable[focusable.length - 1];
        if (!first || !last) return;
        if (e.shiftKey && document.activeElement === first) {
          e.preventDefault();
          last.focus();
        } else if (!e.shiftKey && document.activeElement === last) {
          e.preventDefault();
          first.focus();
        }
      }
    };
    document.addEventListener("keydown", onKey, true);
    // Focus the element marked for it, else the first control.
    queueMicrotask(() => {
      const card = cardRef.current;
      if (!card || card.contains(document.activeElement)) return;
      const target = card.querySelector<HTMLElement>("[data-autofocus]") ?? card.querySelector<HTMLElement>("input, button");
      target?.focus();
    });
    return () => {
      document.removeEventListener("keydown", onKey, true);
      previous?.focus?.();
    };
  }, [open]);

  const submit = (e: FormEvent) => {
    e.preventDefault();
    onSubmit?.();
  };

  const body = (
    <>
      <div className="flex items-center justify-between px-5 pt-5 pb-3">
        <h2 id={titleId} className="min-w-0 truncate text-base font-semibold" title={title}>
          {title}
        </h2>
        <Button variant="ghost" size="icon" aria-label="Close" onClick={onClose} tabIndex={-1}>
          <X className="h-4 w-4" />
        </Button>
      </div>
      <div className="px-5 pb-5 text-sm">{children}</div>
      <div className="flex justify-end gap-2 border-t border-border bg-muted/40 px-5 py-3">{footer}</div>
    </>
  );

  return createPortal(
    <AnimatePresence>
      {open && (
        <motion.div
          className="app-palette fixed inset-0 z-50 flex items-center justify-center p-4"
          initial={{ opacity: 0 }}
          animate={{ opacity: 1 }}
          exit={{ opacity: 0 }}
          transition={{ duration: 0.15 }}
        >
          <div className="absolute inset-0 bg-black/50 backdrop-blur-sm" onMouseDown={onClose} data-testid="dialog-backdrop" />
          <motion.div
            ref={cardRef}
            role="dialog"
            aria-modal="true"
            aria-labelledby={titleId}
            className={cn(
              "relative w-full max-w-[448px] overflow-hidden rounded-xl border border-border bg-card text-card-foreground shadow-2xl",
              className,
            )}
            initial={{ opacity: 0, scale: 0.96, y: 8 }}
            animate={{ opacity: 1, scale: 1, y: 0 }}
            exit={{ opacity: 0, scale: 0.96, y: 8 }}
            transition={{ duration: 0.15 }}
          >
            {onSubmit ? <form onSubmit={submit}>{body}</form> : body}
          </motion.div>
        </motion.div>
      )}
    </AnimatePresence>,
    document.body,
  );
}

/** A labelled single-line field for the dialogs. */
export function DialogField({
  label,
  value,
  placeholder,
  onChange,
}: {
  label: string;
  value: string;
  placeholder: string;
  onChange: (value: string) => void;
}) {
  const id = useId();
  return (
    <div className="space-y-2">
      <label htmlFor={id} className="text-xs font-medium text-muted-foreground">
        {label}
      </label>
      <input
        id={id}
        data-autofocus
        value={value}
        placeholder={placeholder}
        onChange={(e) => onChange(e.target.value)}
        onFocus={(e) => e.currentTarget.select()}
        autoComplete="off"
        spellCheck={false}
        className="h-10 w-full rounded-lg border border-input bg-background px-3 text-sm outline-none transition-colors placeholder:text-muted-foreground/70 focus:border-brand focus:ring-2 focus:ring-brand/25"
      />
    </div>
  );
}
