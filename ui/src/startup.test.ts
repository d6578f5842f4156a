import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeFetch, json, type Route } from "./test/fakeFetch";
import { installFakeShell, keyringHandlers, removeFakeShell } from "./test/fakeShell";

const flush = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
};

beforeEach(() => {
  vi.resetModules();
  localStorage.clear();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  removeFakeShell();
  vi.unstubAllGlobals();
});

async function start(routes: Record<string, Route>, token: string | null) {
  const keyring = keyringHandlers(token);
  installFakeShell(keyring.handlers, { apiOrigin: "https://api.example.test" });
  const fetched = installFakeFetch(routes);
  const { startApp } = await import("./startup");
  const { useSessionStore } = await import("./service/sessionStore");
  const { getLibrary } = await import("./library/libraryStore");
  await startApp();
  await flush();
  return { ...fetched, keyring, session: () => useSessionStore.getState(), library: getLibrary };
}

const library = {
  "GET /api/user/profile": () => json(200, { data: { id: "u1", name: "Ann" } }),
  "GET /api/workspaces": () =>
    json(200, {
      data: [
        { id: "w1", name: "One" },
        { id: "w2", name: "Two" },
      ],
    }),
  "GET /api/projects": () => json(200, { data: [{ id: "p", name: "P", workspaceId: "w2" }] }),
};

describe("start-up", () => {
  it("loads preferences first, then the stored session, profile, workspaces and the stored workspace's projects", async () => {
    localStorage.setItem("vantri_workspace_id", "w2");
    localStorage.setItem("vantri_theme", "light");
    const { requests, session, library: lib } = await start(library, "tok");
    expect(localStorage.getItem("vantri_theme")).toBe("light");
    expect(session().sessionToken).toBe("tok");
    expect(session().profile?.name).toBe("Ann");
    expect(requests.map((r) => r.url).sort()).toEqual([
      "https://api.example.test/api/projects?workspaceId=w2",
      "https://api.example.test/api/user/profile",
      "https://api.example.test/api/workspaces",
    ]);
    expect(requests.every((r) => r.headers.Authorization === "Bearer tok")).toBe(true);
    expect(lib().currentWorkspaceId).toBe("w2");
    expect(lib().projects.map((p) => p.id)).toEqual(["p"]);
  });

  it("without a stored session asks the service nothing", async () => {
    const { requests, session } = await start(library, null);
    expect(session()).toMatchObject({ ready: true, sessionToken: "" });
    expect(requests).toHaveLength(0);
  });

  it("a stored token that the workspace listing rejects signs out and forgets the workspace", async () => {
    localStorage.setItem("vantri_workspace_id", "w1");
    const { session, keyring } = await start({ ...library, "GET /api/workspaces": () => json(401, {}) }, "revoked");
    expect(session().sessionToken).toBe("");
    expect(keyring.stored()).toBeNull();
    expect(localStorage.getItem("vantri_workspace_id")).toBeNull();
  });
});
