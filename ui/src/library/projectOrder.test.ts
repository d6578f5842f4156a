import { describe, expect, it } from "vitest";
import type { Project } from "../service/records";
import { visibleProjects } from "./projectOrder";

const p = (id: string, name: string, updatedAt?: string, archived = false): Project => ({
  id,
  name,
  workspaceId: "w",
  archived,
  videoCount: 0,
  ...(updatedAt ? { updatedAt } : {}),
});

const projects = [
  p("a", "Beta cut", "2024-03-01T00:00:00Z"),
  p("b", "alpha", "2024-05-01T00:00:00Z", true),
  p("c", "Gamma", undefined),
  p("d", "ALPHA two", "2023-01-01T00:00:00Z"),
];

describe("visibleProjects", () => {
  it.each([
    { search: "", filter: "all", sort: "newest", ids: ["b", "a", "d", "c"] },
    { search: "", filter: "all", sort: "oldest", ids: ["c", "d", "a", "b"] },
    { search: "", filter: "all", sort: "name", ids: ["b", "d", "a", "c"] },
    { search: "ALPHA", filter: "all", sort: "newest", ids: ["b", "d"] },
    { search: "alpha", filter: "active", sort: "newest", ids: ["d"] },
    { search: "", filter: "archived", sort: "newest", ids: ["b"] },
    { search: "zzz", filter: "all", sort: "newest", ids: [] },
  ] as const)("search=$search filter=$filter sort=$sort", ({ search, filter, sort, ids }) => {
    expect(visibleProjects(projects, search, filter, sort).map((x) => x.id)).toEqual(ids);
  });

  it("keeps the listing's order for ties under every sort, whichever order was asked for first", () => {
    const ties = [p("x", "Cut"), p("y", "Assembly"), p("z", "Blocking")]; // no times: all tie by date
    expect(visibleProjects(ties, "", "all", "name").map((x) => x.id)).toEqual(["y", "z", "x"]);
    expect(visibleProjects(ties, "", "all", "newest").map((x) => x.id)).toEqual(["x", "y", "z"]);
    expect(visibleProjects(ties, "", "all", "oldest").map((x) => x.id)).toEqual(["x", "y", "z"]);
  });

  it("does not reorder the list it was given", () => {
    const copy = [...projects];
    visibleProjects(projects, "", "all", "name");
    expect(projects).toEqual(copy);
  });
});
