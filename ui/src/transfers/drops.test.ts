import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { currentToasts, resetToastsForTest } from "../common/toasts";
import type { UploadManagerWorkings } from "../engine/uploadManager";
import { initialLibraryState, setLibrary } from "../library/libraryStore";
import type { Folder, Project } from "../service/records";
import { initialSessionState, useSessionStore } from "../service/sessionStore";
import { installFakeFetch } from "../test/fakeFetch";
import { installFakeShell, removeFakeShell, type FakeShell } from "../test/fakeShell";
import * as batches from "./batches";
import { dropTargetAt, followDrops, useDropTarget } from "./drops";
import { startUploads } from "./uploads";
import { currentUploadManager } from "./uploadStore";

const project: Project = { id: "p1", name: "Launch", workspaceId: "w", archived: false, videoCount: 0 };
const tree: Folder[] = [
  {
    id: "f1",
    name: "Rushes",
    videoCount: 0,
    totalSize: 0,
    children: [{ id: "f2", name: "Day 2", videoCount: 0, totalSize: 0, children: [] }],
  },
];

/** A main area with the tree's row of "Day 2" at (10, 10) and the videos at (300, 10). */
function page() {
  document.body.innerHTML = `<main><aside><div data-folder-id="f2" id="row"><span id="label">Day 2</span></div></aside><section id="videos"></section></main><header id="header"></header>`;
  const at: Record<string, string> = { "10,10": "label", "300,10": "videos", "5,500": "header" };
  vi.spyOn(document, "elementFromPoint").mockImplementation(
    (x, y) => document.getElementById(at[`${x},${y}`] ?? "") ?? null,
  );
}

describe("where a drop goes", () => {
  beforeEach(() => {
    page();
    setLibrary(
      { ...initialLibraryState, view: "project-detail", currentProject: project, folders: tree, activeFolderId: "f1" },
      true,
    );
  });
  afterEach(() => vi.restoreAllMocks());

  it("onto a folder's row into that folder, onto the project into the folder shown, nowhere outside the project", () => {
    expect(dropTargetAt(10, 10)).toMatchObject({ projectId: "p1", folderId: "f2", name: "Day 2" });
    expect(dropTargetAt(10, 10)?.element.id).toBe("row");
    expect(dropTargetAt(300, 10)).toMatchObject({ projectId: "p1", folderId: "f1", name: "Rushes" });
    expect(dropTargetAt(5, 500)).toBeNull();
    setLibrary({ activeFolderId: null });
    expect(dropTargetAt(300, 10)).toMatchObject({ folderId: null, name: "Launch" });
    setLibrary({ view: "projects" });
    expect(dropTargetAt(10, 10)).toBeNull();
  });
});

describe("following drops", () => {
  let shell: FakeShell;
  let stops: (() => void)[];
  const messages = () => currentToasts().map((t) => t.message);

  beforeEach(() => {
    page();
    resetToastsForTest();
    vi.spyOn(console, "log").mockImplementation(() => {});
    shell = installFakeShell({
      get_file_info: (args) => {
        const path = String(args?.path);
        if (path === "/gone.mov") return Promise.reject("Cannot read file: No such file or directory");
        return { name: path.split("/").pop(), size: 10, isDirectory: path.endsWith("card") };
      },
      validate_file_for_upload: () => ({ valid: true, currentMtime: 5, fileIdentity: "1:2" }),
      pause_upload: () => true,
    });
    installFakeFetch({});
    useSessionStore.setState({ ...initialSessionState, ready: true, sessionToken: "" });
    setLibrary({ ...initialLibraryState, view: "project-detail", currentProject: project, folders: tree }, true);
    stops = [startUploads(), followDrops()];
  });
  afterEach(() => {
    for (const stop of stops) stop();
    removeFakeShell();
    vi.restoreAllMocks();
  });

  it("shows the target while files are dragged over, and queues files and folders where they are dropped", async () => {
    const folderUpload = vi.spyOn(batches.batchTransfers, "uploadFolderAt").mockImplementation(() => {});
    shell.emit("drag-over", { x: 10, y: 10, files: true });
    expect(useDropTarget.getState().target).toMatchObject({ folderId: "f2", name: "Day 2" });
    shell.emit("drag-leave", null);
    expect(useDropTarget.getState().target).toBeNull();

    shell.emit("files-dropped", { x: 10, y: 10, paths: ["/a.mov", "/gone.mov", "/media/card"], skipped: 1 });
    await vi.waitFor(() => expect(folderUpload).toHaveBeenCalled());
    const uploads = currentUploadManager() as UploadManagerWorkings;
    const { items, order } = uploads.store.getState();
    expect(order.map((id) => [items[id]!.filePath, items[id]!.folderId])).toEqual([["/a.mov", "f2"]]);
    expect(folderUpload).toHaveBeenCalledWith("/media/card", { projectId: "p1", folderId: "f2" });
    expect(messages()).toEqual([
      "1 dropped item was left out: only files and folders from this computer can be uploaded.",
      "Cannot upload /gone.mov: Cannot read file: No such file or directory",
    ]);
  });

  it("says why a drop is not taken", () => {
    shell.emit("drop-refused", { x: 1, y: 1, reason: "link" });
    shell.emit("files-dropped", { x: 5, y: 500, paths: ["/a.mov"], skipped: 0 });
    expect(messages()).toEqual([
      "A web link cannot be uploaded. Drop files or folders from this computer.",
      "Open a project to upload into it, then drop the files there.",
    ]);
    expect(shell.calls.map((c) => c.cmd)).not.toContain("get_file_info");
  });
});
