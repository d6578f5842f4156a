// The library's long listings (the projects of a workspace, the folder tree of a project) are read
// and turned into records in slices, with the page drawn between them, so that a listing of
// megabytes never holds a frame. Between slices the listing is asked whether it is still wanted:
// one the user has navigated away from (another workspace, another project, a sign-out) stops
// there and is dropped.

import { HttpError, isObject, service, type JsonObject } from "../service/api";
import { parseInSteps, type Steps } from "../service/listingParse";
import { nextTask, slices, type Slices } from "../engine/slices";

/** Milliseconds of work per slice: half a frame, so the page still draws in time. */
export const SLICE_MS = 8;

export const pageSlices = (): Slices => slices({ now: () => performance.now() }, SLICE_MS, nextTask);

/** A performance measure per slice of a listing's reading (the benchmarks read them). */
export const SLICE_MEASURE = "vantri:listing-slice";

/**
 * Runs `steps` in slices of `pace`; resolves with its result, or with null as soon as `current`
 * says (between slices) that the result is no longer wanted. Errors of the steps reject.
 */
export async function runInSlices<T>(steps: Steps<T>, current: () => boolean, pace: Slices): Promise<T | null> {
  let sliceStart = performance.now();
  for (;;) {
    const step = steps.next();
    if (step.done) {
      performance.measure(SLICE_MEASURE, { start: sliceStart, end: performance.now() });
      return step.value;
    }
    if (pace.due()) {
      performance.measure(SLICE_MEASURE, { start: sliceStart, end: performance.now() });
      await pace.rest();
      sliceStart = performance.now();
      if (!current()) {
        steps.return(null as T);
        return null;
      }
    }
  }
}

/** Bytes decoded at once: a few milliseconds of work. */
export const DECODE_BYTES = 256 * 1024;

/**
 * The body as text, read as it arrives and decoded a few hundred kilobytes at a time (a body of
 * megabytes decoded at once holds the page for tens of milliseconds). Null when `current` turned
 * false on the way; the body is then cancelled.
 */
export async function readText(response: Response, current: () => boolean, pace: Slices): Promise<string | null> {
  if (!response.body) return response.text();
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  const parts: string[] = [];
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    for (let at = 0; at < value.length; at += DECODE_BYTES) {
      parts.push(decoder.decode(value.subarray(at, at + DECODE_BYTES), { stream: true }));
      if (pace.due()) await pace.rest();
      if (!current()) {
        void reader.cancel();
        return null;
      }
    }
  }
  parts.push(decoder.decode());
  return parts.join("");
}

/**
 * GETs a listing and reads it in slices: the answer body (a JSON object; another JSON value reads
 * as an empty answer), then `read` of it. Null when `current` turned false on the way; a non-2xx
 * status throws an HttpError, a body that is not JSON a SyntaxError.
 */
export async function loadListing<T>(
  path: string,
  query: Record<string, string> | undefined,
  read: (answer: JsonObject) => Steps<T>,
  current: () => boolean,
  pace: Slices = pageSlices(),
): Promise<T | null> {
  const response = await service.request(path, query ? { query } : {});
  if (!response.ok) throw new HttpError(response.status);
  const text = await readText(response, current, pace);
  if (text === null) return null;
  function* steps(body: string): Steps<T> {
    const value = yield* parseInSteps(body);
    return yield* read(isObject(value) ? value : {});
  }
  return runInSlices(steps(text), current, pace);
}
