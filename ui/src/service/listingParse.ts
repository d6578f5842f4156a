// Reading the service's long listings (thousands of projects, a tree of tens of thousands of
// folders, megabytes of JSON) without holding the page: the work is written as steps, and the
// caller runs them in slices with the page drawn between them.
//
// The text is read in two passes. The first walks it once to find where its objects and arrays
// end (a flat loop with a stack, cheap per character). The second builds the value: a container
// of at least `piece` characters is built member by member, and runs of smaller values are handed
// to JSON.parse about a piece at a time, which is far faster than any reader written here. So a listing costs about one
// JSON.parse plus one walk of its characters, in steps of at most a piece each, and gives exactly
// what JSON.parse of the whole text gives (or throws the same kind of error: a SyntaxError).

/** A run of work that pauses (yields) wherever the caller may let the page draw. */
export type Steps<T> = Generator<void, T, void>;

/** Characters handed to JSON.parse at once, and walked between two pauses of the first pass. */
export const PIECE = 32 * 1024;

const OPEN_OBJECT = 0x7b; // {
const CLOSE_OBJECT = 0x7d; // }
const OPEN_ARRAY = 0x5b; // [
const CLOSE_ARRAY = 0x5d; // ]
const QUOTE = 0x22; // "
const BACKSLASH = 0x5c;
const COMMA = 0x2c;
const COLON = 0x3a;

function isSpace(c: number): boolean {
  return c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09;
}

function malformed(at: number): SyntaxError {
  return new SyntaxError(`JSON text is malformed at position ${at}`);
}

/** The index just past the string that opens at `at` (a quote). */
function stringEnd(text: string, at: number): number {
  let i = at + 1;
  for (;;) {
    const quote = text.indexOf('"', i);
    if (quote < 0) throw malformed(at);
    // The quote ends the string unless an odd run of backslashes escapes it.
    let slashes = 0;
    while (text.charCodeAt(quote - 1 - slashes) === BACKSLASH) slashes++;
    if (slashes % 2 === 0) return quote + 1;
    i = quote + 1;
  }
}

/** Containers shorter than this (or than a piece) are not kept by the first pass: a short walk finds their end. */
const KEPT = 256;

/**
 * First pass: where each container of at least KEPT characters ends, by where it opens. The
 * second pass builds those of `piece` characters or more member by member, and finds the end of
 * the others here rather than by walking them again.
 */
function* containerEnds(text: string, piece: number): Steps<Map<number, number>> {
  const ends = new Map<number, number>();
  const kept = Math.min(KEPT, piece);
  const opens: number[] = [];
  const kinds: number[] = [];
  let pauseAt = piece;
  for (let i = 0; i < text.length; i++) {
    if (i >= pauseAt) {
      pauseAt = i + piece;
      yield;
    }
    const c = text.charCodeAt(i);
    if (c === QUOTE) {
      i = stringEnd(text, i) - 1;
    } else if (c === OPEN_OBJECT || c === OPEN_ARRAY) {
      opens.push(i);
      kinds.push(c);
    } else if (c === CLOSE_OBJECT || c === CLOSE_ARRAY) {
      const open = opens.pop();
      if (open === undefined || kinds.pop() !== (c === CLOSE_OBJECT ? OPEN_OBJECT : OPEN_ARRAY)) throw malformed(i);
      if (i + 1 - open >= kept) ends.set(open, i + 1);
    }
  }
  if (opens.length > 0) throw malformed(text.length);
  return ends;
}

/**
 * The end of the value that starts at `at` and is not built member by member: a kept container's
 * end, else the next comma or closing bracket outside strings and short containers.
 */
function shortValueEnd(text: string, at: number, ends: ReadonlyMap<number, number>): number {
  const kept = ends.get(at);
  if (kept !== undefined) return kept;
  let depth = 0;
  for (let i = at; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === QUOTE) {
      i = stringEnd(text, i) - 1;
    } else if (c === OPEN_OBJECT || c === OPEN_ARRAY) {
      depth++;
    } else if (c === CLOSE_OBJECT || c === CLOSE_ARRAY) {
      if (depth === 0) return i;
      depth--;
    } else if (c === COMMA && depth === 0) {
      return i;
    }
  }
  return text.length;
}

function skipSpace(text: string, at: number): number {
  let i = at;
  while (i < text.length && isSpace(text.charCodeAt(i))) i++;
  return i;
}

