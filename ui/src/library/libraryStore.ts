// The library browser's state: workspaces, projects, the open project with its folder tree and
// selection, and the view state that is not persisted. Operations that talk to the service live
// in workspaces.ts, projects.ts and folders.ts; this module only holds the data.

import { create } from "zustand";
import type { Folder, Project, Workspace } from "../service/records";
import { SIDEBAR_DEFAULT, emptySelection, type FolderSelection } from "./folderSelection";
import type { ProjectFilter, SortOrder } from "./projectOrder";

export type MainView = "projects" | "project-detail";
export type ViewMode = "grid" | "list";

export interface LibraryState {
  workspaces: Workspace[];
  workspacesLoaded: boolean;
  currentWorkspaceId: string;
  projects: Project[];
  projectsLoading: boolean;
  view: MainView;
  currentProject: Project | null;
  folders: Folder[];
  foldersLoading: boolean;
  activeFolderId: string | null;
  expandedIds: ReadonlySet<string>;
  selection: FolderSelection;
  viewMode: ViewMode;
  filterBarOpen: boolean;
  projectFilter: ProjectFilter;
  sortOrder: SortOrder;
  projectSearch: string;
  sidebarWidth: number;
}

export const initialLibraryState: LibraryState = {
  workspaces: [],
  workspacesLoaded: false,
  currentWorkspaceId: "",
  projects: [],
  projectsLoading: false,
  view: "projects",
  currentProject: null,
  folders: [],
  foldersLoading: false,
  activeFolderId: null,
  expandedIds: new Set(),
  selection: emptySelection,
  viewMode: "grid",
  filterBarOpen: false,
  projectFilter: "all",
  sortOrder: "newest",
  projectSearch: "",
  sidebarWidth: SIDEBAR_DEFAULT,
};

export const useLibrary = create<LibraryState>(() => ({ ...initialLibraryState }));

export const setLibrary = useLibrary.setState;
export const getLibrary = useLibrary.getState;
