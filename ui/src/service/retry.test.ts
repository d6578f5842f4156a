import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { isNetworkError, PAUSED_MESSAGE, retryDelay, withRetry } from "./retry";

function statusError(status: number, message = `status ${status}`): Error & { status: number } {
  return Object.assign(new Error(message), { status });
}

/** Runs withRetry to completion under fake timers; returns the attempt count and outcome. */
async function run(fail: (attempt: number) => unknown, options: Parameters<typeof withRetry>[1] = {}) {
  let attempts = 0;
  const promise = withRetry(async () => {
    const outcome = fail(attempts++);
    if (outcome !== undefined) throw outcome;
    return "ok";
  }, options);
  const settled = promise.then(
    (value) => ({ value, error: undefined as unknown }),
    (error: unknown) => ({ value: undefined, error }),
  );
  await vi.runAllTimersAsync();
  return { attempts, ...(await settled) };
}

describe("withRetry", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(Math, "random").mockReturnValue(0.5); // no jitter: waits are exactly 1, 2, 4, 8 s
  });
  afterEach(() => vi.useRealTimers());

  it.each([
    { name: "status 503 every time", fail: () => statusError(503), attempts: 5, rethrows: true },
    { name: "status 404", fail: () => statusError(404), attempts: 1, rethrows: true },
    { name: "a plain object with status 429", fail: () => ({ status: 429 }), attempts: 5, rethrows: true },
    { name: "a non-error without status", fail: () => "nope", attempts: 1, rethrows: true },
    {
      name: "a network error twice, then success",
      fail: (n: number) => (n < 2 ? new Error("ECONNRESET") : undefined),
      attempts: 3,
      rethrows: false,
    },
  ])("$name → $attempts attempt(s)", async ({ fail, attempts, rethrows }) => {
    const thrown: unknown[] = [];
    const result = await run((n) => {
      const e = fail(n);
      if (e !== undefined) thrown.push(e);
      return e;
    });
    expect(result.attempts).toBe(attempts);
    if (rethrows) expect(result.error).toBe(thrown[thrown.length - 1]);
    else expect(result.value).toBe("ok");
  });

  it("waits 1, 2, 4 and 8 seconds between the five attempts with the defaults", async () => {
    const starts: number[] = [];
    const t0 = Date.now();
    await run(() => {
      starts.push(Date.now() - t0);
      return statusError(503);
    });
    expect(starts).toEqual([0, 1000, 3000, 7000, 15000]);
  });

  it("retries a network message even when shouldRetry says no, because the network test comes first", async () => {
    const shouldRetry = vi.fn(() => false);
    const result = await run((n) => (n < 1 ? new Error("read ECONNRESET") : undefined), { shouldRetry });
    expect(result.attempts).toBe(2);
    expect(shouldRetry).not.toHaveBeenCalled();
  });

  it("options given as undefined keep their defaults: five attempts, waits of 1, 2, 4 and 8 s", async () => {
    const starts: number[] = [];
    const t0 = Date.now();
    const result = await run(
      () => {
        starts.push(Date.now() - t0);
        return statusError(503);
      },
      { maxAttempts: undefined, baseDelay: undefined, maxDelay: undefined, jitter: undefined },
    );
    expect(result.attempts).toBe(5);
    expect(starts).toEqual([0, 1000, 3000, 7000, 15000]);
  });

  it("asks shouldRetry with the error and the attempt number for other errors", async () => {
    const shouldRetry = vi.fn((_e: Error, attempt: number) => attempt < 2);
    const result = await run(() => new Error("bad request"), { shouldRetry });
    expect(result.attempts).toBe(3);
    expect(shouldRetry.mock.calls.map((c) => c[1])).toEqual([0, 1, 2]);
  });

  it("fails with 'Transfer paused' before the first attempt when already aborted", async () => {
    const result = await run(() => undefined, { shouldAbort: () => true });
    expect(result.attempts).toBe(0);
    expect((result.error as Error).message).toBe(PAUSED_MESSAGE);
  });

  it("fails with 'Transfer paused' when aborted as the attempt fails", async () => {
    let paused = false;
    const result = await run(
      () => {
        paused = true;
        return statusError(503);
      },
      { shouldAbort: () => paused },
    );
    expect(result.attempts).toBe(1);
    expect((result.error as Error).message).toBe(PAUSED_MESSAGE);
  });

  it("notices a pause during a 4-second wait within one 250 ms slice and does not run again", async () => {
    let paused = false;
    let attempts = 0;
    const promise = withRetry(
      async () => {
        attempts++;
        throw statusError(503);
      },
      { shouldAbort: () => paused },
    ).catch((e: unknown) => e);
    // attempts 0 and 1 fail; the wait after attempt 2 fails is 4 s
    await vi.advanceTimersByTimeAsync(1000 + 2000);
    expect(attempts).toBe(3);
    await vi.advanceTimersByTimeAsync(1000);
    paused = true;
    const before = Date.now();
    let settled: unknown;
    void promise.then((e) => (settled = e));
    await vi.advanceTimersByTimeAsync(250);
    expect((settled as Error).message).toBe(PAUSED_MESSAGE);
    expect(Date.now() - before).toBeLessThanOrEqual(250);
    await vi.runAllTimersAsync();
    expect(attempts).toBe(3);
  });

  it("waits on the timers and the chance it is given, not the page's", async () => {
    let now = 1_000;
    const waits: number[] = [];
    const timers = {
      now: () => now,
      setTimeout: (run: () => void, ms: number) => {
        waits.push(ms);
        now += ms;
        queueMicrotask(run);
      },
    };
    let calls = 0;
    const answer = await withRetry(
      async () => {
        if (++calls < 3) throw new Error("ECONNRESET");
        return "ok";
      },
      { timers, random: () => 1, jitter: 0.5 },
    );
    expect(answer).toBe("ok");
    // 1 s and 2 s, each +25 % by the given chance, in slices of at most 250 ms; no page timer ran.
    expect(waits.reduce((a, b) => a + b, 0)).toBe(1250 + 2500);
    expect(Math.max(...waits)).toBeLessThanOrEqual(250);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("caps the wait at maxDelay", async () => {
    const starts: number[] = [];
    const t0 = Date.now();
    await run(
      () => {
        starts.push(Date.now() - t0);
        return statusError(500);
      },
      { baseDelay: 1000, maxDelay: 3000 },
    );
    // waits: 1000, 2000, 3000 (not 4000), 3000 (not 8000)
    expect(starts).toEqual([0, 1000, 3000, 6000, 9000]);
  });
});

