// The projects as a table: tile, name, item count, last update.
import { ChevronRight } from "lucide-react";
import type { Project } from "../service/records";
import { formatDate } from "./format";
import { tileGradient } from "./tileGradient";

export function ProjectList({ projects, onOpen }: { projects: Project[]; onOpen: (p: Project) => void }) {
  return (
    <div className="overflow-hidden rounded-xl border border-border bg-card" role="table" aria-label="Projects">
      <div role="row" className="grid grid-cols-[1fr_120px_140px_24px] gap-3 border-b border-border bg-muted/40 px-4 py-2 text-xs font-semibold text-muted-foreground">
        <span role="columnheader">Name</span>
        <span role="columnheader">Items</span>
        <span role="columnheader">Last Updated</span>
        <span />
      </div>
      {projects.map((project) => (
        <div
          key={project.id}
          role="row"
          tabIndex={0}
          data-testid="project-row"
          onClick={() => onOpen(project)}
          onKeyDown={(e) => {
            if (e.key === "Enter" || e.key === " ") {
              e.preventDefault();
              onOpen(project);
            }
          }}
          className="group grid cursor-pointer grid-cols-[1fr_120px_140px_24px] items-center gap-3 border-b border-border px-4 py-2 text-sm last:border-b-0 hover:bg-accent/60"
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
      ))}
    </div>
  );
}
