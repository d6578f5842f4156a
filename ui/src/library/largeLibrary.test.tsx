// The library browser with thousands of projects and folders: only what is on screen (and a
// margin) is on the page, and scrolling, searching, expanding, selecting and keyboard focus all
// reach every record, drawn or not.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Folder, Project, Video } from "../service/records";
import { initialSessionState, useSessionStore } from "../service/sessionStore";
import { installFakeShell, removeFakeShell } from "../test/fakeShell";
import { FolderSidebar } from "./FolderSidebar";
import { getLibrary, initialLibraryState, setLibrary } from "./libraryStore";
import { ProjectsView } from "./ProjectsView";
import { VideoArea } from "./VideoArea";
import { initialVideoState, useVideos } from "./videos";
import { defaultPreferences, usePreferences } from "../common/preferences";

// happy-dom does no layout: give every box a size, so the lists know how much fits on screen, and
// let scroll positions be set freely (with nothing laid out, every box would clamp them to 0).
const VIEW = { width: 1000, height: 600 };
const CARD_ROW = 200; // the measured height of a row of project cards
beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(VIEW.width);
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(VIEW.height);
  vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockReturnValue(CARD_ROW);
  vi.spyOn(Element.prototype, "scrollHeight", "get").mockReturnValue(10_000_000);
  const tops = new WeakMap<Element, number>();
  vi.spyOn(Element.prototype, "scrollTop", "get").mockImplementation(function (this: Element) {
    return tops.get(this) ?? 0;
  });
  vi.spyOn(Element.prototype, "scrollTop", "set").mockImplementation(function (this: Element, top: number) {
    tops.set(this, top);
  });
  vi.spyOn(Element.prototype, "scrollTo").mockImplementation(function (
    this: Element,
    options?: ScrollToOptions | number,
  ) {
    tops.set(this, typeof options === "object" ? (options.top ?? 0) : 0);
    this.dispatchEvent(new Event("scroll"));
  });
  installFakeShell();
  useSessionStore.setState({ ...initialSessionState, ready: true, sessionToken: "t" });
  usePreferences.setState({ ...defaultPreferences });
});
afterEach(() => {
  cleanup();
  removeFakeShell();
});

const projects = (n: number): Project[] =>
  Array.from({ length: n }, (_, i) => ({
    id: `p${i}`,
    name: `Shoot ${String(i).padStart(5, "0")}`,
    workspaceId: "w",
    archived: i % 10 === 0,
    videoCount: i % 7,
    updatedAt: new Date(Date.UTC(2026, 0, 1) - i * 60_000).toISOString(), // p0 newest
  }));

function scrollTo(el: HTMLElement, top: number) {
  act(() => {
    el.scrollTop = top;
    fireEvent.scroll(el);
  });
}

const cardNames = () =>
  screen
    .queryAllByTestId("project-card")
    .map((c) => c.querySelector("[data-open]")?.getAttribute("aria-label")?.replace("Open project ", ""));

describe("projects at scale", () => {
  beforeEach(() => setLibrary({ ...initialLibraryState, currentWorkspaceId: "w", projects: projects(5000) }, true));

  it("the grid draws the rows on screen only, and the last projects once scrolled to the end", () => {
    render(<ProjectsView />);
    const cards = screen.getAllByTestId("project-card");
    // 1000 px at 240 px columns and 16 px gaps: 3 to a row (4 would need 1008 px); 600 px of
    // 200 px rows plus two rows either side.
    expect(cards.length).toBeGreaterThanOrEqual(12);
    expect(cards.length).toBeLessThanOrEqual(40);
    expect(cardNames().slice(0, 4)).toEqual(["Shoot 00000", "Shoot 00001", "Shoot 00002", "Shoot 00003"]);

    const scroller = screen.getByTestId("projects-scroll");
    const grid = screen.getByTestId("projects-grid");
    scrollTo(scroller, parseFloat(grid.style.height));
    expect(cardNames()).toContain("Shoot 04999");
    expect(cardNames()).not.toContain("Shoot 00000");
    expect(screen.getAllByTestId("project-card").length).toBeLessThanOrEqual(40);
  });

  it("the list draws a window of rows in order and follows the scroll", () => {
    setLibrary({ viewMode: "list" });
    render(<ProjectsView />);
    const rows = () => screen.getAllByTestId("project-row");
    expect(rows().length).toBeLessThanOrEqual(30);
    expect(rows()[0]?.textContent).toContain("Shoot 00000");
    scrollTo(screen.getByTestId("projects-scroll"), 49 * 2500);
    const shown = rows().map((r) => Number(r.dataset.itemIndex));
    expect(shown).toContain(2500);
    expect(Math.max(...shown) - Math.min(...shown)).toBeLessThan(40);
  });

  it("a search narrows the thousands to the matches, in the sort order", async () => {
    setLibrary({ sortOrder: "name", projectFilter: "active" });
    render(<ProjectsView />);
    fireEvent.change(screen.getByRole("searchbox", { name: "Search projects" }), { target: { value: "SHOOT 0499" } });
    await act(async () => {}); // the deferred list follows
    // 04990 to 04999, without the archived 04990.
    expect(cardNames()).toEqual([
      "Shoot 04991",
      "Shoot 04992",
      "Shoot 04993",
      "Shoot 04994",
      "Shoot 04995",
      "Shoot 04996",
      "Shoot 04997",
      "Shoot 04998",
      "Shoot 04999",
    ]);
  });

  it.each([
    // The grid's focus stops are the cards' open buttons (3 cards to a row); the list's its rows.
    { view: "grid", focusable: "[data-open]", keys: ["ArrowDown", "ArrowRight"], lands: 4 },
    { view: "grid", focusable: "[data-open]", keys: ["End"], lands: 4999 },
    { view: "list", focusable: "[data-testid=project-row]", keys: ["ArrowDown", "ArrowDown", "ArrowUp"], lands: 1 },
    { view: "list", focusable: "[data-testid=project-row]", keys: ["End", "Home"], lands: 0 },
  ] as const)(
    "keyboard focus in the $view moves by $keys to item $lands, drawn or not",
    async ({ view, focusable, keys, lands }) => {
      setLibrary({ viewMode: view });
      render(<ProjectsView />);
      const first = document.querySelector<HTMLElement>(focusable)!;
      first.focus();
      for (const key of keys) {
        await act(async () => {
          fireEvent.keyDown(document.activeElement!, { key });
          await new Promise((r) => requestAnimationFrame(r));
          await new Promise((r) => requestAnimationFrame(r));
        });
      }
      expect((document.activeElement as HTMLElement).dataset.itemIndex).toBe(String(lands));
    },
  );
});

