// The projects of the current workspace: toolbar, then the grid, the list, a skeleton while
// loading, or an empty state.
import { FolderKanban, Plus, Search, Inbox } from "lucide-react";
import { useDeferredValue, useMemo, useRef, useState } from "react";
import { useFocusLanding } from "../components/focusLanding";
import { Button } from "../components/Button";
import { Spinner } from "../components/Spinner";
import { FiltersButton, ProjectFilterBar } from "./FilterBar";
import { ProjectGrid } from "./ProjectGrid";
import { ProjectList } from "./ProjectList";
import { openDialog } from "./dialogs";
import { setLibrary, useLibrary } from "./libraryStore";
import { usePreferences } from "../common/preferences";
import { visibleProjects } from "./projectOrder";
import { openProject } from "./projects";
import type { Project } from "../service/records";
import { columnWidth, ViewControls } from "./ViewControls";

const renameProject = (p: Project) => openDialog({ kind: "rename-project", project: p });
const deleteProject = (p: Project) => openDialog({ kind: "delete-project", project: p });

export function ProjectsView() {
  const loading = useLibrary((s) => s.projectsLoading);
  const search = useLibrary((s) => s.projectSearch);
  const [scrollElement, setScrollElement] = useState<HTMLDivElement | null>(null);
  const landing = useRef<HTMLElement>(null);
  useFocusLanding(landing);
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div className="flex h-11 shrink-0 items-center justify-between gap-3 border-b border-border px-3">
        <div className="no-scrollbar flex min-w-0 flex-1 items-center gap-1.5 overflow-x-auto">
          <ViewControls />
          <FiltersButton />
          <ProjectFilterBar />
        </div>
        <div className="flex shrink-0 items-center gap-2">
          {loading && <Spinner className="text-muted-foreground" label="Loading projects" />}
          <label className="relative block w-48">
            <Search className="pointer-events-none absolute top-1/2 left-2.5 h-3.5 w-3.5 -translate-y-1/2 text-muted-foreground" />
            <input
              type="search"
              value={search}
              onChange={(e) => setLibrary({ projectSearch: e.target.value })}
              placeholder="Search projects…"
              aria-label="Search projects"
              className="h-7 w-full rounded-md border border-input bg-background pr-2 pl-8 text-xs outline-none transition-colors placeholder:text-muted-foreground focus:border-brand focus:ring-2 focus:ring-brand/20"
            />
          </label>
          <Button
            variant="brand"
            size="sm"
            onClick={() => openDialog({ kind: "new-project" })}
            aria-label="New Project"
            title="New Project"
          >
            <Plus className="h-3.5 w-3.5" />
            <span>New Project</span>
          </Button>
        </div>
      </div>
      <section ref={landing} tabIndex={-1} aria-label="Projects" className="flex min-h-0 flex-1 flex-col">
        <div ref={setScrollElement} className="min-h-0 flex-1 overflow-y-auto p-4" data-testid="projects-scroll">
          <ProjectsContent scrollElement={scrollElement} />
        </div>
      </section>
    </div>
  );
}

function EmptyState({ icon, title, line }: { icon: React.ReactNode; title: string; line: string }) {
  return (
    <div className="flex h-full min-h-64 flex-col items-center justify-center text-center" data-testid="empty-state">
      <div className="mb-4 flex h-14 w-14 items-center justify-center rounded-2xl border border-border bg-muted/50 text-muted-foreground">
        {icon}
      </div>
      <p className="text-sm font-semibold">{title}</p>
      <p className="mt-1 text-xs text-muted-foreground">{line}</p>
    </div>
  );
}

function ProjectsContent({ scrollElement }: { scrollElement: HTMLElement | null }) {
  const workspaceId = useLibrary((s) => s.currentWorkspaceId);
  const projects = useLibrary((s) => s.projects);
  const loading = useLibrary((s) => s.projectsLoading);
  // The field shows every keystroke at once; the list follows when the page has a moment, and a
  // keystroke typed meanwhile replaces the pending one.
  const search = useDeferredValue(useLibrary((s) => s.projectSearch));
  const filter = useLibrary((s) => s.projectFilter);
  const sort = useLibrary((s) => s.sortOrder);
  const viewMode = useLibrary((s) => s.viewMode);
  const { cardSize, aspectRatio, thumbnailScale, showCardInfo } = usePreferences();
  const shown = useMemo(() => visibleProjects(projects, search, filter, sort), [projects, search, filter, sort]);

  if (!workspaceId) {
    return (
      <EmptyState
        icon={<FolderKanban className="h-6 w-6" />}
        title="No workspace selected"
        line="Choose a workspace from the top menu"
      />
    );
  }
  if (loading) {
    return (
      <div
        className="grid gap-4"
        style={{ gridTemplateColumns: "repeat(auto-fill, minmax(280px, 1fr))" }}
        data-testid="projects-skeleton"
      >
        {Array.from({ length: 8 }, (_, i) => (
          <div key={i} className="rounded-xl border border-border bg-card p-2">
            <div className="animate-shimmer rounded-lg bg-muted" style={{ aspectRatio: "4 / 3" }} />
            <div className="animate-shimmer mx-auto mt-2 mb-0.5 h-3 w-16 rounded bg-muted" />
          </div>
        ))}
      </div>
    );
  }
  if (shown.length === 0) {
    return (
      <EmptyState
        icon={<Inbox className="h-6 w-6" />}
        title="No projects"
        line={search ? "No matches for your search" : "This workspace has no projects"}
      />
    );
  }
  if (viewMode === "list") return <ProjectList projects={shown} onOpen={openProject} scrollElement={scrollElement} />;
  return (
    <ProjectGrid
      projects={shown}
      scrollElement={scrollElement}
      minColumn={columnWidth(cardSize, { S: 180, M: 240, L: 320 })}
      aspectRatio={aspectRatio}
      thumbnailScale={thumbnailScale}
      showCardInfo={showCardInfo}
      onOpen={openProject}
      onRename={renameProject}
      onDelete={deleteProject}
    />
  );
}