describe("isNetworkError", () => {
  it.each([
    ["NetworkError when attempting to fetch resource.", true],
    ["Request timeout", true],
    ["fetch failed", true],
    ["Connection refused", true],
    ["connect ECONNREFUSED 127.0.0.1:443", true],
    ["read EcOnNrEsEt", true],
    ["DNS lookup failed", true],
    ["TLS handshake failed", true],
    ["HTTP 503 Service Unavailable", true],
    ["Upload request failed: reset", true],
    ["status 429", true],
    ["Rate limit exceeded", true],
    ["Request throttled", true],
    ["HTTP 404 Not Found", false],
    // Status codes count only as whole tokens, not inside ids or byte counts.
    ["Not found (request id a429b503c500d7e1)", false],
    ["expected 4294967296 bytes, got 0", false],
    ["HTTP 5 items skipped", false],
    ["Permission denied", false],
    ["", false],
  ])("%j → %s", (message, expected) => {
    expect(isNetworkError(new Error(message))).toBe(expected);
  });

  it.each([["network down"], [{ message: "network down" }], [null], [undefined]])(
    "a non-error (%j) never qualifies",
    (value) => {
      expect(isNetworkError(value)).toBe(false);
    },
  );
});

describe("retryDelay", () => {
  it.each([
    [0, 1000],
    [1, 2000],
    [2, 4000],
    [3, 8000],
    [10, 30000],
  ])("attempt %i stays within ±15%% of %i ms", (attempt, base) => {
    expect(retryDelay(attempt, {}, () => 0)).toBeCloseTo(base * 0.85);
    expect(retryDelay(attempt, {}, () => 0.5)).toBe(base);
    expect(retryDelay(attempt, {}, () => 0.999999)).toBeLessThan(base * 1.15);
    expect(retryDelay(attempt, {}, () => 0.999999)).toBeGreaterThan(base * 1.149);
  });

  it("is never negative, even with a jitter above 2", () => {
    expect(retryDelay(0, { jitter: 3 }, () => 0)).toBe(0);
  });
});
