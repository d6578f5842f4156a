import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeFetch, json } from "../test/fakeFetch";
import { installFakeShell, keyringHandlers, removeFakeShell } from "../test/fakeShell";
import { setApiUrl } from "../service/config";
import type { Folder, Project } from "../service/records";
import { onSignOut } from "../service/session";
import { initialSessionState, useSessionStore } from "../service/sessionStore";
import { emptySelection } from "./folderSelection";
import { createFolder, deleteFolders, pressFolder } from "./folders";
import { getLibrary, initialLibraryState, setLibrary } from "./libraryStore";
import { createProject, deleteProject, openProject, projectsFromAnswer, renameProject } from "./projects";
import { currentToasts, resetToastsForTest } from "../common/toasts";
import { chooseWorkspace, loadWorkspaces, resetLibrary, syncWorkspace } from "./workspaces";

const project: Project = { id: "p1", name: "Launch", workspaceId: "w1", archived: false, videoCount: 2 };
const flush = () => new Promise((r) => setTimeout(r, 0));
const toastMessages = () => currentToasts().map((t) => t.message);
let stopSignOut: () => void;

beforeEach(() => {
  localStorage.clear();
  installFakeShell(keyringHandlers("tok").handlers);
  setApiUrl("https://api.example.test");
  useSessionStore.setState({ ...initialSessionState, ready: true, sessionToken: "tok" });
  setLibrary({ ...initialLibraryState }, true);
  resetToastsForTest();
  stopSignOut = onSignOut(resetLibrary);
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  stopSignOut();
  removeFakeShell();
  vi.unstubAllGlobals();
});

describe("workspaces", () => {
  it.each([
    { name: "stored id in the list stays", stored: "w2", list: ["w1", "w2"], current: "w2" },
    { name: "stored id not in the list is replaced by the first", stored: "gone", list: ["w1", "w2"], current: "w1" },
    { name: "no stored id takes the first", stored: "", list: ["w1"], current: "w1" },
    { name: "an empty list chooses nothing", stored: "", list: [], current: "" },
  ])("$name", async ({ stored, list, current }) => {
    setLibrary({ currentWorkspaceId: stored });
    installFakeFetch({ "GET /api/workspaces": () => json(200, { data: list.map((id) => ({ id, name: id })) }) });
    await loadWorkspaces();
    expect(getLibrary().currentWorkspaceId).toBe(current);
  });

  it("a 401 signs the user out and removes the stored workspace", async () => {
    localStorage.setItem("vantri_workspace_id", "w1");
    setLibrary({ currentWorkspaceId: "w1", projects: [project] });
    installFakeFetch({ "GET /api/workspaces": () => json(401, {}) });
    await loadWorkspaces();
    expect(useSessionStore.getState().sessionToken).toBe("");
    expect(localStorage.getItem("vantri_workspace_id")).toBeNull();
    expect(getLibrary()).toMatchObject({
      currentWorkspaceId: "",
      projects: [],
      workspaces: [],
      view: "projects",
      currentProject: null,
    });
  });

  it("another failure only logs and leaves the state", async () => {
    setLibrary({ currentWorkspaceId: "w1" });
    installFakeFetch({ "GET /api/workspaces": () => json(500, {}) });
    await loadWorkspaces();
    expect(console.error).toHaveBeenCalledWith("Failed to fetch workspaces");
    expect(useSessionStore.getState().sessionToken).toBe("tok");
    expect(getLibrary().currentWorkspaceId).toBe("w1");
  });

  it("choosing a workspace stores it, returns to the projects view and loads its projects", async () => {
    const { requests } = installFakeFetch({ "GET /api/projects": () => json(200, { data: [] }) });
    setLibrary({ view: "project-detail", currentProject: project, projectSearch: "x", currentWorkspaceId: "w1" });
    chooseWorkspace("w2");
    syncWorkspace("w1");
    await flush();
    expect(getLibrary()).toMatchObject({
      view: "projects",
      currentProject: null,
      projectSearch: "",
      currentWorkspaceId: "w2",
    });
    expect(localStorage.getItem("vantri_workspace_id")).toBe("w2");
    expect(requests.map((r) => r.url)).toEqual(["https://api.example.test/api/projects?workspaceId=w2"]);
  });
});

