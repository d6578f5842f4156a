// The rules both transfer directions share: how many transfers of a kind run at once, the retry
// policy of a run's requests to the service, the automatic restarts after network trouble, how the
// text of a failure is read, and how a partial update merges into an item.

import type { RetryOptions } from "../service/retry";
import type { Clock } from "./clock";

/** Transfers of one kind running at once (uploads and downloads each have their own three). */
export const maxActiveTransfers = 3;
/** Automatic restarts after network trouble before an item waits for the user. */
export const maxAutoRestarts = 5;

/**
 * The retry rules of a run's requests to the service: five attempts, 1 s doubling to 30 s, ±30 %,
 * waiting on the run's clock.
 */
export function runRetryOptions(
  shouldAbort: () => boolean,
  clock: Clock,
  random: () => number = Math.random,
): Partial<RetryOptions> {
  return { maxAttempts: 5, baseDelay: 1000, maxDelay: 30_000, jitter: 0.3, shouldAbort, timers: clock, random };
}

/** Wait before automatic restart number `restart` (1-based): 3 s doubling, at most a minute. */
export function autoRestartDelay(restart: number): number {
  return Math.min(60_000, 3000 * 2 ** (restart - 1));
}

/** The message of whatever a failed step threw; "" when it carries none. */
export function failureText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (typeof error === "object" && error !== null && "message" in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === "string") return message;
  }
  return "";
}

/** A partial update of an item: the fields it changes; a field given as `undefined` is removed. */
export type Patch<T> = { [K in keyof T]?: T[K] | undefined };

/** The item with the patch applied; the same object when the patch changes nothing. */
export function mergePatch<T extends object>(item: T, patch: Patch<T>): T {
  let changed = false;
  const next: Record<string, unknown> = { ...(item as Record<string, unknown>) };
  for (const [key, value] of Object.entries(patch)) {
    if (value === undefined) {
      if (key in next) {
        delete next[key];
        changed = true;
      }
    } else if (next[key] !== value) {
      next[key] = value;
      changed = true;
    }
  }
  return changed ? (next as unknown as T) : item;
}
