// The check box of a selectable row or card, and of "Select all": empty, some (a bar) or all (a tick).
import { Check } from "lucide-react";
import { cn } from "../components/cn";

export function SelectBox({
  state,
  onClick,
  label,
  tabIndex,
}: {
  state: "none" | "some" | "all";
  onClick: () => void;
  label: string;
  /** -1 keeps it out of the tab order (a row that is not its list's current one). */
  tabIndex?: number;
}) {
  return (
    <button
      type="button"
      role="checkbox"
      aria-checked={state === "all" ? true : state === "some" ? "mixed" : false}
      aria-label={label}
      tabIndex={tabIndex}
      onClick={onClick}
      className={cn(
        "flex h-4 w-4 cursor-pointer items-center justify-center rounded border",
        state === "none"
          ? "border-muted-foreground/50 hover:border-foreground"
          : "border-brand bg-brand text-brand-foreground",
      )}
    >
      {state === "all" && <Check className="h-3 w-3" strokeWidth={3} />}
      {state === "some" && <span className="h-0.5 w-2 rounded bg-white" />}
    </button>
  );
}
