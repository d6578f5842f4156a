// The one retry timer of both transfer lists. Each list registers the `retryAt` times of its
// pending items; whenever a list changes, the earliest time still ahead is found and a one-shot
// timer is armed for it (never sooner than 25 ms). When it fires, `retryTick` grows and every
// list's scheduler looks again.

import type { Clock, TimerHandle } from "./clock";

export const MIN_RETRY_WAIT_MS = 25;

export interface RetryWaker {
  /** A list's pending `retryAt` times; returns the function that removes the source. */
  addSource(pendingRetryTimes: () => Iterable<number>): () => void;
  /** Called after every tick; returns the function that removes the listener. */
  onTick(listener: () => void): () => void;
  /** A list changed: re-arm the timer for the earliest `retryAt` still ahead. */
  refresh(): void;
  retryTick(): number;
  dispose(): void;
}

export function createRetryWaker(clock: Clock): RetryWaker {
  const sources = new Set<() => Iterable<number>>();
  const listeners = new Set<() => void>();
  let timer: TimerHandle | null = null;
  let tick = 0;

  const disarm = () => {
    if (timer !== null) clock.clearTimeout(timer);
    timer = null;
  };

  const refresh = () => {
    disarm();
    const now = clock.now();
    let earliest = Infinity;
    for (const source of sources) {
      for (const at of source()) if (at > now && at < earliest) earliest = at;
    }
    if (earliest === Infinity) return;
    timer = clock.setTimeout(
      () => {
        timer = null;
        tick++;
        for (const listener of [...listeners]) listener();
      },
      Math.max(MIN_RETRY_WAIT_MS, earliest - now),
    );
  };

  return {
    addSource(source) {
      sources.add(source);
      return () => sources.delete(source);
    },
    onTick(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    refresh,
    retryTick: () => tick,
    dispose() {
      disarm();
      sources.clear();
      listeners.clear();
    },
  };
}

/** The page's "online" event, as the managers' `onOnline` takes it. */
export function onBrowserOnline(listener: () => void): () => void {
  window.addEventListener("online", listener);
  return () => window.removeEventListener("online", listener);
}
