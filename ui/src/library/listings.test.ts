// Long listings read in slices: the same records as reading them at once, in the same order, and
// a listing the user has navigated away from is dropped (and stops being read).
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Slices } from "../engine/slices";
import { setApiUrl } from "../service/config";
import { mapInSteps, type Steps } from "../service/listingParse";
import { toFolder, toProject } from "../service/records";
import { initialSessionState, useSessionStore } from "../service/sessionStore";
import { installFakeFetch, json } from "../test/fakeFetch";
import { getLibrary, initialLibraryState, setLibrary } from "./libraryStore";
import { DECODE_BYTES, loadListing, readText, runInSlices } from "./listings";
import { visibleProjects } from "./projectOrder";
import { loadProjects, openProject, projectsFromAnswer } from "./projects";

/** A pace that is due after every `every` steps and counts its rests. */
function fakePace(every: number, onRest: () => void = () => {}): Slices & { rests: number } {
  let steps = 0;
  const pace = {
    rests: 0,
    due: () => ++steps % every === 0,
    rest: async () => {
      pace.rests++;
      onRest();
      await Promise.resolve();
    },
    busyMs: () => 0,
  };
  return pace;
}

/** A body that arrives when the test says so. */
function heldBody() {
  let controller!: ReadableStreamDefaultController<Uint8Array>;
  let cancelled = false;
  const stream = new ReadableStream<Uint8Array>({
    start: (c) => {
      controller = c;
    },
    cancel: () => {
      cancelled = true;
    },
  });
  const encoder = new TextEncoder();
  return {
    response: new Response(stream, { status: 200 }),
    /** Sends more of the body, unless the reader has cancelled it. */
    send: (text: string) => {
      if (!cancelled) controller.enqueue(encoder.encode(text));
    },
    end: () => {
      if (!cancelled) controller.close();
    },
    cancelled: () => cancelled,
  };
}

const flush = async () => {
  for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 0));
};

const rawProjects = (n: number) =>
  Array.from({ length: n }, (_, i) => ({
    id: `p${i}`,
    name: `Shoot ${(i * 7919) % n}`,
    workspaceId: "w1",
    archived: i % 5 === 0,
    updatedAt: new Date(Date.UTC(2026, 0, 1) + ((i * 104729) % n) * 60_000).toISOString(),
    _count: { videos: String(i % 9) },
  }));

const rawFolders = (n: number) =>
  Array.from({ length: n }, (_, i) => ({
    id: `f${i}`,
    name: `Reel ${i}`,
    videoCount: i % 4,
    totalSize: `${i * 1000}`,
    children: [{ id: `f${i}.1`, name: "Inner", children: [] }],
  }));

