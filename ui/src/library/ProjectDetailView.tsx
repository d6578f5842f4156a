// An open project: the toolbar, the folder sidebar and the video area. The video toolbar and
// area plug in through the slot store; until they do, a basic toolbar and an empty area stand in.
import { ChevronDown, Film, FolderPlus, PanelLeft, Upload } from "lucide-react";
import { useState } from "react";
import { cn } from "../components/cn";
import { FolderSidebar } from "./FolderSidebar";
import { indexFolders } from "./folderSelection";
import { clearFolderSelection } from "./folders";
import { openNewFolderDialog } from "./dialogs";
import { useLibrary } from "./libraryStore";
import { setViewPreference, usePreferences } from "../common/preferences";
import { useSlots } from "./slots";
import { ViewControls } from "./ViewControls";

export function ProjectDetailView() {
  const showSidebar = usePreferences((p) => p.showSidebar);
  const toolbar = useSlots((s) => s.videoToolbar);
  const area = useSlots((s) => s.videoArea);
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      {toolbar ?? <DetailToolbar />}
      <div className="flex min-h-0 flex-1">
        {showSidebar && <FolderSidebar />}
        {/* A press on the videos' free space lets go of the folder selection, as Escape does in the tree. */}
        {/* eslint-disable-next-line jsx-a11y/no-noninteractive-element-interactions */}
        <section className="flex min-w-0 flex-1 flex-col" aria-label="Videos" onMouseDown={clearFolderSelection}>
          {area ?? <VideoAreaPlaceholder />}
        </section>
      </div>
    </div>
  );
}

export function ToggleSidebarButton() {
  const showSidebar = usePreferences((p) => p.showSidebar);
  return (
    <button
      type="button"
      title="Toggle Sidebar"
      aria-label="Toggle Sidebar"
      aria-pressed={showSidebar}
      onClick={() => setViewPreference("showSidebar", !showSidebar)}
      className={cn(
        "inline-flex h-7 w-7 cursor-pointer items-center justify-center rounded-md transition-colors",
        showSidebar ? "bg-brand/15 text-brand" : "text-muted-foreground hover:bg-accent hover:text-foreground",
      )}
    >
      <PanelLeft className="h-4 w-4" />
    </button>
  );
}

/** The toolbar until the video area brings its own: sidebar toggle, view controls, upload menu. */
function DetailToolbar() {
  const [open, setOpen] = useState(false);
  return (
    <div className="flex h-11 shrink-0 items-center justify-between gap-3 border-b border-border px-3">
      <div className="no-scrollbar flex min-w-0 flex-1 items-center gap-2 overflow-x-auto">
        <ToggleSidebarButton />
        <ViewControls />
      </div>
      <div
        role="presentation"
        className="relative shrink-0"
        onMouseEnter={() => setOpen(true)}
        onMouseLeave={() => setOpen(false)}
        onKeyDown={(e) => e.key === "Escape" && setOpen(false)}
      >
        <button
          type="button"
          aria-haspopup="menu"
          aria-expanded={open}
          onClick={() => setOpen(true)}
          className="inline-flex h-7 cursor-pointer items-center gap-1.5 rounded-md bg-brand px-2.5 text-xs font-medium text-white shadow-sm shadow-brand/20 hover:bg-brand-hover"
        >
          <Upload className="h-3.5 w-3.5" />
          Upload
          <ChevronDown className="h-3 w-3" />
        </button>
        {open && (
          <div role="menu" className="absolute top-full right-0 z-40 w-44 pt-1">
            <div className="rounded-lg border border-border bg-popover p-1 text-popover-foreground shadow-xl">
              <button
                type="button"
                role="menuitem"
                onClick={() => {
                  setOpen(false);
                  openNewFolderDialog();
                }}
                className="flex w-full cursor-pointer items-center gap-2 rounded-md px-2 py-1.5 text-left text-xs hover:bg-accent focus-visible:bg-accent"
              >
                <FolderPlus className="h-3.5 w-3.5" />
                New Folder
              </button>
            </div>
          </div>
        )}
      </div>
    </div>
  );
}

/**
 * Stands in for the video grid until it plugs into the slot: names what is shown and how many
 * videos it holds, as the service counts them.
 */
function VideoAreaPlaceholder() {
  const activeFolderId = useLibrary((s) => s.activeFolderId);
  const folders = useLibrary((s) => s.folders);
  const project = useLibrary((s) => s.currentProject);
  const folder = activeFolderId ? indexFolders(folders).get(activeFolderId) : undefined;
  const title = folder?.name ?? project?.name ?? "";
  const count = folder ? folder.videoCount : (project?.videoCount ?? 0);
  return (
    <div className="flex flex-1 flex-col items-center justify-center p-6 text-center" data-testid="video-area">
      <div className="mb-4 flex h-14 w-14 items-center justify-center rounded-2xl border border-border bg-muted/50 text-muted-foreground">
        <Film className="h-6 w-6" />
      </div>
      <p className="max-w-full truncate text-sm font-semibold" title={title}>
        {title}
      </p>
      <p className="mt-1 text-xs text-muted-foreground">
        {count} {count === 1 ? "video" : "videos"} {folder ? "in this folder" : "in this project"}
      </p>
    </div>
  );
}
