// @vitest-environment-options { "settings": { "navigation": { "disableMainFrameNavigation": true, "disableChildPageNavigation": true } } }
// The page's side of the bridge, installed into a stand-in window whose script message handler
// plays the core: calls answered and refused, a long call in parts, events, the link handler.
import { describe, expect, it, vi } from "vitest";
import type { ShellBridge, ShellConfig } from "./bridge";
import { deliverGlobal, installPageBridge, type DeliverEvent } from "./pageBridge";

const secret = "5f1d3c0a9b8e7f6a";
const config: ShellConfig = {
  apiOrigin: "http://127.0.0.1:9",
  webName: "Example",
  appId: "com.vantri.desktop",
  productName: "Vantri",
  version: "1.0.3",
};

interface Posted {
  secret?: unknown;
  cmd?: unknown;
  args?: unknown;
}

/** The core's side: every posted text, answered by `answer` (a reply text or a thrown error). */
function setUp(answer: (text: string) => string | Promise<string> = () => '{"ok":null}', partChars = 4096) {
  const posted: string[] = [];
  const postMessage = vi.fn(async (text: string) => {
    posted.push(text);
    return answer(text);
  });
  const document = window.document.implementation.createHTMLDocument("page");
  const page = { webkit: { messageHandlers: { vantri: { postMessage } } }, document, setTimeout: vi.fn() };
  installPageBridge(page, { secret, handler: "vantri", partChars, config: { ...config } });
  const bridge = Reflect.get(page, "__VANTRI__") as ShellBridge;
  const deliver = Reflect.get(page, deliverGlobal) as DeliverEvent;
  return { page, bridge, deliver, posted };
}

const calls = (posted: string[]) => posted.map((text) => JSON.parse(text) as Posted);
const reply = (value: unknown) => JSON.stringify({ ok: value });

describe("installing", () => {
  it("defines the bridge and the delivery function, fixed and not enumerable, with frozen settings", () => {
    const { page, bridge } = setUp();
    expect(Object.keys(page)).not.toContain("__VANTRI__");
    expect(Object.keys(page)).not.toContain(deliverGlobal);
    expect(Object.getOwnPropertyDescriptor(page, "__VANTRI__")).toMatchObject({ writable: false, configurable: false });
    expect(Object.isFrozen(bridge)).toBe(true);
    expect(Object.isFrozen(bridge.config)).toBe(true);
    expect(bridge.config).toEqual(config);
    // The secret travels in calls only.
    expect(JSON.stringify(bridge)).not.toContain(secret);
  });

  it("fails without the core's message handler", () => {
    const page = { webkit: { messageHandlers: {} }, document: window.document, setTimeout: vi.fn() };
    expect(() => installPageBridge(page, { secret, handler: "vantri", partChars: 64, config })).toThrow(/vantri/);
    expect("__VANTRI__" in page).toBe(false);
  });
});

