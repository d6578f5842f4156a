// Retry with exponential back-off for transfer requests. Errors are classified by their message
// text (the core's and the storage's messages carry status codes and transport words), then by
// the caller's own rule, then by a numeric `status` field. Pausing is checked between attempts and
// during waits in short slices so that a pause is noticed quickly.

import { withDefaults } from "./options";
import { HTTP_5XX, textMatcher } from "./textMatch";

export const retryableStatuses: readonly number[] = [408, 429, 500, 502, 503, 504];

export const PAUSED_MESSAGE = "Transfer paused";

/** How long one wait slice lasts at most; bounds how late a pause is noticed. */
export const WAIT_SLICE_MS = 250;

/** The time and timers a wait runs on (the transfer engine's clock is one). */
export interface RetryTimers {
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
}

const pageTimers: RetryTimers = { now: () => Date.now(), setTimeout: (run, ms) => setTimeout(run, ms) };

export interface RetryOptions {
  maxAttempts: number;
  baseDelay: number;
  maxDelay: number;
  jitter: number;
  shouldRetry?: (error: Error, attempt: number) => boolean;
  shouldAbort?: () => boolean;
  /** What the waits between attempts run on; the page's own timers when not given. */
  timers?: RetryTimers;
  /** The chance behind the jitter; `Math.random` when not given. */
  random?: () => number;
}

export const defaultRetryOptions: RetryOptions = {
  maxAttempts: 5,
  baseDelay: 1000,
  maxDelay: 30000,
  jitter: 0.3,
};

/** Lower-cased failure text that reads as a transient network trouble (without the HTTP 5xx rule). */
export const isNetworkText = textMatcher([
  "network",
  "timeout",
  "fetch failed",
  "connection",
  "econnrefused",
  "econnreset",
  "dns",
  "tls",
  "upload request failed",
  "429",
  "rate",
  "throttl",
]);

/** A transient failure, judged by the error's message. Only error objects qualify. */
export function isNetworkError(error: unknown): boolean {
  if (!(error instanceof Error)) return false;
  const message = error.message.toLowerCase();
  return isNetworkText(message) || HTTP_5XX.test(message);
}

/** The wait after failed attempt `attempt` (0-based): capped exponential with symmetric jitter. */
export function retryDelay(
  attempt: number,
  options: Partial<RetryOptions> = {},
  random: () => number = Math.random,
): number {
  const { baseDelay, maxDelay, jitter } = withDefaults(defaultRetryOptions, options);
  const base = Math.min(baseDelay * 2 ** attempt, maxDelay);
  const spread = base * jitter;
  return Math.max(0, base + (random() - 0.5) * spread);
}

function statusOf(error: unknown): number {
  if (typeof error === "object" && error !== null && "status" in error) {
    const status = (error as { status: unknown }).status;
    if (typeof status === "number") return status;
  }
  return 0;
}

function pausedError(): Error {
  return new Error(PAUSED_MESSAGE);
}

export async function withRetry<T>(operation: () => Promise<T>, options: Partial<RetryOptions> = {}): Promise<T> {
  const opts = withDefaults(defaultRetryOptions, options);
  const aborted = () => opts.shouldAbort?.() === true;
  const timers = opts.timers ?? pageTimers;
  const sleep = (ms: number) => new Promise<void>((resolve) => timers.setTimeout(resolve, ms));

  for (let attempt = 0; attempt < opts.maxAttempts; attempt++) {
    if (aborted()) throw pausedError();
    try {
      return await operation();
    } catch (error) {
      if (aborted()) throw pausedError();

      let retry: boolean;
      if (isNetworkError(error)) retry = true;
      else if (opts.shouldRetry && error instanceof Error) retry = opts.shouldRetry(error, attempt);
      else retry = attempt < opts.maxAttempts && retryableStatuses.includes(statusOf(error));

      if (!retry || attempt >= opts.maxAttempts - 1) throw error;

      const wakeAt = timers.now() + retryDelay(attempt, opts, opts.random);
      for (;;) {
        const left = wakeAt - timers.now();
        if (left <= 0) break;
        if (aborted()) throw pausedError();
        await sleep(Math.min(WAIT_SLICE_MS, left));
      }
    }
  }
  // Only reachable with maxAttempts < 1: nothing was attempted.
  throw new Error("withRetry: no attempt was made");
}