beforeEach(() => {
  setApiUrl("https://api.example.test");
  useSessionStore.setState({ ...initialSessionState, ready: true, sessionToken: "tok" });
  setLibrary({ ...initialLibraryState }, true);
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.unstubAllGlobals());

describe("reading a listing in slices", () => {
  it("gives the records of the one-shot reading, in the listing's order, over many slices", async () => {
    const answer = { data: { projects: rawProjects(3000) } };
    installFakeFetch({ "GET /api/projects": () => json(200, answer) });
    const pace = fakePace(3);
    const list = await loadListing(
      "/api/projects",
      { workspaceId: "w1" },
      function* (a) {
        return yield* mapInSteps((a.data as { projects: unknown[] }).projects, toProject);
      },
      () => true,
      pace,
    );
    expect(list).toEqual(projectsFromAnswer(answer));
    expect(list?.map((p) => p.id)).toEqual(answer.data.projects.map((p) => p.id));
    expect(pace.rests).toBeGreaterThan(20);
  });

  it("stops between slices once the listing is no longer wanted, and runs no further step", async () => {
    let wanted = true;
    let stepsRun = 0;
    let closed = false;
    function* steps(): Steps<string> {
      try {
        for (let i = 0; i < 100; i++) {
          stepsRun++;
          yield;
        }
        return "finished";
      } finally {
        closed = true;
      }
    }
    const pace = fakePace(10, () => {
      if (pace.rests === 3) wanted = false;
    });
    expect(await runInSlices(steps(), () => wanted, pace)).toBeNull();
    expect(stepsRun).toBe(30);
    expect(closed).toBe(true);
  });

  it("decodes text whose characters are split between the body's chunks and decoding pieces", async () => {
    const text = `${"a".repeat(DECODE_BYTES - 1)}é — 😀 ${"ü".repeat(DECODE_BYTES)}[end]`;
    const bytes = new TextEncoder().encode(text);
    // Chunks cut inside characters, and one longer than a decoding piece.
    const cuts = [3, DECODE_BYTES + 1, DECODE_BYTES + 5, bytes.length - 2, bytes.length];
    let from = 0;
    const stream = new ReadableStream<Uint8Array>({
      pull(c) {
        const to = cuts.shift();
        if (to === undefined) c.close();
        else c.enqueue(bytes.slice(from, (from = to)));
      },
    });
    const pace = fakePace(1);
    expect(await readText(new Response(stream), () => true, pace)).toBe(text);
    expect(pace.rests).toBeGreaterThan(3);
  });
});

describe("the library's listings", () => {
  it("the projects arrive as the one-shot reading gives them, with their first order made ahead", async () => {
    const answer = { data: { projects: rawProjects(2500) } };
    installFakeFetch({ "GET /api/projects": () => json(200, answer) });
    setLibrary({ sortOrder: "name" });
    await loadProjects("w1");
    const { projects, projectsLoading } = getLibrary();
    expect(projectsLoading).toBe(false);
    expect(projects).toEqual(projectsFromAnswer(answer));
    // The order shown is that of sorting the listing as it stands.
    const byName = [...projects].sort((a, b) => new Intl.Collator().compare(a.name, b.name));
    expect(visibleProjects(projects, "", "all", "name").map((p) => p.id)).toEqual(byName.map((p) => p.id));
  });

  it("a project's folder listing that is still arriving when another project opens is dropped", async () => {
    const slow = heldBody();
    installFakeFetch({
      "GET /api/projects/p1/folders": () => slow.response,
      "GET /api/projects/p2/folders": () => json(200, { data: rawFolders(3) }),
      "GET /api/videos/infinite": () => json(200, { data: [] }),
      "GET /api/videos/stats": () => json(200, { data: { count: 0, totalSize: 0 } }),
    });
    openProject({ id: "p1", name: "One", workspaceId: "w1", archived: false, videoCount: 0 });
    await flush();
    slow.send('{"data":[');
    await flush();
    openProject({ id: "p2", name: "Two", workspaceId: "w1", archived: false, videoCount: 0 });
    await flush();
    slow.send(JSON.stringify(rawFolders(500)).slice(1));
    await flush();
    expect(getLibrary().folders).toEqual(rawFolders(3).map(toFolder));
    expect(getLibrary().foldersLoading).toBe(false);
    expect(slow.cancelled()).toBe(true);
  });

  it.each([
    { name: "another workspace's listing", away: () => void loadProjects("w2") },
    { name: "a sign-out", away: () => useSessionStore.setState({ sessionToken: "" }) },
  ])("a projects listing still arriving is dropped after $name", async ({ away }) => {
    const slow = heldBody();
    installFakeFetch({
      "GET /api/projects": (req) =>
        req.url.includes("w1") ? slow.response : json(200, { data: { projects: rawProjects(2) } }),
    });
    const first = loadProjects("w1");
    await flush();
    slow.send('{"data":{"projects":');
    away();
    await flush();
    slow.send(`${JSON.stringify(rawProjects(400))}}}`);
    slow.end();
    await first;
    const ids = getLibrary().projects.map((p) => p.id);
    expect(ids).not.toContain("p399");
    expect(getLibrary().projectsLoading).toBe(false);
    expect(slow.cancelled()).toBe(true);
  });
});
