// A modal dialog (see Modal): a card up to 448 px wide with a title, a close button, its content
// and a footer of actions; Escape cancels.
import { X } from "lucide-react";
import { useId, type FormEvent, type ReactNode } from "react";
import { Button } from "./Button";
import { cn } from "./cn";
import { Modal } from "./Modal";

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
        <Button variant="ghost" size="icon" aria-label="Close" title="Close" onClick={onClose}>
          <X className="h-4 w-4" />
        </Button>
      </div>
      <div className="px-5 pb-5 text-sm">{children}</div>
      <div className="flex justify-end gap-2 border-t border-border bg-muted/40 px-5 py-3">{footer}</div>
    </>
  );

  return (
    <Modal
      open={open}
      onClose={onClose}
      labelledBy={titleId}
      backdropTestId="dialog-backdrop"
      className={cn("max-w-[448px]", className)}
      rise
    >
      {onSubmit ? <form onSubmit={submit}>{body}</form> : body}
    </Modal>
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
        className="h-10 w-full rounded-lg border border-input bg-background px-3 text-sm outline-none transition-colors placeholder:text-muted-foreground focus:border-brand focus:ring-2 focus:ring-brand/25"
      />
    </div>
  );
}
