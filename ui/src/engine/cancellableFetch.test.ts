import { describe, expect, it } from "vitest";
import { cancellableFetch } from "./cancellableFetch";

describe("cancellableFetch", () => {
  const stopError = new Error("Upload cancelled");

  it("a run that has stopped sends nothing; a request it stops fails with the run's error", async () => {
    const controllers = new Set<AbortController>();
    let stopped = true;
    const sent: string[] = [];
    const fetcher = (async (url: string, init?: RequestInit) => {
      sent.push(url);
      return new Promise<Response>((_, reject) =>
        init?.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))),
      );
    }) as typeof fetch;
    await expect(cancellableFetch(fetcher, controllers, () => (stopped ? stopError : null), "https://a")).rejects.toBe(
      stopError,
    );
    expect(sent).toEqual([]);

    stopped = false;
    const pending = cancellableFetch(fetcher, controllers, () => (stopped ? stopError : null), "https://b");
    expect(controllers.size).toBe(1);
    stopped = true;
    for (const controller of controllers) controller.abort();
    await expect(pending).rejects.toBe(stopError);
    expect(controllers.size).toBe(0);
  });

  it("follows the caller's own signal, and a failure of a running request is its own", async () => {
    const controllers = new Set<AbortController>();
    const outer = new AbortController();
    let seen: AbortSignal | undefined;
    const fetcher = (async (_url: string, init?: RequestInit) => {
      seen = init?.signal ?? undefined;
      throw new TypeError("Failed to fetch");
    }) as typeof fetch;
    outer.abort();
    await expect(
      cancellableFetch(fetcher, controllers, () => null, "https://c", { signal: outer.signal }),
    ).rejects.toThrow("Failed to fetch");
    expect(seen?.aborted).toBe(true);
    expect(controllers.size).toBe(0);
  });
});