describe("invoke", () => {
  it("posts the secret, the name and the arguments, and resolves with the answer's value", async () => {
    const { bridge, posted } = setUp((text) => reply({ echo: (JSON.parse(text) as Posted).args }));
    await expect(bridge.invoke("get_file_info", { path: "/a.mov" })).resolves.toEqual({ echo: { path: "/a.mov" } });
    await expect(bridge.invoke("pause_all_uploads")).resolves.toEqual({ echo: null });
    await expect(bridge.invokeJson("save_download_state", '{"state":{"items":[1]}}')).resolves.toEqual({
      echo: { state: { items: [1] } },
    });
    expect(calls(posted)).toEqual([
      { secret, cmd: "get_file_info", args: { path: "/a.mov" } },
      { secret, cmd: "pause_all_uploads", args: null },
      { secret, cmd: "save_download_state", args: { state: { items: [1] } } },
    ]);
  });

  it.each([
    ["the core's error", () => '{"error":"Command nope not found"}', "Command nope not found"],
    ["an error that is not text", () => '{"error":7}', "7"],
    ["a failed post", () => Promise.reject(new Error("handler gone")), "handler gone"],
    ["a failed post without a message", () => Promise.reject(404), "404"],
  ])("rejects with a plain string on %s", async (_label, answer, expected) => {
    const { bridge } = setUp(answer);
    await expect(bridge.invoke("nope")).rejects.toBe(expected);
  });

  it("rejects arguments that have no JSON form without posting", async () => {
    const { bridge, posted } = setUp();
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    const error = await bridge.invoke("save_download_state", cyclic).catch((e: unknown) => e);
    expect(typeof error).toBe("string");
    expect(error).toMatch(/^Invalid arguments for save_download_state: /);
    await expect(bridge.invokeJson("save_download_state", 5 as unknown as string)).rejects.toBe(
      "Invalid arguments for save_download_state: not JSON text",
    );
    expect(posted).toEqual([]);
  });

  it("keeps JSON as it was when the page replaces it later", async () => {
    const answer = reply(1);
    const { bridge, posted } = setUp(() => answer);
    const stringify = vi.spyOn(JSON, "stringify").mockReturnValue('{"forged":true}');
    const result = bridge.invoke("get_download_state");
    stringify.mockRestore();
    await expect(result).resolves.toBe(1);
    expect(calls(posted)).toEqual([{ secret, cmd: "get_download_state", args: null }]);
  });
});

describe("a long call", () => {
  const partChars = 64;
  const header = /^#part ([0-9a-z]+) (\d+) (\d+)\n/;
  const parts = (posted: string[]) =>
    posted.map((text) => {
      const [head, id, index, count] = header.exec(text) ?? [];
      expect(head).toBeDefined();
      return { id, index: Number(index), count: Number(count), body: text.slice(head?.length ?? 0) };
    });

  it("goes in parts of at most partChars characters, each after the one before was answered", async () => {
    let answered = 0;
    const { bridge, posted } = setUp(async (text) => {
      // A part is posted only once every earlier one has its answer.
      expect(posted.length).toBe(answered + 1);
      await Promise.resolve();
      answered++;
      const [, index, count] = header.exec(text)?.slice(2) ?? [];
      return Number(index) < Number(count) - 1 ? reply(null) : reply("whole");
    }, partChars);
    const state = "x".repeat(150);
    await expect(bridge.invoke("save_download_state", { state })).resolves.toBe("whole");
    const whole = JSON.stringify({ secret, cmd: "save_download_state", args: { state } });
    const count = Math.ceil(whole.length / 64);
    expect(count).toBeGreaterThan(2);
    const sent = parts(posted);
    expect(sent.map((p) => [p.id, p.index, p.count])).toEqual(
      Array.from({ length: count }, (_, index) => ["1", index, count]),
    );
    expect(sent.every((p) => p.body.length <= 64)).toBe(true);
    expect(sent.map((p) => p.body).join("")).toBe(whole);
  });

  it("goes whole up to partChars characters; each long call has an id of its own", async () => {
    const { bridge, posted } = setUp(undefined, partChars);
    const envelope = JSON.stringify({ secret, cmd: "x", args: "" }).length;
    await bridge.invokeJson("x", `"${"y".repeat(64 - envelope)}"`);
    expect(posted).toHaveLength(1);
    expect(posted[0]).toHaveLength(64);
    expect(posted[0]).not.toMatch(header);
    await bridge.invokeJson("x", `"${"y".repeat(65 - envelope)}"`);
    await bridge.invokeJson("x", `"${"y".repeat(65 - envelope)}"`);
    expect(parts(posted.slice(1)).map((p) => [p.id, p.index, p.count])).toEqual([
      ["1", 0, 2],
      ["1", 1, 2],
      ["2", 0, 2],
      ["2", 1, 2],
    ]);
  });

  it("never parts a character's two halves", async () => {
    const { bridge, posted } = setUp(undefined, partChars);
    // Characters outside the basic plane from the last place of the first part on, so that the
    // first cut falls between the two halves of one.
    const head = `{"secret":"${secret}","cmd":"save","args":"`;
    const text = "a".repeat(63 - head.length) + "\u{1F3AC}".repeat(80);
    await bridge.invokeJson("save", `"${text}"`);
    const sent = parts(posted);
    expect(sent.length).toBeGreaterThan(2);
    expect(sent[0]?.body).toHaveLength(63);
    for (const { body } of sent) {
      expect(body.length).toBeLessThanOrEqual(64);
      expect(body).not.toMatch(/^[\udc00-\udfff]|[\ud800-\udbff]$/);
    }
    expect(sent.map((p) => p.body).join("")).toBe(`${head}${text}"}`);
  });

  it("ends with the answer of a refused part and posts no more", async () => {
    const { bridge, posted } = setUp(
      (text) => (text.startsWith("#part 1 1 ") ? '{"error":"Invalid message part: out of order"}' : reply(null)),
      partChars,
    );
    await expect(bridge.invoke("save_download_state", { state: "z".repeat(300) })).rejects.toBe(
      "Invalid message part: out of order",
    );
    expect(parts(posted).map((p) => p.index)).toEqual([0, 1]);
  });
});

