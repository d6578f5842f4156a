// One project in the grid: its cover or colour tile with the name, a menu to rename or delete,
// and the item count. The card is an entry of the projects list; a button over the whole card
// opens the project (the arrow keys move between these), and the menu's button lies above it.
import { Ellipsis, Pencil, Trash2 } from "lucide-react";
import { memo, useState } from "react";
import { DropdownMenu } from "../components/DropdownMenu";
import { cn } from "../components/cn";
import type { Project } from "../service/records";
import { tileGradient } from "./tileGradient";
import { tileAspect } from "./ViewControls";

export interface ProjectCardProps {
  project: Project;
  /** Position in the grid, for keyboard focus moves. */
  index?: number;
  /** How many projects the grid lists (the card is one of them). */
  setSize?: number;
  /** Whether the card fades in when it appears (false: it is simply there, as when scrolled to). */
  animateIn?: boolean;
  aspectRatio: string;
  thumbnailScale: string;
  showCardInfo: boolean;
  onOpen: (project: Project) => void;
  onRename: (project: Project) => void;
  onDelete: (project: Project) => void;
}

export const ProjectCard = memo(function ProjectCard({
  project,
  index,
  setSize,
  animateIn = true,
  aspectRatio,
  thumbnailScale,
  showCardInfo,
  onOpen,
  onRename,
  onDelete,
}: ProjectCardProps) {
  const [menuOpen, setMenuOpen] = useState(false);
  const [coverBroken, setCoverBroken] = useState(false);
  const fill = thumbnailScale === "fill";
  return (
    <div
      role="listitem"
      aria-setsize={setSize}
      aria-posinset={index === undefined ? undefined : index + 1}
      data-testid="project-card"
      className={cn(
        "group relative cursor-pointer rounded-xl border border-border bg-card p-2 transition-[border-color,translate] duration-150 hover:-translate-y-px hover:border-brand/60 has-[[data-open]:focus-visible]:border-brand/60",
        animateIn && "animate-card-in",
      )}
    >
      <button
        type="button"
        data-open
        data-item-index={index}
        aria-label={`Open project ${project.name}`}
        onClick={() => onOpen(project)}
        className="absolute inset-0 z-0 cursor-pointer rounded-xl"
      />
      <div
        className="pointer-events-none relative overflow-hidden rounded-lg"
        style={{ aspectRatio: tileAspect(aspectRatio), background: tileGradient(project.id) }}
      >
        {project.photoUrl && !coverBroken && (
          <img
            src={project.photoUrl}
            alt=""
            draggable={false}
            onError={() => setCoverBroken(true)}
            className={cn(
              "absolute",
              fill
                ? "inset-0 h-full w-full object-cover"
                : "inset-2 h-[calc(100%-16px)] w-[calc(100%-16px)] object-contain",
            )}
          />
        )}
        <div className="absolute inset-0 bg-gradient-to-t from-black/70 via-black/10 to-transparent" />
        <p
          className="absolute right-2.5 bottom-2 left-2.5 truncate text-sm font-semibold text-white"
          title={project.name}
        >
          {project.name}
        </p>
        <DropdownMenu
          className={cn(
            "pointer-events-auto absolute top-1.5 right-1.5 transition-opacity",
            menuOpen ? "opacity-100" : "opacity-0 group-hover:opacity-100 focus-within:opacity-100",
          )}
          onOpenChange={setMenuOpen}
          trigger={({ toggle, triggerProps }) => (
            <button
              type="button"
              {...triggerProps}
              aria-label="More options"
              onClick={(e) => {
                e.stopPropagation();
                toggle();
              }}
              className="flex h-7 w-7 cursor-pointer items-center justify-center rounded-md bg-black/55 text-white hover:bg-black/75"
            >
              <Ellipsis className="h-4 w-4" />
            </button>
          )}
          items={[
            { label: " Rename", icon: <Pencil className="h-3.5 w-3.5" />, onSelect: () => onRename(project) },
            {
              label: " Delete",
              icon: <Trash2 className="h-3.5 w-3.5" />,
              destructive: true,
              onSelect: () => onDelete(project),
            },
          ]}
        />
      </div>
      {showCardInfo && (
        <p className="pointer-events-none relative mt-2 mb-0.5 text-center text-xs text-muted-foreground">
          {project.videoCount} {project.videoCount === 1 ? "item" : "items"}
        </p>
      )}
    </div>
  );
});
