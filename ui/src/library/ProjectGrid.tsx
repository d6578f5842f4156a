// The projects as a grid of cards, virtualised by rows: only the rows on screen (and a few either
// side) are on the page, so a workspace of thousands of projects draws as fast as one of ten.
// Columns follow the same rule as a CSS auto-fill grid: as many as fit at the card size's minimum
// width with 16 px gaps, sharing the width equally.
import { useVirtualizer, type Virtualizer } from "@tanstack/react-virtual";
import { useEffect, useRef } from "react";
import { focusStep, useElementWidth, useOffsetWithin, useVirtualFocus } from "../components/virtualList";
import type { Project } from "../service/records";
import { ProjectCard } from "./ProjectCard";

export const GRID_GAP = 16;

/** Columns of an auto-fill grid `width` wide with columns at least `min` wide. */
export function gridColumns(width: number, min: number, gap = GRID_GAP): number {
  return Math.max(1, Math.floor((width + gap) / (min + gap)));
}

const TILE_RATIO: Record<string, number> = { wide: 9 / 16, square: 1 };

/** A card's height for its width: border and inner margin, the tile, and the info line. */
export function cardHeight(cardWidth: number, aspectRatio: string, showCardInfo: boolean): number {
  const tile = (cardWidth - 2 - 16) * (TILE_RATIO[aspectRatio] ?? 4 / 3);
  return Math.round(2 + 16 + tile + (showCardInfo ? 26 : 0));
}

export interface ProjectGridProps {
  projects: readonly Project[];
  scrollElement: HTMLElement | null;
  minColumn: number;
  aspectRatio: string;
  thumbnailScale: string;
  showCardInfo: boolean;
  onOpen: (project: Project) => void;
  onRename: (project: Project) => void;
  onDelete: (project: Project) => void;
}

export function ProjectGrid(props: ProjectGridProps) {
  const { projects, scrollElement, minColumn, aspectRatio, thumbnailScale, showCardInfo } = props;
  const gridRef = useRef<HTMLDivElement>(null);
  const width = useElementWidth(gridRef);
  const columns = gridColumns(width, minColumn);
  const cardWidth = (width - GRID_GAP * (columns - 1)) / columns;
  const estimate = cardHeight(cardWidth, aspectRatio, showCardInfo) || 200;
  const rows = Math.ceil(projects.length / columns);
  const scrollMargin = useOffsetWithin(gridRef, scrollElement);

  const virtualizerRef = useRef<Virtualizer<HTMLElement, Element> | null>(null);
  const focus = useVirtualFocus(gridRef, () => virtualizerRef.current, columns);
  const virtualizer = useVirtualizer<HTMLElement, Element>({
    count: rows,
    getScrollElement: () => scrollElement,
    estimateSize: () => estimate,
    gap: GRID_GAP,
    overscan: 2,
    scrollMargin,
    rangeExtractor: focus.rangeExtractor,
  });
  virtualizerRef.current = virtualizer;

  // Cards fade in when the list they belong to is shown (the first draw, a new search, filter or
  // order); rows that come into view by scrolling are simply there. Fading every card in as it
  // scrolls into view would also repaint each one for the length of the fade.
  const entering = useRef<{ list: readonly Project[]; rows: Set<number> } | null>(null);
  if (entering.current?.list !== projects || entering.current.rows.size === 0) {
    entering.current = { list: projects, rows: new Set(virtualizer.getVirtualItems().map((row) => row.index)) };
  }
  const enteringRows = entering.current.rows;

  // A new width, card size or tile shape changes every row's height at once.
  useEffect(() => virtualizer.measure(), [virtualizer, estimate, columns]);

  const onKeyDown = (e: React.KeyboardEvent<HTMLDivElement>) => {
    const item = e.target as HTMLElement;
    if (item.dataset.itemIndex === undefined) return;
    const next = focusStep(e.key, Number(item.dataset.itemIndex), projects.length, columns);
    if (next === null) return;
    e.preventDefault();
    focus.focusItem(next);
  };

  return (
    // A list of the projects (each card says its place in it); the arrows move the focus between
    // the cards' open buttons.
    // eslint-disable-next-line jsx-a11y/no-noninteractive-element-interactions
    <div
      ref={gridRef}
      role="list"
      aria-label="Projects"
      data-testid="projects-grid"
      className="relative w-full"
      style={{ height: virtualizer.getTotalSize() }}
      onFocus={focus.onFocus}
      onBlur={focus.onBlur}
      onKeyDown={onKeyDown}
    >
      {virtualizer.getVirtualItems().map((row) => (
        <div
          key={row.key}
          role="none"
          data-index={row.index}
          ref={virtualizer.measureElement}
          className="absolute top-0 left-0 grid w-full"
          style={{
            transform: `translateY(${row.start - scrollMargin}px)`,
            gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))`,
            gap: GRID_GAP,
          }}
        >
          {projects.slice(row.index * columns, row.index * columns + columns).map((project, i) => (
            <ProjectCard
              key={project.id}
              index={row.index * columns + i}
              setSize={projects.length}
              animateIn={enteringRows.has(row.index)}
              project={project}
              aspectRatio={aspectRatio}
              thumbnailScale={thumbnailScale}
              showCardInfo={showCardInfo}
              onOpen={props.onOpen}
              onRename={props.onRename}
              onDelete={props.onDelete}
            />
          ))}
        </div>
      ))}
    </div>
  );
}