// 5,000 root folders; every 100th has a chain of children four levels deep, three wide at the top.
function bigTree(): Folder[] {
  const f = (id: string, children: Folder[] = []): Folder => ({ id, name: id, children, videoCount: 1, totalSize: 10 });
  return Array.from({ length: 5000 }, (_, i) => {
    const id = `r${String(i).padStart(4, "0")}`;
    if (i % 100 !== 0) return f(id);
    return f(
      id,
      [0, 1, 2].map((k) => f(`${id}-${k}`, [f(`${id}-${k}-a`, [f(`${id}-${k}-a-x`)])])),
    );
  });
}

describe("the folder tree at scale", () => {
  beforeEach(() => {
    setLibrary(
      { ...initialLibraryState, view: "project-detail", currentProject: projects(1)[0]!, folders: bigTree() },
      true,
    );
  });

  const transfers = {
    downloadProject: vi.fn(),
    downloadFolder: vi.fn(),
    downloadSelectedFolders: vi.fn(),
    isPreparing: false,
  };
  const rows = () => screen.getAllByTestId("folder-row");
  const ids = () => rows().map((r) => r.dataset.folderId);
  /** The tree item of a row: it takes the focus and the keys. */
  const item = (row: HTMLElement) => row.parentElement!;
  const focusedId = () => document.activeElement?.querySelector<HTMLElement>("[data-folder-id]")?.dataset.folderId;

  it("draws only the rows on screen, and expanding inserts the children under their parent", () => {
    render(<FolderSidebar transfers={transfers} />);
    expect(rows().length).toBeLessThanOrEqual(40);
    expect(ids().slice(0, 3)).toEqual(["r0000", "r0001", "r0002"]);
    fireEvent.click(screen.getAllByRole("button", { name: "Expand" })[0]!);
    expect(ids().slice(0, 5)).toEqual(["r0000", "r0000-0", "r0000-1", "r0000-2", "r0001"]);
    const child = rows()[1]!.parentElement!;
    expect(child.getAttribute("aria-level")).toBe("2");
    expect(rows()[1]!.style.paddingLeft).toBe("16px");
    expect(rows().length).toBeLessThanOrEqual(40);
  });

  it("a Shift press selects the visible range through rows that are not drawn; scrolling shows them selected", () => {
    setLibrary({ expandedIds: new Set(["r0000", "r0100"]) });
    render(<FolderSidebar transfers={transfers} />);
    fireEvent.click(rows()[0]!); // anchor r0000
    const tree = screen.getByRole("tree").parentElement!; // the sidebar's scrolling area
    // r0000 + 3 children, r0001..r0099 (99), r0100 + its 3 children, then r0101..: 1,000 rows end at r0993.
    scrollTo(tree, 32 * 990);
    const target = rows().find((r) => r.dataset.folderId === "r0993")!;
    fireEvent.click(target, { shiftKey: true });
    const selected = getLibrary().selection.selectedIds;
    expect(selected.size).toBe(1000);
    expect(selected.has("r0100-2")).toBe(true);
    expect(selected.has("r0994")).toBe(false);
    expect(getLibrary().activeFolderId).toBe("r0000");
    expect(screen.getByText("1000 Folders")).toBeTruthy();
    scrollTo(tree, 32 * 500);
    const drawn = screen.getAllByRole("treeitem");
    expect(drawn.length).toBeGreaterThan(10);
    expect(drawn.every((item) => item.getAttribute("aria-selected") === "true")).toBe(true);
  });

  it("a focused row stays on the page while scrolled away, and arrow keys walk the visible rows", async () => {
    render(<FolderSidebar transfers={transfers} />);
    item(rows()[1]!).focus();
    const tree = screen.getByRole("tree").parentElement!;
    scrollTo(tree, 32 * 3000);
    expect(ids()).toContain("r0001"); // kept for the focus
    expect(ids()).toContain("r3000");
    expect(focusedId()).toBe("r0001");
    await act(async () => {
      fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
      await new Promise((r) => requestAnimationFrame(r));
    });
    expect(focusedId()).toBe("r0002");
    // One stop in the tab order: the row focused last.
    const stops = screen.getAllByRole("treeitem").filter((t) => t.tabIndex === 0);
    expect(stops.map((t) => t.querySelector<HTMLElement>("[data-folder-id]")?.dataset.folderId)).toEqual(["r0002"]);
  });

  it("Left on a closed child row goes up to its parent; on an open row it closes it", async () => {
    setLibrary({ expandedIds: new Set(["r0100", "r0100-1"]) });
    render(<FolderSidebar transfers={transfers} />);
    const tree = screen.getByRole("tree").parentElement!;
    scrollTo(tree, 32 * 95);
    const key = async (from: string, k: string) => {
      item(rows().find((r) => r.dataset.folderId === from)!).focus();
      await act(async () => {
        fireEvent.keyDown(document.activeElement!, { key: k });
        await new Promise((r) => requestAnimationFrame(r));
      });
    };
    await key("r0100-1-a", "ArrowLeft"); // closed child (it has a child of its own): up to r0100-1
    expect(focusedId()).toBe("r0100-1");
    await key("r0100-2", "ArrowLeft"); // a leaf: up past its open sibling's children to r0100
    expect(focusedId()).toBe("r0100");
    await key("r0100", "ArrowLeft"); // open: it closes and keeps the focus
    expect(getLibrary().expandedIds.has("r0100")).toBe(false);
    expect(focusedId()).toBe("r0100");
  });
});

