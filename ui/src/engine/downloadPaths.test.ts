import { describe, expect, it } from "vitest";
import { toFolder, toVideo } from "../service/records";
import {
  destinationPath,
  folderPathOf,
  isInsideRoot,
  numberedName,
  safeRelativePath,
  safeSegment,
  videoRelativePath,
} from "./downloadPaths";

const tree = [
  toFolder({
    id: "f1",
    name: "Shoots",
    children: [{ id: "f2", name: "Day 1", children: [{ id: "f3", name: "Cam A" }] }],
  }),
  toFolder({ id: "f4", name: "Edits", children: [] }),
];

const bytes = (s: string) => new TextEncoder().encode(s).length;

describe("folderPathOf", () => {
  it.each([
    ["f3", "Shoots/Day 1/Cam A"],
    ["f2", "Shoots/Day 1"],
    ["f4", "Edits"],
    ["missing", ""],
    [null, ""],
  ])("%s → %j", (id, expected) => {
    expect(folderPathOf(tree, id)).toBe(expected);
  });
});

describe("videoRelativePath", () => {
  it.each([
    [
      "relativePath with a folder wins",
      { id: "v", filename: "a.mp4", relativePath: "X/Y/a.mp4", folderId: "f3" },
      "X/Y/a.mp4",
    ],
    ["folder path and name", { id: "v", filename: "a.mp4", folderId: "f3" }, "Shoots/Day 1/Cam A/a.mp4"],
    [
      "relativePath equal to the name falls to the folder",
      { id: "v", filename: "a/b", relativePath: "a/b", folderId: "f4" },
      "Edits/a/b",
    ],
    ["plain relativePath without a folder", { id: "v", filename: "a.mp4", relativePath: "other.mp4" }, "other.mp4"],
    ["unknown folder, no relativePath: the name", { id: "v", name: "n.mov", folderId: "gone" }, "n.mov"],
    ["no names at all: the id", { id: "v9" }, "v9"],
  ])("%s", (_, raw, expected) => {
    expect(videoRelativePath(toVideo(raw), tree)).toBe(expected);
  });
});

describe("safeSegment", () => {
  it.each([
    "clip.mp4",
    "Résumé — final (v2).mov",
    "日本語のファイル.mp4",
    "...",
    ".hidden",
    " spaced name ",
    "a".repeat(255),
  ])("leaves the ordinary name %j unchanged", (name) => {
    expect(safeSegment(name)).toBe(name);
  });

  it.each([
    ["../../.bashrc", ".._.._.bashrc"],
    ["/etc/x", "_etc_x"],
    ["a\\b", "a_b"],
    ["nul\u0000byte\n.mp4", "nul_byte_.mp4"],
    ["\u007f", "_"],
    ["", "_"],
    [".", "_"],
    ["..", "__"],
  ])("makes %j safe as %j", (name, expected) => {
    expect(safeSegment(name)).toBe(expected);
  });

  it("cuts a long name on a character boundary and keeps its extension", () => {
    const name = `${"é".repeat(200)}.mp4`; // 404 bytes
    const safe = safeSegment(name);
    expect(bytes(safe)).toBeLessThanOrEqual(255);
    expect(safe.endsWith(".mp4")).toBe(true);
    expect(safe).toBe(`${"é".repeat(125)}.mp4`);
    // a four-byte character is never split
    const emoji = safeSegment(`${"😀".repeat(70)}.mov`);
    expect(bytes(emoji)).toBeLessThanOrEqual(255);
    expect(emoji).toBe(`${"😀".repeat(62)}.mov`);
  });

  it("does not keep an 'extension' that is most of the name", () => {
    const safe = safeSegment(`a.${"x".repeat(300)}`);
    expect(bytes(safe)).toBe(255);
    expect(safe.startsWith("a.xxx")).toBe(true);
  });
});

describe("destinationPath", () => {
  it("joins root, project and relative path unchanged for ordinary names", () => {
    expect(destinationPath("/home/u/Downloads/", "My Project", "Shoots/Day 1/a.mp4")).toBe(
      "/home/u/Downloads/My Project/Shoots/Day 1/a.mp4",
    );
    expect(destinationPath("/", "P", "a.mp4")).toBe("/P/a.mp4");
  });

  it.each([
    ["..", "../../.bashrc"],
    ["../..", "/etc/passwd"],
    ["P", "a/../../../b"],
    ["P", "./././x"],
    ["", ""],
    ["P\u0000", "x\u0001/.."],
  ])("keeps project %j with path %j inside the root", (project, rel) => {
    const path = destinationPath("/srv/dl", project, rel);
    expect(path).not.toBeNull();
    expect(path!.startsWith("/srv/dl/")).toBe(true);
    expect(isInsideRoot("/srv/dl", path!)).toBe(true);
    expect(path!.split("/").filter((s) => s === ".." || s === ".")).toEqual([]);
  });

  it("refuses a root that is not absolute", () => {
    expect(destinationPath("relative/dl", "P", "a.mp4")).toBeNull();
  });

  it("drops empty segments", () => {
    expect(safeRelativePath("//a//b/")).toBe("a/b");
    expect(safeRelativePath("///")).toBe("_");
  });
});

describe("isInsideRoot", () => {
  it.each([
    ["/dl", "/dl/P/a.mp4", true],
    ["/dl/", "/dl/a", true],
    ["/dl", "/dl", false],
    ["/dl", "/dlx/a", false],
    ["/dl", "/dl/../etc/a", false],
    ["/dl", "/dl/./a", false],
    ["/dl", "dl/a", false],
  ])("root %s, path %s → %s", (root, path, inside) => {
    expect(isInsideRoot(root, path)).toBe(inside);
  });
});

describe("numberedName", () => {
  it.each([
    ["clip.mp4", 1, "clip (1).mp4"],
    ["clip.mp4", 12, "clip (12).mp4"],
    ["notes", 1, "notes (1)"],
    ["archive.tar.gz", 1, "archive.tar (1).gz"],
    ["ends.", 2, "ends. (2)"],
  ])("%s, %d → %s", (name, n, expected) => {
    expect(numberedName(name, n)).toBe(expected);
  });

  it("stays within one segment for a name at the length limit", () => {
    const name = `${"a".repeat(251)}.mp4`;
    const numbered = numberedName(name, 3);
    expect(bytes(numbered)).toBe(255);
    expect(numbered.endsWith(" (3).mp4")).toBe(true);
    expect(numberedName(name, 4)).not.toBe(numbered);
  });
});
