import { describe, expect, it } from "vitest";
import type { Folder, Project } from "../service/records";
import { footerSummary } from "./footerSummary";

const project: Project = { id: "p", name: "P", workspaceId: "w", archived: false, videoCount: 7 };
const tree: Folder[] = [
  {
    id: "a",
    name: "A",
    videoCount: 1,
    totalSize: 1024,
    children: [{ id: "a1", name: "A1", videoCount: 2, totalSize: 512, children: [] }],
  },
  { id: "b", name: "B", videoCount: 0, totalSize: 0, children: [] },
];
const videos = {
  listedCount: 3,
  listedBytes: 3072,
  loadedBytes: 4096,
  selectedCount: 0,
  selectedBytes: 0,
  stats: null,
};

describe("footer summary", () => {
  it.each([
    {
      name: "selected folders, downloadable count known",
      sel: ["a"],
      dl: 1,
      active: null,
      v: null,
      text: "1 downloadable file · 1 KB",
    },
    {
      name: "selected folders without a downloadable count",
      sel: ["a"],
      dl: 0,
      active: null,
      v: null,
      text: "3 files · 1 KB",
    },
    { name: "one empty folder", sel: ["b"], dl: 0, active: null, v: null, text: "0 files · 0 B" },
    {
      name: "videos selected",
      sel: [],
      dl: 0,
      active: null,
      v: { ...videos, selectedCount: 2, selectedBytes: 2048 },
      text: "2 selected · 2 KB",
    },
    { name: "a folder active", sel: [], dl: 0, active: "a", v: { ...videos, listedCount: 1 }, text: "1 item · 4 KB" },
    {
      name: "root with statistics",
      sel: [],
      dl: 0,
      active: null,
      v: { ...videos, stats: { count: 40, totalSize: 1048576 } },
      text: "40 items · 1 MB",
    },
    { name: "root without statistics", sel: [], dl: 0, active: null, v: videos, text: "3 items · 3 KB" },
    { name: "root before any video area", sel: [], dl: 0, active: null, v: null, text: "7 items · 0 B" },
  ])("$name", ({ sel, dl, active, v, text }) => {
    expect(
      footerSummary({
        project,
        folders: tree,
        selectedIds: new Set(sel),
        activeFolderId: active,
        downloadableCount: dl,
        videos: v,
      }),
    ).toBe(text);
  });
});
