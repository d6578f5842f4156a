import { afterEach, describe, expect, it, vi } from "vitest";
import { invoke, isNativeShell } from "../bridge/bridge";
import type { DirEntry } from "../bridge/commands";
import { installFakeShell, removeFakeShell } from "../test/fakeShell";
import { systemClock } from "./clock";
import { createFolderUpload } from "./folderUpload";
import { createTransferList } from "./transferList";
import { MiB, mergeUpload, type UploadItem, type UploadPatch } from "./uploadItem";

const API = "https://api.test";
const CHOSEN = "/home/u/card";

const file = (relativePath: string, size = 100): DirEntry => {
  const at = relativePath.lastIndexOf("/");
  return {
    name: relativePath.slice(at + 1),
    parentPath: at < 0 ? "" : relativePath.slice(0, at),
    path: `${CHOSEN}/${relativePath}`,
    relativePath,
    size,
  };
};

function setup(options: {
  listing?: DirEntry[] | (() => never);
  chosen?: string | null;
  open?: { projectId: string | null; folderId: string | null };
  /** Folder names whose creation answers 500. */
  failing?: string[];
  shell?: boolean;
  /** Milliseconds the clock moves at each reading (0: every file is queued in the same millisecond). */
  tick?: number;
  /** Entries per page of the listing (2000, as the core gives them). */
  pageSize?: number;
  /** The offset from which the listing's pages fail. */
  failAt?: number;
}) {
  const pages: number[] = [];
  const reports: string[] = [];
  const made: { name: string; parentId: string | null; id: string | null }[] = [];
  const reloads: string[] = [];
  let yields = 0;
  let now = 1_700_000_000_000;
  if (options.shell !== false) {
    installFakeShell({
      "dialog.open": () => (options.chosen === undefined ? CHOSEN : options.chosen),
      // The core's pages, of `pageSize` entries.
      read_dir_page: (args) => {
        const listing = typeof options.listing === "function" ? options.listing() : (options.listing ?? []);
        const from = Number(args?.offset ?? 0);
        const to = Math.min(listing.length, from + (options.pageSize ?? 2000));
        pages.push(from);
        if (options.failAt !== undefined && from >= options.failAt) throw "Permission denied";
        return {
          listingId: "1",
          total: listing.length,
          entries: listing.slice(from, to),
          nextOffset: to < listing.length ? to : null,
        };
      },
    });
  }
  const list = createTransferList<UploadItem, UploadPatch>(
    (i) => i.id,
    mergeUpload,
    () => {},
  );
  const addItems = vi.fn(list.addItems);
  let n = 0;
  const fakeFetch = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    expect(String(input)).toBe(`${API}/api/projects/p1/folders`);
    expect(init?.headers).toMatchObject({ "Content-Type": "application/json", Authorization: "Bearer tok" });
    const body = JSON.parse(String(init?.body)) as { name: string; parentId: string | null };
    if (options.failing?.includes(body.name)) {
      made.push({ ...body, id: null });
      return new Response(JSON.stringify({ error: "nope" }), { status: 500 });
    }
    const id = `fold${++n}`;
    made.push({ ...body, id });
    // the answer carries the id under data, or at the top
    return new Response(JSON.stringify(n % 2 ? { data: { id } } : { id }), { status: 201 });
  });
  const upload = createFolderUpload({
    invoke,
    isNativeShell,
    fetch: fakeFetch as unknown as typeof fetch,
    apiUrl: () => API,
    sessionToken: () => "tok",
    clock: { ...systemClock, now: () => (now += options.tick ?? 0) },
    random: () => Math.random(),
    target: () => options.open ?? { projectId: "p1", folderId: "open" },
    uploads: () => ({ store: list.store, addItems }),
    reloadFolders: (projectId) => reloads.push(projectId),
    yieldToPage: () => {
      yields++;
      return Promise.resolve();
    },
    report: (message) => reports.push(message),
    log: () => {},
  });
  return { upload, made, reloads, addItems, list, items: () => list.list(), yields: () => yields, pages, reports };
}

afterEach(removeFakeShell);