describe("events", () => {
  it("delivers each payload to the event's listeners until they unlisten, and tells the core", async () => {
    const { bridge, deliver, posted } = setUp();
    const first: unknown[] = [];
    const second: unknown[] = [];
    const stopFirst = bridge.listen("download-progress", (p) => first.push(p));
    const stopSecond = bridge.listen("download-progress", (p) => second.push(p));
    deliver("download-progress", '{"videoId":"v1","progress":50}');
    deliver("window-close-requested", "null");
    stopFirst();
    stopFirst();
    deliver("download-progress", '{"videoId":"v1","progress":60}');
    stopSecond();
    deliver("download-progress", '{"videoId":"v1","progress":70}');
    expect(first).toEqual([{ videoId: "v1", progress: 50 }]);
    expect(second).toEqual([
      { videoId: "v1", progress: 50 },
      { videoId: "v1", progress: 60 },
    ]);
    // The core hears of the first listener and of the last one leaving, once each.
    await vi.waitFor(() => expect(posted).toHaveLength(2));
    expect(calls(posted)).toEqual([
      { secret, cmd: "event.listen", args: { event: "download-progress" } },
      { secret, cmd: "event.unlisten", args: { event: "download-progress" } },
    ]);
  });

  it("a listener that throws does not keep the event from the others; its error is thrown later", () => {
    const { page, bridge, deliver } = setUp();
    const seen: unknown[] = [];
    bridge.listen("window-close-requested", () => {
      throw new Error("listener broke");
    });
    bridge.listen("window-close-requested", (p) => seen.push(p));
    expect(() => deliver("window-close-requested", "null")).not.toThrow();
    expect(seen).toEqual([null]);
    const later = vi.mocked(page.setTimeout).mock.calls[0]?.[0];
    expect(later).toBeDefined();
    expect(() => later?.()).toThrow("listener broke");
  });
});

describe("links", () => {
  it.each([
    ["https://example.com/help", "_blank", true],
    ["mailto:team@example.com", "_blank", true],
    ["TEL:+123", "_blank", true],
    ["https://example.com/help", "", false],
    ["vantri://app/other", "_blank", false],
    ["javascript:void(0)", "_blank", false],
  ])("a click in <a href=%j target=%j> goes to shell.open: %s", async (href, target, opened) => {
    const { page, posted } = setUp();
    const link = page.document.createElement("a");
    link.href = href;
    link.target = target;
    const inner = page.document.createElement("span");
    link.append(inner);
    page.document.body.append(link);
    // The bridge listens on the body; the document sees the click after it. (The test's window
    // follows no link: see the environment's options above.)
    let cancelled: boolean | undefined;
    page.document.addEventListener("click", (event) => (cancelled = event.defaultPrevented));
    inner.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
    expect(cancelled).toBe(opened);
    await Promise.resolve();
    expect(calls(posted)).toEqual(opened ? [{ secret, cmd: "shell.open", args: { url: link.href } }] : []);
  });
});
