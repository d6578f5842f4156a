// The main screen's header: breadcrumb, "Appearance", "Open on Web", the transfers button's
// place, and the account menu. The bar is the window's drag area except for its controls: a
// press that moves a few pixels drags the window, a double click maximises or restores it.
import { ArrowDownToLine, ExternalLink } from "lucide-react";
import { useRef, type MouseEvent, type ReactNode } from "react";
import { invoke } from "../bridge/bridge";
import { cn } from "../components/cn";
import { webUrl } from "../service/config";
import { AccountMenu } from "./AccountMenu";
import { AppearanceMenu } from "./AppearanceMenu";
import { useLibrary } from "./libraryStore";
import { showProjects } from "./projects";

function Divider() {
  return <div className="mx-1 h-5 w-px bg-border" />;
}

export function openOnWeb(): void {
  invoke("shell.open", { url: webUrl() }).catch(() => {});
}

const CONTROLS = "button, a, input, textarea, select, [role=menu], [role=menuitem], [role=dialog]";
/** Distance in pixels a press travels before it becomes a window drag (clicks stay clicks). */
const DRAG_SLOP = 4;

function onDragArea(event: MouseEvent): boolean {
  return event.target instanceof Element && event.target.closest(CONTROLS) === null;
}

/** `transfersButton`: the transfers button, in its place between "Open on Web" and the account menu. */
export function Header({ transfersButton }: { transfersButton?: ReactNode }) {
  const press = useRef<{ x: number; y: number } | null>(null);
  const view = useLibrary((s) => s.view);
  const project = useLibrary((s) => s.currentProject);
  return (
    // The header's free space moves the window, as a title bar does; only a pointer drags one.
    // eslint-disable-next-line jsx-a11y/no-static-element-interactions
    <header
      data-drag-region
      onMouseDown={(e) => {
        press.current = e.button === 0 && onDragArea(e) ? { x: e.screenX, y: e.screenY } : null;
      }}
      onMouseMove={(e) => {
        const from = press.current;
        if (!from) return;
        if ((e.buttons & 1) === 0) {
          press.current = null;
          return;
        }
        if (Math.abs(e.screenX - from.x) + Math.abs(e.screenY - from.y) < DRAG_SLOP) return;
        press.current = null;
        invoke("window.start_dragging").catch(() => {});
      }}
      onMouseUp={() => {
        press.current = null;
      }}
      onDoubleClick={(e) => {
        if (onDragArea(e)) invoke("window.toggle_maximize").catch(() => {});
      }}
      className="relative z-30 flex h-[52px] shrink-0 items-center justify-between gap-4 border-b border-border bg-background/90 px-3"
    >
      <nav aria-label="Breadcrumb" className="flex min-w-0 items-center gap-2">
        <div className="flex h-7 w-7 shrink-0 items-center justify-center rounded-lg bg-brand shadow-sm shadow-brand/30">
          <ArrowDownToLine className="h-4 w-4 text-white" strokeWidth={2.5} />
        </div>
        <button
          type="button"
          aria-current={view === "projects" ? "page" : undefined}
          onClick={showProjects}
          className={cn(
            "shrink-0 cursor-pointer rounded-md px-2 py-1 text-sm font-medium transition-colors hover:bg-accent",
            view === "projects" ? "text-foreground" : "text-muted-foreground",
          )}
        >
          Projects
        </button>
        {view === "project-detail" && project && (
          <>
            <span aria-hidden className="text-muted-foreground">
              /
            </span>
            <span
              aria-current="page"
              className="min-w-0 truncate text-sm font-medium"
              title={project.name}
              data-testid="breadcrumb-project"
            >
              {project.name}
            </span>
          </>
        )}
      </nav>
      <div className="flex shrink-0 items-center gap-1">
        <AppearanceMenu />
        <Divider />
        <button
          type="button"
          onClick={openOnWeb}
          className="inline-flex h-7 cursor-pointer items-center gap-1.5 rounded-md px-2 text-xs font-medium text-muted-foreground transition-colors hover:bg-accent hover:text-foreground"
        >
          <ExternalLink className="h-3.5 w-3.5" />
          Open on Web
        </button>
        {transfersButton && (
          <>
            <Divider />
            {transfersButton}
          </>
        )}
        <Divider />
        <AccountMenu />
      </div>
    </header>
  );
}
