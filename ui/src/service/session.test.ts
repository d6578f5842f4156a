import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeFetch, json } from "../test/fakeFetch";
import { installFakeShell, keyringHandlers, removeFakeShell, type FakeShell } from "../test/fakeShell";
import { setApiUrl } from "./config";
import {
  cancelDeviceSignIn,
  DEVICE_GRANT,
  fetchProfile,
  profileFromAnswer,
  restoreSession,
  signInWithToken,
  signOut,
  startDeviceSignIn,
} from "./session";
import { initialSessionState, useSessionStore } from "./sessionStore";

const API = "https://api.example.test";
let keyring: ReturnType<typeof keyringHandlers>;
let shell: FakeShell;

beforeEach(() => {
  localStorage.clear();
  keyring = keyringHandlers();
  shell = installFakeShell({ ...keyring.handlers, "shell.open": () => null });
  setApiUrl(API);
  useSessionStore.setState({ ...initialSessionState, ready: true });
});
afterEach(() => {
  cancelDeviceSignIn();
  removeFakeShell();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const state = () => useSessionStore.getState();
const flush = () => new Promise((r) => setTimeout(r, 0));

describe("signInWithToken", () => {
  it.each([
    { name: "2xx", answer: () => json(200, { id: "u" }), message: "", signedIn: true },
    {
      name: "401",
      answer: () => json(401, { error: "nope" }),
      message: "Invalid token — check and try again",
      signedIn: false,
    },
    { name: "500", answer: () => json(500, {}), message: "Server error (500) — try again", signedIn: false },
    {
      name: "no answer",
      answer: () => {
        throw new TypeError("Failed to fetch");
      },
      message: "Cannot reach server — check API URL",
      signedIn: false,
    },
  ])("$name", async ({ answer, message, signedIn }) => {
    const { requests } = installFakeFetch({ "GET /api/user/profile": answer });
    await signInWithToken("  tok-123 \n");
    expect(requests[0]?.headers.Authorization).toBe("Bearer tok-123");
    expect(state().tokenMessage).toBe(message);
    expect(state().sessionToken).toBe(signedIn ? "tok-123" : "");
    await flush();
    expect(keyring.stored()).toBe(signedIn ? "tok-123" : null);
    expect(localStorage.getItem("vantri_session_token")).toBeNull();
  });

  it("an empty field shows 'Enter a token' and sends nothing", async () => {
    const { requests } = installFakeFetch({});
    await signInWithToken("   ");
    expect(state().tokenMessage).toBe("Enter a token");
    expect(requests).toHaveLength(0);
  });
});

describe("restoring the session", () => {
  it.each([
    { name: "keyring token", keyring: "k1", legacy: null, token: "k1", after: "k1", legacyLeft: null },
    { name: "nothing stored", keyring: null, legacy: null, token: "", after: null, legacyLeft: null },
    {
      name: "old local-storage token is moved into the keyring",
      keyring: null,
      legacy: "old",
      token: "old",
      after: "old",
      legacyLeft: null,
    },
    { name: "keyring wins over a leftover", keyring: "k1", legacy: "old", token: "k1", after: "k1", legacyLeft: null },
  ])("$name", async (c) => {
    keyring = keyringHandlers(c.keyring);
    shell.handlers = { ...keyring.handlers };
    if (c.legacy) localStorage.setItem("vantri_session_token", c.legacy);
    await restoreSession();
    expect(state().sessionToken).toBe(c.token);
    expect(state().ready).toBe(true);
    expect(keyring.stored()).toBe(c.after);
    expect(localStorage.getItem("vantri_session_token")).toBe(c.legacyLeft);
  });

  it("keeps the old key when the keyring refuses the move, and still begins the session", async () => {
    shell.handlers = {
      load_session_token: () => null,
      store_session_token: () => {
        throw "Keyring unavailable";
      },
    };
    vi.spyOn(console, "warn").mockImplementation(() => {});
    localStorage.setItem("vantri_session_token", "old");
    await restoreSession();
    expect(state().sessionToken).toBe("old");
    expect(localStorage.getItem("vantri_session_token")).toBe("old");
    expect(JSON.stringify(vi.mocked(console.warn).mock.calls)).not.toContain('old"');
  });
});

describe("browser sign-in", () => {
  function deviceRoutes(codeAnswer: Record<string, unknown>, pollAnswers: (() => Response)[]) {
    let poll = 0;
    return installFakeFetch({
      "POST /api/auth/device/code": () => json(200, codeAnswer),
      "POST /api/auth/device/token": () =>
        (pollAnswers[Math.min(poll++, pollAnswers.length - 1)] ?? (() => json(400, {})))(),
    });
  }

  it("shows the code, opens the browser, polls at the interval and signs in on a token", async () => {
    vi.useFakeTimers();
    const { requests } = deviceRoutes({ user_code: "ABCD-EFGH", device_code: "dev1", expires_in: 900, interval: 3 }, [
      () => json(400, { error: "authorization_pending" }),
      () => json(400, { error: "slow_down" }),
      () => json(200, { access_token: "tok-dev" }),
    ]);
    await startDeviceSignIn();
    expect(state().authState).toBe("waiting");
    expect(state().device).toEqual({
      userCode: "ABCD-EFGH",
      verificationUrl: "https://example.test/activate?user_code=ABCD-EFGH&client_id=vantri-downloader",
      secondsRemaining: 900,
    });
    expect(requests[0]?.body).toEqual({ client_id: "vantri-downloader" });
    expect(requests[0]?.headers.Authorization).toBeUndefined();
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.calls.find((c) => c.cmd === "shell.open")?.args).toEqual({ url: state().device?.verificationUrl });

    await vi.advanceTimersByTimeAsync(3000);
    await vi.advanceTimersByTimeAsync(3000); // slow_down does not lengthen the interval
    expect(state().authState).toBe("waiting");
    await vi.advanceTimersByTimeAsync(3000);
    const polls = requests.filter((r) => r.path === "/api/auth/device/token");
    expect(polls).toHaveLength(3);
    expect(polls[0]?.body).toEqual({ client_id: "vantri-downloader", grant_type: DEVICE_GRANT, device_code: "dev1" });
    expect(polls[0]?.headers).toMatchObject({ Accept: "application/json", "Content-Type": "application/json" });
    expect(polls[0]?.headers.Authorization).toBeUndefined();
    expect(state().sessionToken).toBe("tok-dev");
    expect(state().authState).toBe("success");
    await vi.advanceTimersByTimeAsync(30_000);
    expect(requests.filter((r) => r.path === "/api/auth/device/token")).toHaveLength(3); // timers stopped
  });

  it("defaults to a 10:00 countdown and 5-second polls, and expires at zero", async () => {
    vi.useFakeTimers();
    const { requests } = deviceRoutes({ user_code: "X", device_code: "d" }, [
      () => json(400, { error: "authorization_pending" }),
    ]);
    await startDeviceSignIn();
    expect(state().device?.secondsRemaining).toBe(600);
    await vi.advanceTimersByTimeAsync(4999);
    expect(requests.filter((r) => r.path.endsWith("/token"))).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(requests.filter((r) => r.path.endsWith("/token"))).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(595_000);
    expect(state().authState).toBe("expired");
    expect(state().device?.secondsRemaining).toBe(0);
    const count = requests.length;
    await vi.advanceTimersByTimeAsync(20_000);
    expect(requests.length).toBe(count);
  });

  it.each([
    { name: "numeric text", answer: { expires_in: "120", interval: "2" }, seconds: 120, pollAfter: 2000 },
    {
      name: "numeric text with blanks",
      answer: { expires_in: " 300 ", interval: " 3 " },
      seconds: 300,
      pollAfter: 3000,
    },
    { name: "text that is no number", answer: { expires_in: "soon", interval: "" }, seconds: 600, pollAfter: 5000 },
    { name: "zero and negative", answer: { expires_in: 0, interval: "-1" }, seconds: 600, pollAfter: 5000 },
  ])("reads expires_in and interval given as $name", async ({ answer, seconds, pollAfter }) => {
    vi.useFakeTimers();
    const { requests } = deviceRoutes({ user_code: "X", device_code: "d", ...answer }, [
      () => json(400, { error: "authorization_pending" }),
    ]);
    await startDeviceSignIn();
    expect(state().device?.secondsRemaining).toBe(seconds);
    const polls = () => requests.filter((r) => r.path.endsWith("/token")).length;
    await vi.advanceTimersByTimeAsync(pollAfter - 1);
    expect(polls()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(polls()).toBe(1);
    await vi.advanceTimersByTimeAsync(seconds * 1000 - pollAfter);
    expect(state().authState).toBe("expired");
  });

  it.each([
    ["expired_token", "expired"],
    ["access_denied", "error"],
  ])("a poll answered %s ends in %s", async (error, end) => {
    vi.useFakeTimers();
    deviceRoutes({ user_code: "X", device_code: "d", interval: 1 }, [() => json(400, { error })]);
    await startDeviceSignIn();
    await vi.advanceTimersByTimeAsync(1000);
    expect(state().authState).toBe(end);
  });

  it("keeps polling after unknown errors, unreadable bodies and failed requests", async () => {
    vi.useFakeTimers();
    vi.spyOn(console, "warn").mockImplementation(() => {});
    let n = 0;
    installFakeFetch({
      "POST /api/auth/device/code": () => json(200, { user_code: "X", device_code: "d", interval: 1 }),
      "POST /api/auth/device/token": () => {
        n++;
        if (n === 1) return json(400, { error: "weird" });
        if (n === 2) return new Response("<html>", { status: 502 });
        if (n === 3) throw new TypeError("Failed to fetch");
        return json(200, { access_token: "t" });
      },
    });
    await startDeviceSignIn();
    await vi.advanceTimersByTimeAsync(4000);
    expect(state().sessionToken).toBe("t");
  });

  it("a failed code request shows the error state", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    installFakeFetch({ "POST /api/auth/device/code": () => json(404, {}) });
    await startDeviceSignIn();
    expect(state().authState).toBe("error");
  });

  it("after cancel and a new attempt only the new attempt's timers run", async () => {
    vi.useFakeTimers();
    let code = 0;
    const { requests } = installFakeFetch({
      "POST /api/auth/device/code": () =>
        json(200, { user_code: `C${++code}`, device_code: `d${code}`, expires_in: code === 1 ? 10 : 600, interval: 2 }),
      "POST /api/auth/device/token": () => json(400, { error: "authorization_pending" }),
    });
    await startDeviceSignIn();
    cancelDeviceSignIn();
    expect(state().authState).toBe("idle");
    await startDeviceSignIn();
    await vi.advanceTimersByTimeAsync(12_000); // past the first attempt's 10 s
    expect(state().authState).toBe("waiting");
    expect(state().device?.userCode).toBe("C2");
    const polled = requests
      .filter((r) => r.path.endsWith("/token"))
      .map((r) => (r.body as { device_code: string }).device_code);
    expect(new Set(polled)).toEqual(new Set(["d2"]));
  });

  it("sign-out after a browser sign-in returns to the idle screen without the old code", async () => {
    vi.useFakeTimers();
    deviceRoutes({ user_code: "X", device_code: "d", interval: 1 }, [() => json(200, { access_token: "t" })]);
    await startDeviceSignIn();
    await vi.advanceTimersByTimeAsync(1000);
    expect(state().sessionToken).toBe("t");
    signOut();
    expect(state()).toMatchObject({ sessionToken: "", authState: "idle", device: null, profile: null });
  });
});

describe("profile", () => {
  it.each([
    [
      { data: { id: 5, displayName: "D", name: "N", email: "e@x", avatar: "a.png" } },
      { id: "5", name: "D", email: "e@x", photoUrl: "a.png" },
    ],
    [
      { id: "u", name: "N", image: "i.png" },
      { id: "u", name: "N", email: "", photoUrl: "i.png" },
    ],
    [
      { id: "u", email: "e@x" },
      { id: "u", name: "User", email: "e@x", photoUrl: null },
    ],
    [
      { id: "u", avatarUrl: "z.png" },
      { id: "u", name: "User", email: "", photoUrl: "z.png" },
    ],
    [{ data: { name: "no id" } }, null],
  ])("%j → %j", (answer, profile) => {
    expect(profileFromAnswer(answer)).toEqual(profile);
  });

  it.each([
    ["a failed answer", () => json(500, {})],
    ["an answer without id", () => json(200, { data: {} })],
    ["a body that is not JSON", () => new Response("oops", { status: 200 })],
  ])("%s gives the placeholder", async (_name, answer) => {
    useSessionStore.setState({ sessionToken: "t" });
    installFakeFetch({ "GET /api/user/profile": answer });
    await fetchProfile();
    expect(state().profile).toEqual({ id: "session", name: "User", email: "", photoUrl: null });
  });
});

describe("signOut", () => {
  it("empties the session, the keyring and the old key, and tells the other domains", async () => {
    const { onSignOut } = await import("./session");
    const reset = vi.fn();
    const stop = onSignOut(reset);
    keyring = keyringHandlers("k");
    shell.handlers = { ...keyring.handlers };
    localStorage.setItem("vantri_session_token", "old");
    useSessionStore.setState({ sessionToken: "k", profile: { id: "1", name: "n", email: "", photoUrl: null } });
    signOut();
    stop();
    await flush();
    expect(state().sessionToken).toBe("");
    expect(state().profile).toBeNull();
    expect(keyring.stored()).toBeNull();
    expect(localStorage.getItem("vantri_session_token")).toBeNull();
    expect(reset).toHaveBeenCalledOnce();
  });
});
