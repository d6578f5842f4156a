// The projects as a table: tile, name, item count, last update. The rows are virtualised (only
// those on screen, and a few either side, are on the page); the header stays above them.
import { useVirtualizer, type Virtualizer } from "@tanstack/react-virtual";
import { ChevronRight } from "lucide-react";
import { memo, useRef, useState } from "react";
import { cn } from "../components/cn";
import { focusStep, useOffsetWithin, useVirtualFocus } from "../components/virtualList";
import type { Project } from "../service/records";
import { formatDate } from "../common/format";
import { tileGradient } from "./tileGradient";

/** A row: 8 px above and below a 32 px tile, and a 1 px rule. */
export const LIST_ROW_HEIGHT = 49;
const COLUMNS = "grid-cols-[1fr_120px_140px_24px]";

export interface ProjectListProps {
  projects: readonly Project[];
  onOpen: (p: Project) => void;
  /** The element that scrolls the list. */
  scrollElement: HTMLElement | null;
}

export function ProjectList({ projects, onOpen, scrollElement }: ProjectListProps) {
  const rowsRef = useRef<HTMLDivElement>(null);
  const scrollMargin = useOffsetWithin(rowsRef, scrollElement);
  const virtualizerRef = useRef<Virtualizer<HTMLElement, Element> | null>(null);
  const focus = useVirtualFocus(rowsRef, () => virtualizerRef.current);
  const virtualizer = useVirtualizer<HTMLElement, Element>({
    count: projects.length,
    getScrollElement: () => scrollElement,
    estimateSize: () => LIST_ROW_HEIGHT,
    overscan: 8,
    scrollMargin,
    rangeExtractor: focus.rangeExtractor,
  });
  virtualizerRef.current = virtualizer;
  // One stop in the tab order for the rows: the one focused last (the first at the start).
  const [current, setCurrent] = useState(0);

  const onKeyDown = (e: React.KeyboardEvent<HTMLDivElement>) => {
    const row = e.target as HTMLElement;
    if (row.dataset.itemIndex === undefined) return;
    const next = focusStep(e.key, Number(row.dataset.itemIndex), projects.length);
    if (next === null) return;
    e.preventDefault();
    setCurrent(next);
    focus.focusItem(next);
  };

  return (
    <div
      className="overflow-hidden rounded-xl border border-border bg-card"
      role="table"
      aria-label="Projects"
      aria-rowcount={projects.length + 1}
    >
      <div
        role="row"
        className={cn(
          "grid gap-3 border-b border-border bg-muted/40 px-4 py-2 text-xs font-semibold text-muted-foreground",
          COLUMNS,
        )}
      >
        <span role="columnheader">Name</span>
        <span role="columnheader">Items</span>
        <span role="columnheader">Last Updated</span>
        <span aria-hidden />
      </div>
      {/* The arrow keys move the focus between the rows, which are the focusable parts. */}
      {/* eslint-disable-next-line jsx-a11y/no-noninteractive-element-interactions */}
      <div
        ref={rowsRef}
        role="rowgroup"
        className="relative"
        style={{ height: virtualizer.getTotalSize() - 1 }}
        onFocus={(e) => {
          focus.onFocus(e);
          const index = (e.target as HTMLElement).dataset.itemIndex;
          if (index !== undefined) setCurrent(Number(index));
        }}
        onBlur={focus.onBlur}
        onKeyDown={onKeyDown}
      >
        {virtualizer.getVirtualItems().map((item) => {
          const project = projects[item.index];
          if (!project) return null;
          return (
            <ProjectRow
              key={project.id}
              project={project}
              index={item.index}
              current={item.index === Math.min(current, projects.length - 1)}
              offset={item.start - scrollMargin}
              onOpen={onOpen}
            />
          );
        })}
      </div>
    </div>
  );
}

const ProjectRow = memo(function ProjectRow({
  project,
  index,
  current,
  offset,
  onOpen,
}: {
  project: Project;
  index: number;
  current: boolean;
  offset: number;
  onOpen: (p: Project) => void;
}) {
  return (
    <div
      role="row"
      aria-rowindex={index + 2}
      tabIndex={current ? 0 : -1}
      data-testid="project-row"
      data-item-index={index}
      onClick={() => onOpen(project)}
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          onOpen(project);
        }
      }}
      style={{ transform: `translateY(${offset}px)`, height: LIST_ROW_HEIGHT }}
      className={cn(
        "group absolute top-0 left-0 grid w-full cursor-pointer items-center gap-3 border-b border-border px-4 text-sm outline-none [contain:layout_style] hover:bg-accent/60 focus-visible:bg-accent/60",
        COLUMNS,
      )}
    >
      <span role="cell" className="flex min-w-0 items-center gap-3">
        <span
          className="flex h-8 w-8 shrink-0 items-center justify-center rounded-md text-xs font-semibold text-white"
          style={{ background: tileGradient(project.id) }}
        >
          {(project.name[0] ?? "?").toUpperCase()}
        </span>
        <span className="block min-w-0 truncate font-medium" title={project.name}>
          {project.name}
        </span>
      </span>
      <span role="cell" className="text-muted-foreground">
        {project.videoCount} items
      </span>
      <span role="cell" className="text-muted-foreground">
        {formatDate(project.updatedAt)}
      </span>
      <ChevronRight className="h-4 w-4 text-muted-foreground opacity-0 transition-opacity group-hover:opacity-100" />
    </div>
  );
});