describe("projects", () => {
  it.each([
    [{ data: { projects: [{ id: "a" }] } }, ["a"]],
    [{ data: [{ id: "a" }, { id: "b" }] }, ["a", "b"]],
    [{ data: { items: [] } }, null],
    [{}, null],
  ])("answer %j → %j", (answer, ids) => {
    expect(projectsFromAnswer(answer)?.map((p) => p.id) ?? null).toEqual(ids);
  });

  it.each([
    { name: "message wins", answer: () => json(400, { message: "Name taken", error: "bad" }), toast: "Name taken" },
    { name: "then error", answer: () => json(400, { error: "bad" }), toast: "bad" },
    { name: "then the status", answer: () => json(403, {}), toast: "Failed to create project (403)" },
    {
      name: "unreadable body",
      answer: () => new Response("<html>", { status: 502 }),
      toast: "Failed to create project (502)",
    },
    {
      name: "no answer",
      answer: () => {
        throw new TypeError("Failed to fetch");
      },
      toast: "Network error creating project",
    },
  ])("a failed create raises a notification: $name", async ({ answer, toast }) => {
    setLibrary({ currentWorkspaceId: "w1" });
    installFakeFetch({ "POST /api/projects": answer });
    expect(await createProject("  New  ")).toBe(false);
    expect(toastMessages()).toEqual([toast]);
  });

  it("create sends the trimmed name and workspace, then reloads; nothing is sent without a workspace or name", async () => {
    const { requests } = installFakeFetch({
      "POST /api/projects": () => json(201, {}),
      "GET /api/projects": () => json(200, { data: [{ id: "n", name: "New" }] }),
    });
    expect(await createProject("  New  ")).toBe(false);
    setLibrary({ currentWorkspaceId: "w1" });
    expect(await createProject("   ")).toBe(false);
    expect(requests).toHaveLength(0);
    expect(await createProject("  New  ")).toBe(true);
    await flush();
    expect(requests[0]).toMatchObject({
      method: "POST",
      body: { name: "New", workspaceId: "w1" },
      headers: { "Content-Type": "application/json", Authorization: "Bearer tok" },
    });
    expect(getLibrary().projects.map((p) => p.id)).toEqual(["n"]);
  });

  it("rename of the open project changes its shown name at once; delete of it returns to the projects view", async () => {
    const { requests } = installFakeFetch({
      "PATCH /api/projects/p1": () => new Response(null, { status: 204 }),
      "DELETE /api/projects/p1": () => new Response(null, { status: 204 }),
      "GET /api/projects": () => json(200, { data: [] }),
    });
    openProject(project);
    expect(await renameProject(project, " Renamed ")).toBe(true);
    expect(getLibrary().currentProject?.name).toBe("Renamed");
    expect(requests.find((r) => r.method === "PATCH")?.body).toEqual({ name: "Renamed" });
    expect(await deleteProject(project)).toBe(true);
    expect(getLibrary()).toMatchObject({ view: "projects", currentProject: null });
    expect(requests.find((r) => r.method === "DELETE")?.headers["Content-Type"]).toBeUndefined();
  });

  it("a failed rename and delete raise their texts", async () => {
    installFakeFetch({});
    expect(await renameProject(project, "x")).toBe(false);
    expect(await deleteProject(project)).toBe(false);
    expect(toastMessages()).toEqual(["Network error renaming project", "Network error deleting project"]);
  });
});

