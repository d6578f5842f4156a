// Long work on the page's one thread (walking a list of many thousands) goes in slices with the
// page drawn between them, so that no task holds a frame. One helper for every such walk: it
// reads the time on the engine's clock, and the caller names its budget per slice.

import type { Clock } from "./clock";

/** Resolves once the page had a chance to draw. */
export type YieldToPage = () => Promise<void>;

export const nextTask: YieldToPage = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

export interface Slices {
  /** True when the current slice has run its budget. */
  due(): boolean;
  /** Lets the page draw, then starts a new slice. */
  rest(): Promise<void>;
  /** Time spent working (not resting) so far. */
  busyMs(): number;
}

export function slices(clock: Pick<Clock, "now">, budgetMs: number, yieldToPage: YieldToPage = nextTask): Slices {
  let start = clock.now();
  let busy = 0;
  return {
    due: () => clock.now() - start >= budgetMs,
    async rest() {
      busy += clock.now() - start;
      await yieldToPage();
      start = clock.now();
    },
    busyMs: () => busy + (clock.now() - start),
  };
}

/** Runs `each` over `list` in slices; the clock is read every 256 entries only. */
export async function eachInSlices<T>(
  list: readonly T[],
  pace: Slices,
  each: (entry: T, index: number) => void,
): Promise<void> {
  for (let i = 0; i < list.length; i++) {
    if ((i & 255) === 255 && pace.due()) await pace.rest();
    each(list[i]!, i);
  }
}
