// The project-detail view's toolbar: sidebar toggle, view controls, the filter bar for the videos
// (status and sort order), the video search and the "Upload" menu.
import { ChevronDown, FolderPlus, PanelLeft, Search, Upload } from "lucide-react";
import { Fragment, useId } from "react";
import { cn } from "../components/cn";
import { capitalise, HoverMenu } from "../components/HoverMenu";
import { useHoverMenu } from "../components/useHoverMenu";
import { setViewPreference, usePreferences } from "../common/preferences";
import { openNewFolderDialog } from "./dialogs";
import { FiltersButton, SortMenu } from "./FilterBar";
import { useLibrary } from "./libraryStore";
import type { UploadMenuEntry } from "./transferParts";
import type { VideoFilter } from "./videoListing";
import { useVideos } from "./videos";
import { ViewControls } from "./ViewControls";

function VideoFilterBar() {
  const filter = useVideos((s) => s.filter);
  return (
    <div className="flex shrink-0 items-center gap-0.5 border-l border-border pl-1.5" data-testid="filter-bar">
      <HoverMenu<VideoFilter>
        label="Status"
        nameFromContent
        current={filter}
        onChoose={(value) => useVideos.setState({ filter: value })}
        options={(["all", "ready", "processing"] as const).map((v) => ({ value: v, label: capitalise(v) }))}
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

function ToggleSidebarButton() {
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
        showSidebar ? "bg-brand/15 text-brand-ink" : "text-muted-foreground hover:bg-accent hover:text-foreground",
      )}
    >
      <PanelLeft className="h-4 w-4" />
    </button>
  );
}

/**
 * "Upload" and its menu: "New Folder", then the upload entries ("Upload Files", "Upload Folder")
 * below the divider. The pointer opens it by hovering; a press, Enter or the down arrow open it
 * with focus on its first entry, and Escape or a choice give focus back to the button.
 */
function UploadMenu({ uploadEntries }: { uploadEntries: readonly UploadMenuEntry[] }) {
  const { open, buttonRef, menuRef, menuId, rootProps, openWithFocus, close } = useHoverMenu();
  const buttonId = useId();
  const entries = [
    { label: "New Folder", icon: <FolderPlus className="h-3.5 w-3.5" />, onSelect: openNewFolderDialog },
    ...uploadEntries,
  ];
  return (
    <div {...rootProps} role="presentation" className="relative shrink-0">
      <button
        ref={buttonRef}
        id={buttonId}
        type="button"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-controls={open ? menuId : undefined}
        onClick={openWithFocus}
        className="inline-flex h-7 cursor-pointer items-center gap-1.5 rounded-md bg-brand px-2.5 text-xs font-medium text-brand-foreground shadow-sm shadow-brand/20 hover:bg-brand-hover"
      >
        <Upload className="h-3.5 w-3.5" />
        Upload
        <ChevronDown className="h-3 w-3" />
      </button>
      {open && (
        <div className="absolute top-full right-0 z-40 w-44 pt-1">
          <div
            ref={menuRef}
            id={menuId}
            role="menu"
            aria-labelledby={buttonId}
            className="rounded-lg border border-border bg-popover p-1 text-popover-foreground shadow-xl"
          >
            {entries.map((entry, i) => (
              <Fragment key={entry.label}>
                {i === 1 && <div role="separator" className="my-1 h-px bg-border" />}
                <button
                  type="button"
                  role="menuitem"
                  tabIndex={-1}
                  onClick={() => {
                    // Focus goes back to the button first, so that a dialog the entry opens
                    // returns it there.
                    close(true);
                    entry.onSelect();
                  }}
                  className="flex w-full cursor-pointer items-center gap-2 rounded-md px-2 py-1.5 text-left text-xs hover:bg-accent focus-visible:bg-accent"
                >
                  {entry.icon}
                  {entry.label}
                </button>
              </Fragment>
            ))}
          </div>
        </div>
      )}
    </div>
  );
}

export function VideoToolbar({ uploadMenu }: { uploadMenu: readonly UploadMenuEntry[] }) {
  const filterOpen = useLibrary((s) => s.filterBarOpen);
  const search = useVideos((s) => s.search);
  return (
    <div className="flex h-11 shrink-0 items-center justify-between gap-3 border-b border-border px-3">
      <div className="no-scrollbar flex min-w-0 flex-1 items-center gap-2 overflow-x-auto">
        <ToggleSidebarButton />
        <ViewControls />
        <FiltersButton />
        {filterOpen && <VideoFilterBar />}
      </div>
      <div className="flex shrink-0 items-center gap-2">
        <label className="relative block w-48">
          <Search className="pointer-events-none absolute top-1/2 left-2 h-3.5 w-3.5 -translate-y-1/2 text-muted-foreground" />
          <input
            type="search"
            value={search}
            onChange={(e) => useVideos.setState({ search: e.target.value })}
            placeholder="Search videos…"
            aria-label="Search videos"
            className="h-7 w-full rounded-md border border-input bg-background pr-2 pl-7 text-xs outline-none placeholder:text-muted-foreground focus:border-brand focus:ring-2 focus:ring-brand/40"
          />
        </label>
        <UploadMenu uploadEntries={uploadMenu} />
      </div>
    </div>
  );
}
