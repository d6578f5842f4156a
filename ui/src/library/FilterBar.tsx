// The "Filters" toggle and the projects' filter bar (status and sort order).
import { ChevronDown, SlidersHorizontal } from "lucide-react";
import { capitalise, HoverMenu } from "../components/HoverMenu";
import { cn } from "../components/cn";
import { setLibrary, useLibrary } from "./libraryStore";
import type { ProjectFilter, SortOrder } from "./projectOrder";

export function FiltersButton() {
  const open = useLibrary((s) => s.filterBarOpen);
  return (
    <button
      type="button"
      aria-pressed={open}
      onClick={() => setLibrary({ filterBarOpen: !open })}
      className={cn(
        "inline-flex h-7 shrink-0 cursor-pointer items-center gap-1.5 rounded-md border px-2 text-xs font-medium transition-colors",
        open
          ? "border-brand/40 bg-brand/10 text-brand-ink"
          : "border-border text-muted-foreground hover:bg-accent hover:text-foreground",
      )}
    >
      <SlidersHorizontal className="h-3.5 w-3.5" />
      Filters
      <ChevronDown className={cn("h-3 w-3 transition-transform", open && "rotate-180")} />
    </button>
  );
}

export function SortMenu() {
  const sortOrder = useLibrary((s) => s.sortOrder);
  return (
    <HoverMenu<SortOrder>
      label="Sort"
      nameFromContent
      current={sortOrder}
      onChoose={(value) => setLibrary({ sortOrder: value })}
      options={(["newest", "oldest", "name"] as const).map((v) => ({ value: v, label: capitalise(v) }))}
      button={
        <>
          Sort: <span className="text-foreground">{capitalise(sortOrder)}</span>
          <ChevronDown className="h-3 w-3 opacity-60" />
        </>
      }
    />
  );
}

export function ProjectFilterBar() {
  const open = useLibrary((s) => s.filterBarOpen);
  const filter = useLibrary((s) => s.projectFilter);
  if (!open) return null;
  return (
    <div className="flex shrink-0 items-center gap-0.5 border-l border-border pl-1.5" data-testid="filter-bar">
      <HoverMenu<ProjectFilter>
        label="Status"
        nameFromContent
        current={filter}
        onChoose={(value) => setLibrary({ projectFilter: value })}
        options={(["all", "active", "archived"] as const).map((v) => ({ value: v, label: capitalise(v) }))}
        button={
          <>
            Status: <span className="text-foreground">{capitalise(filter)}</span>
            <ChevronDown className="h-3 w-3 opacity-60" />
          </>
        }
      />
      <SortMenu />
    </div>
  );
}
