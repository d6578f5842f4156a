import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setApiUrl } from "../service/config";
import { initialSessionState, useSessionStore } from "../service/sessionStore";
import { installFakeFetch, json } from "../test/fakeFetch";
import { installFakeShell, removeFakeShell } from "../test/fakeShell";
import { openDialog, useDialogs } from "./dialogs";
import { LibraryDialogs } from "./LibraryDialogs";
import { initialLibraryState, setLibrary } from "./libraryStore";

beforeEach(() => {
  installFakeShell();
  setApiUrl("https://api.example.test");
  useSessionStore.setState({ ...initialSessionState, ready: true, sessionToken: "t" });
  setLibrary({ ...initialLibraryState, currentWorkspaceId: "w1" }, true);
  useDialogs.setState({ dialog: { kind: "none" } });
});
afterEach(() => {
  cleanup();
  removeFakeShell();
  vi.unstubAllGlobals();
});

const open = (d: Parameters<typeof openDialog>[0]) => act(() => openDialog(d));

describe("project dialogs", () => {
  it("New Project: confirm disabled while empty, Enter creates and empties the field, Escape keeps the text", async () => {
    let answer = () => json(201, {});
    const { requests } = installFakeFetch({
      "POST /api/projects": () => answer(),
      "GET /api/projects": () => json(200, { data: [] }),
    });
    render(<LibraryDialogs />);
    open({ kind: "new-project" });
    const field = screen.getByPlaceholderText("e.g. My Awesome Video") as HTMLInputElement;
    const confirm = screen.getByRole("button", { name: "Create Project" }) as HTMLButtonElement;
    expect(confirm.disabled).toBe(true);

    fireEvent.change(field, { target: { value: "Draft" } });
    fireEvent.keyDown(document, { key: "Escape" });
    expect(useDialogs.getState().dialog.kind).toBe("none");
    open({ kind: "new-project" });
    expect((screen.getByPlaceholderText("e.g. My Awesome Video") as HTMLInputElement).value).toBe("Draft");

    answer = () => json(409, { message: "Exists" });
    await act(async () => {
      fireEvent.submit(screen.getByPlaceholderText("e.g. My Awesome Video").closest("form")!);
    });
    expect(useDialogs.getState().dialog.kind).toBe("new-project"); // a failure leaves it open

    answer = () => json(201, {});
    await act(async () => {
      fireEvent.submit(screen.getByPlaceholderText("e.g. My Awesome Video").closest("form")!);
    });
    expect(useDialogs.getState().dialog.kind).toBe("none");
    expect(requests.filter((r) => r.method === "POST")).toHaveLength(2);
    open({ kind: "new-project" });
    expect((screen.getByPlaceholderText("e.g. My Awesome Video") as HTMLInputElement).value).toBe("");
  });

  it("Rename starts with the current name; delete of several folders lists them", () => {
    render(<LibraryDialogs />);
    open({
      kind: "rename-project",
      project: { id: "p", name: "Old name", workspaceId: "w1", archived: false, videoCount: 0 },
    });
    expect((screen.getByPlaceholderText("e.g. My Awesome Video") as HTMLInputElement).value).toBe("Old name");
    open({
      kind: "delete-folders",
      folders: [
        { id: "a", name: "Rushes", children: [], videoCount: 0, totalSize: 0 },
        { id: "b", name: "Grade", children: [], videoCount: 0, totalSize: 0 },
      ],
    });
    expect(screen.getByText("Delete Folders")).toBeTruthy();
    expect(screen.getByText("2 folders")).toBeTruthy();
    expect(screen.getAllByRole("listitem").map((li) => li.textContent)).toEqual(["Rushes", "Grade"]);
  });
});