describe("the video grid from the keyboard", () => {
  const videos = (n: number): Video[] =>
    Array.from({ length: n }, (_, i) => ({ id: `v${i}`, filename: `clip${i}.mov`, status: "ready", folderId: null }));
  const transfers = {
    downloadVideo: vi.fn(),
    downloadVideos: vi.fn(),
    uploadCards: null,
    hasUploadCards: false,
  };
  beforeEach(() => {
    setLibrary({ ...initialLibraryState, view: "project-detail", activeFolderId: "f" });
    useVideos.setState({ ...initialVideoState, videos: videos(3000) });
  });
  afterEach(() => useVideos.setState({ ...initialVideoState }));

  const cells = () => screen.getAllByRole("gridcell");
  const focusedIndex = () => (document.activeElement as HTMLElement).dataset.itemIndex;
  const key = async (k: string) => {
    await act(async () => {
      fireEvent.keyDown(document.activeElement!, { key: k });
      await new Promise((r) => requestAnimationFrame(r));
      await new Promise((r) => requestAnimationFrame(r));
    });
  };

  it("one cell is in the tab order; the arrows move it, Space selects, Enter opens the card's menu", async () => {
    render(<VideoArea transfers={transfers} />);
    const grid = screen.getByRole("grid", { name: "Videos" });
    const columns = Number(grid.getAttribute("aria-colcount"));
    expect(grid.getAttribute("aria-rowcount")).toBe(String(Math.ceil(3000 / columns)));
    // The first cell, and its select box and menu button, are the grid's only stops.
    const stops = () => Array.from(grid.querySelectorAll<HTMLElement>("[tabindex='0']"));
    expect(stops().map((el) => el.getAttribute("aria-label") ?? el.getAttribute("role"))).toEqual([
      "gridcell",
      "Select video",
      "More options",
    ]);

    cells()[0]!.focus();
    for (const k of ["ArrowRight", "ArrowDown", "ArrowLeft"]) await key(k);
    expect(focusedIndex()).toBe(String(columns));
    await key(" ");
    expect(useVideos.getState().selectedIds).toEqual(new Set([`v${columns}`]));
    expect(document.activeElement!.getAttribute("aria-selected")).toBe("true");
    expect(stops()[0]!.dataset.itemIndex).toBe(String(columns));

    await key("End"); // far below the drawn rows: scrolled to and focused
    expect(focusedIndex()).toBe("2999");
    await key("Enter");
    expect(screen.getByRole("menu")).toBeTruthy();
    expect(document.activeElement!.textContent).toBe("Download");
  });
});