class Reader {
  at = 0;
  constructor(
    readonly text: string,
    readonly ends: ReadonlyMap<number, number>,
    readonly piece: number,
  ) {}

  /** The end of a container to build member by member, or undefined for a value to parse whole. */
  private largeEnd(start: number): number | undefined {
    const end = this.ends.get(start);
    return end !== undefined && end - start >= this.piece ? end : undefined;
  }

  /** After a member: true at the container's close, past the comma otherwise. */
  private more(close: number): boolean {
    const next = skipSpace(this.text, this.at);
    if (next === close) return false;
    if (next > close || this.text.charCodeAt(next) !== COMMA) throw malformed(next);
    this.at = next + 1;
    return true;
  }

  /** The value that starts at `at` (after any space); moves `at` past it. */
  *value(): Steps<unknown> {
    const { text } = this;
    const start = skipSpace(text, this.at);
    const end = this.largeEnd(start);
    if (end === undefined) {
      this.at = shortValueEnd(text, start, this.ends);
      const parsed: unknown = JSON.parse(text.slice(start, this.at));
      yield;
      return parsed;
    }
    const close = end - 1;
    this.at = start + 1;
    const built = text.charCodeAt(start) === OPEN_ARRAY ? yield* this.items(close) : yield* this.members(close);
    this.at = end;
    return built;
  }

  /** A large array's items: runs of short ones parsed together, about a piece at a time. */
  private *items(close: number): Steps<unknown[]> {
    const { text } = this;
    const items: unknown[] = [];
    // The short items not parsed yet: from `run` to `runEnd` (-1: none).
    let run = -1;
    let runEnd = -1;
    const parseRun = (until: number) => {
      const parsed = JSON.parse(`[${text.slice(run, until)}]`) as unknown[];
      for (const item of parsed) items.push(item);
      run = -1;
    };
    if (skipSpace(text, this.at) === close) return items;
    do {
      const start = skipSpace(text, this.at);
      if (this.largeEnd(start) !== undefined) {
        if (run >= 0) parseRun(runEnd);
        items.push(yield* this.value());
        continue;
      }
      this.at = shortValueEnd(text, start, this.ends);
      if (this.at === start) throw malformed(start); // an empty item: [1,,2] or [1,]
      if (run < 0) run = start;
      runEnd = this.at;
      if (this.at - run >= this.piece) {
        parseRun(this.at);
        yield;
      }
    } while (this.more(close));
    if (run >= 0) parseRun(runEnd);
    return items;
  }

  private *members(close: number): Steps<Record<string, unknown>> {
    const { text } = this;
    const members: Record<string, unknown> = {};
    if (skipSpace(text, this.at) === close) return members;
    do {
      const keyStart = skipSpace(text, this.at);
      if (text.charCodeAt(keyStart) !== QUOTE) throw malformed(keyStart);
      const keyEnd = stringEnd(text, keyStart);
      const key = JSON.parse(text.slice(keyStart, keyEnd)) as string;
      const colon = skipSpace(text, keyEnd);
      if (text.charCodeAt(colon) !== COLON) throw malformed(colon);
      this.at = colon + 1;
      const member = yield* this.value();
      // As JSON.parse does: "__proto__" is a member like any other, not the object's prototype.
      if (key === "__proto__")
        Object.defineProperty(members, key, { value: member, enumerable: true, writable: true, configurable: true });
      else members[key] = member;
    } while (this.more(close));
    return members;
  }
}

/** JSON.parse of `text`, as steps: the same value, or the same kind of error (a SyntaxError). */
export function* parseInSteps(text: string, piece = PIECE): Steps<unknown> {
  const reader = new Reader(text, yield* containerEnds(text, piece), piece);
  const parsed = yield* reader.value();
  const rest = skipSpace(text, reader.at);
  if (rest !== text.length) throw malformed(rest);
  return parsed;
}

/** `list.map(each)`, as steps: a pause after every `per` entries. */
export function* mapInSteps<T>(list: readonly unknown[], each: (raw: unknown) => T, per = 64): Steps<T[]> {
  const out: T[] = [];
  for (let i = 0; i < list.length; i++) {
    if (i > 0 && i % per === 0) yield;
    out.push(each(list[i]));
  }
  return out;
}

/** Runs steps to their end at once (where a listing is known to be short). */
export function allAtOnce<T>(steps: Steps<T>): T {
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
  }
}