describe("folders", () => {
  const tree: Folder[] = [
    { id: "f1", name: "Rushes", children: [], videoCount: 1, totalSize: 1 },
    { id: "f2", name: "Grade", children: [], videoCount: 1, totalSize: 1 },
  ];

  it("opening a project loads the tree and the root videos together; a plain press loads the folder's videos", async () => {
    const { requests } = installFakeFetch({
      "GET /api/projects/p1/folders": () => json(200, { data: tree }),
      "GET /api/videos/infinite": () => json(200, { data: [] }),
      "GET /api/videos/stats": () => json(200, {}),
      "GET /api/videos": () => json(200, { data: [] }),
    });
    const videoListings = () =>
      requests
        .filter((r) => r.path.startsWith("/api/videos"))
        .map((r) => `${r.path} ${new URL(r.url).searchParams.get("folderId") ?? "root"}`);
    setLibrary({ expandedIds: new Set(["x"]), selection: { ...emptySelection, selectedIds: new Set(["x"]) } });
    openProject(project);
    expect(getLibrary()).toMatchObject({ view: "project-detail", activeFolderId: null, folders: [] });
    expect(getLibrary().expandedIds.size).toBe(0);
    expect(videoListings()).toEqual(["/api/videos/infinite root"]);
    await flush();
    expect(getLibrary().folders.map((f) => f.id)).toEqual(["f1", "f2"]);
    pressFolder("f2", { shift: false, toggle: false });
    expect(getLibrary().activeFolderId).toBe("f2");
    expect(videoListings().at(-1)).toBe("/api/videos f2");
    const listed = videoListings().length;
    pressFolder("f1", { shift: false, toggle: true });
    expect(videoListings()).toHaveLength(listed);
  });

  it("a failed folder load empties the tree", async () => {
    installFakeFetch({ "GET /api/projects/p1/folders": () => json(500, {}) });
    setLibrary({ currentProject: project, folders: tree });
    const { loadFolders } = await import("./folders");
    await loadFolders("p1");
    expect(getLibrary().folders).toEqual([]);
    expect(console.error).toHaveBeenCalledWith("Failed to fetch folders");
  });

  it("creates a folder under the active folder, keeping the expanded and selected rows", async () => {
    const { requests } = installFakeFetch({
      "POST /api/projects/p1/folders": () => json(201, {}),
      "GET /api/projects/p1/folders": () => json(200, { data: tree }),
    });
    setLibrary({
      currentProject: project,
      activeFolderId: "f1",
      expandedIds: new Set(["f1"]),
      selection: { ...emptySelection, selectedIds: new Set(["f2"]) },
    });
    expect(await createFolder(" Selects ")).toBe(true);
    await flush();
    expect(requests[0]?.body).toEqual({ name: "Selects", parentId: "f1" });
    expect([...getLibrary().expandedIds]).toEqual(["f1"]);
    expect([...getLibrary().selection.selectedIds]).toEqual(["f2"]);
  });

  it("deleting two folders where the second fails reloads and names the failed one", async () => {
    const { requests } = installFakeFetch({
      "DELETE /api/folders/f1": () => new Response(null, { status: 204 }),
      "DELETE /api/folders/f2": () => json(500, {}),
      "GET /api/projects/p1/folders": () => json(200, { data: [tree[1]] }),
    });
    setLibrary({
      currentProject: project,
      folders: tree,
      selection: { ...emptySelection, selectedIds: new Set(["f1", "f2"]), anchorId: "f1" },
    });
    await deleteFolders(tree);
    await flush();
    expect(requests.filter((r) => r.method === "DELETE").map((r) => r.path)).toEqual([
      "/api/folders/f1",
      "/api/folders/f2",
    ]);
    expect(getLibrary().selection.selectedIds.size).toBe(0);
    expect(getLibrary().selection.anchorId).toBeNull();
    expect(getLibrary().folders.map((f) => f.id)).toEqual(["f2"]);
    expect(toastMessages()).toEqual(["Failed to delete: Grade"]);
  });
});