describe("folder upload", () => {
  it("makes a and a/b under the open folder and queues every file into its folder", async () => {
    const h = setup({
      listing: [
        file("top.mov", 30 * MiB),
        file("a/one.mov"),
        file("a/b/two.mov"),
        file("a/three.mov"),
        file(".hidden"),
      ],
    });
    await h.upload.uploadFolder();
    expect(h.made).toEqual([
      { name: "a", parentId: "open", id: "fold1" },
      { name: "b", parentId: "fold1", id: "fold2" },
    ]);
    expect(h.reloads).toEqual(["p1"]);
    expect(h.items().map((i) => [i.fileName, i.folderId])).toEqual([
      ["top.mov", "open"],
      ["one.mov", "fold1"],
      ["two.mov", "fold2"],
      ["three.mov", "fold1"],
      [".hidden", "open"],
    ]);
    expect(h.items()[0]).toMatchObject({
      filePath: `${CHOSEN}/top.mov`,
      fileSize: 30 * MiB,
      projectId: "p1",
      status: "pending",
      progress: 0,
      chunksCompleted: 0,
      totalChunks: 3,
    });
    expect(h.items()[0]!.id).toMatch(/^\d+-0\.\d+$/);
    expect(h.addItems).toHaveBeenCalledTimes(1);
  });

  it("at the project's top level the first folders have no parent", async () => {
    const h = setup({ listing: [file("x/y/z/f.wav")], open: { projectId: "p1", folderId: null } });
    await h.upload.uploadFolder();
    expect(h.made.map((m) => [m.name, m.parentId])).toEqual([
      ["x", null],
      ["y", "fold1"],
      ["z", "fold2"],
    ]);
    expect(h.items()[0]!.folderId).toBe("fold3");
  });

  it("when making a fails, b goes under the open folder, a's files land there, and a is not tried again", async () => {
    const h = setup({
      listing: [file("a/one.mov"), file("a/b/two.mov"), file("a/b/c/three.mov"), file("top.mov")],
      failing: ["a"],
    });
    await h.upload.uploadFolder();
    expect(h.made).toEqual([
      { name: "a", parentId: "open", id: null },
      { name: "b", parentId: "open", id: "fold1" },
      { name: "c", parentId: "fold1", id: "fold2" },
    ]);
    expect(h.items().map((i) => [i.fileName, i.folderId])).toEqual([
      ["one.mov", "open"],
      ["two.mov", "fold1"],
      ["three.mov", "fold2"],
      ["top.mov", "open"],
    ]);
  });

  it("files of a folder that failed below one that was made land in the nearest one made", async () => {
    const h = setup({ listing: [file("a/b/two.mov")], failing: ["b"] });
    await h.upload.uploadFolder();
    expect(h.items()[0]!.folderId).toBe("fold1");
  });

  it("Windows-style parent paths make the same folders", async () => {
    const entry = { ...file("a/b/two.mov"), parentPath: "a\\b" };
    const h = setup({ listing: [entry, { ...file("a/one.mov"), parentPath: "a" }] });
    await h.upload.uploadFolder();
    expect(h.made.map((m) => m.name)).toEqual(["a", "b"]);
    expect(h.items().map((i) => i.folderId)).toEqual(["fold2", "fold1"]);
  });

  it("entries whose path is not inside the chosen folder are never queued nor make folders", async () => {
    const outside: DirEntry[] = [
      { name: "passwd", parentPath: "", path: "/etc/passwd", relativePath: "passwd", size: 1 },
      { name: "x", parentPath: "..", path: `${CHOSEN}/../x`, relativePath: "../x", size: 1 },
      { name: "y", parentPath: "evil/../..", path: `${CHOSEN}/evil/../../y`, relativePath: "evil/../../y", size: 1 },
      { name: "card2", parentPath: "", path: `${CHOSEN}2/z`, relativePath: "z", size: 1 },
      { name: "self", parentPath: "", path: CHOSEN, relativePath: "", size: 1 },
    ];
    const h = setup({ listing: [...outside, file("ok.mov")] });
    await h.upload.uploadFolder();
    expect(h.made).toEqual([]);
    expect(h.items().map((i) => i.filePath)).toEqual([`${CHOSEN}/ok.mov`]);
  });

  it.each([
    ["an empty folder", { listing: [] }],
    ["a cancelled chooser", { chosen: null, listing: [file("a/f.mov")] }],
    [
      "a listing that fails",
      {
        listing: () => {
          throw "Cannot read directory";
        },
      },
    ],
    ["no project open", { open: { projectId: null, folderId: null }, listing: [file("a/f.mov")] }],
    ["outside the desktop shell", { shell: false }],
  ])("%s queues nothing and makes no folder", async (_, options) => {
    const h = setup(options as Parameters<typeof setup>[0]);
    await h.upload.uploadFolder();
    expect(h.made).toEqual([]);
    expect(h.reloads).toEqual([]);
    expect(h.items()).toEqual([]);
  });

  it("a large tree reaches the list whole, every file with its own id", async () => {
    const listing: DirEntry[] = [];
    for (let f = 0; f < 40; f++) for (let i = 0; i < 500; i++) listing.push(file(`d${f}/clip${i}.mp4`, 4096));
    // the same millisecond and the same random fraction for several files
    const h = setup({ listing });
    const random = vi.spyOn(Math, "random");
    random.mockReturnValueOnce(0.25).mockReturnValueOnce(0.25).mockReturnValueOnce(0.25);
    await h.upload.uploadFolder();
    expect(h.made).toHaveLength(40);
    expect(h.items()).toHaveLength(20_000);
    expect(new Set(h.items().map((i) => i.id)).size).toBe(20_000);
    // Ten pages, each queued as it came.
    expect(h.pages).toEqual(Array.from({ length: 10 }, (_, i) => i * 2000));
    expect(h.addItems).toHaveBeenCalledTimes(10);
    expect(h.items()[19_999]).toMatchObject({ fileName: "clip499.mp4", folderId: "fold40", totalChunks: 1 });
  });

  it("queues each page before the next is asked for; a folder split across pages is made once", async () => {
    const listing = [file("a/1.mov"), file("a/2.mov"), file("a/b/3.mov"), file("c/4.mov"), file("a/5.mov")];
    const h = setup({ listing, pageSize: 2 });
    const queuedWhenAsked: number[] = [];
    h.addItems.mockImplementation((items) => {
      queuedWhenAsked.push(h.pages.length);
      return h.list.addItems(items);
    });
    await h.upload.uploadFolder();
    expect(h.pages).toEqual([0, 2, 4]);
    expect(queuedWhenAsked).toEqual([1, 2, 3]);
    expect(h.made.map((m) => m.name)).toEqual(["a", "b", "c"]);
    expect(h.items().map((i) => [i.fileName, i.folderId])).toEqual([
      ["1.mov", "fold1"],
      ["2.mov", "fold1"],
      ["3.mov", "fold2"],
      ["4.mov", "fold3"],
      ["5.mov", "fold1"],
    ]);
    // The tree is loaded again once folders were made, and at the end.
    expect(h.reloads).toEqual(["p1", "p1"]);
  });

  it("a listing that stops keeps what was queued and says how far it got", async () => {
    const listing = Array.from({ length: 5 }, (_, i) => file(`a/${i}.mov`));
    const stopped = setup({ listing, pageSize: 2, failAt: 4 });
    await stopped.upload.uploadFolder();
    expect(stopped.items()).toHaveLength(4);
    expect(stopped.reports).toEqual([
      "Listing card stopped after 4 files were queued (Permission denied). Upload the folder again to queue the rest.",
    ]);
    const none = setup({ listing, failAt: 0 });
    await none.upload.uploadFolder();
    expect(none.items()).toHaveLength(0);
    expect(none.reports).toEqual(["card could not be listed (Permission denied)."]);
  });

  it("made in slices with the page drawn between them, nothing lost or repeated at their edges", async () => {
    const listing: DirEntry[] = [];
    for (let f = 0; f < 10; f++) for (let i = 0; i < 1000; i++) listing.push(file(`d${f}/clip${i}.mp4`));
    const h = setup({ listing, tick: 1 });
    await h.upload.uploadFolder();
    expect(h.yields()).toBeGreaterThan(20);
    expect(h.items().map((i) => i.filePath)).toEqual(listing.map((e) => e.path));
    expect(h.items().map((i) => i.folderId)).toEqual(listing.map((e) => `fold${Number(e.parentPath.slice(1)) + 1}`));
    expect(h.addItems).toHaveBeenCalledTimes(5);
  });
});
