import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, removeFakeShell } from "../test/fakeShell";
import { invoke, isNativeShell, listen, shellConfig } from "./bridge";

afterEach(removeFakeShell);

describe("invoke", () => {
  it("sends the command name and argument object and resolves with the result", async () => {
    const shell = installFakeShell({ get_file_info: (args) => ({ name: "a.mov", size: 10, echo: args?.path }) });
    await expect(invoke("get_file_info", { path: "/tmp/a.mov" })).resolves.toEqual({
      name: "a.mov",
      size: 10,
      echo: "/tmp/a.mov",
    });
    expect(shell.calls).toEqual([{ cmd: "get_file_info", args: { path: "/tmp/a.mov" } }]);
  });

  it("sends no argument object for commands without arguments", async () => {
    const shell = installFakeShell({ pause_all_uploads: () => 2 });
    await expect(invoke("pause_all_uploads")).resolves.toBe(2);
    expect(shell.bridge.invoke).toHaveBeenCalledWith("pause_all_uploads");
  });

  it.each([
    ["a plain string", "Cannot read file: No such file or directory", "Cannot read file: No such file or directory"],
    ["an Error", new Error("boom"), "boom"],
    ["something else", 42, "42"],
  ])("rejects with a plain string when the shell throws %s", async (_label, thrown, expected) => {
    installFakeShell({
      open_path: () => {
        throw thrown;
      },
    });
    const error = await invoke("open_path", { path: "/x" }).catch((e: unknown) => e);
    expect(error).toBe(expected);
  });

  it("passes a refused platform operation's message through", async () => {
    installFakeShell({
      "shell.open": () => {
        throw "Not allowed: shell.open";
      },
    });
    await expect(invoke("shell.open", { url: "file:///etc/passwd" })).rejects.toBe("Not allowed: shell.open");
  });

  it("rejects with a string outside the shell", async () => {
    removeFakeShell();
    const error = await invoke("get_download_state").catch((e: unknown) => e);
    expect(typeof error).toBe("string");
  });

  it("runs calls concurrently and resolves each with its own answer", async () => {
    const pending: ((v: unknown) => void)[] = [];
    installFakeShell({ pause_download: () => new Promise((resolve) => pending.push(resolve)) });
    const first = invoke("pause_download", { videoId: "a" });
    const second = invoke("pause_download", { videoId: "b" });
    await Promise.resolve();
    pending[1]?.(false);
    pending[0]?.(true);
    await expect(Promise.all([first, second])).resolves.toEqual([true, false]);
  });
});

describe("listen", () => {
  it("delivers payloads until unlistened, and unlisten is idempotent", () => {
    const shell = installFakeShell();
    const seen: number[] = [];
    const unlisten = listen("download-progress", (p) => seen.push(p.downloadedBytes));
    shell.emit("download-progress", { videoId: "v1", progress: 50, downloadedBytes: 5, totalBytes: 10 });
    shell.emit("download-progress", { videoId: "v1", progress: 60, downloadedBytes: 6, totalBytes: 10 });
    unlisten();
    unlisten();
    shell.emit("download-progress", { videoId: "v1", progress: 70, downloadedBytes: 7, totalBytes: 10 });
    expect(seen).toEqual([5, 6]);
    expect(shell.listenerCount("download-progress")).toBe(0);
  });

  it("does nothing outside the shell", () => {
    removeFakeShell();
    const unlisten = listen("window-close-requested", () => {});
    expect(() => unlisten()).not.toThrow();
  });
});

describe("shell detection", () => {
  it("is inside the shell exactly when the bridge object exists, and exposes its settings", () => {
    expect(isNativeShell()).toBe(false);
    expect(shellConfig()).toBeUndefined();
    installFakeShell({}, { apiOrigin: "https://api.x.test" });
    expect(isNativeShell()).toBe(true);
    expect(shellConfig()?.apiOrigin).toBe("https://api.x.test");
  });
});
