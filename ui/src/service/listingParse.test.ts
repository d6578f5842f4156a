import { afterEach, describe, expect, it, vi } from "vitest";
import { allAtOnce, mapInSteps, parseInSteps, PIECE, type Steps } from "./listingParse";

/** Runs steps to the end, counting the pauses. */
function run<T>(steps: Steps<T>): { value: T; pauses: number } {
  let pauses = 0;
  for (;;) {
    const step = steps.next();
    if (step.done) return { value: step.value, pauses };
    pauses++;
  }
}

// JSON.stringify keeps the order of members, so equal texts mean equal values in equal order.
const same = (text: string, piece: number) => JSON.stringify(allAtOnce(parseInSteps(text, piece)));

const folder = (i: number, children: unknown[] = []) => ({
  id: `fld_${i}`,
  name: `Reel ${i} [take "${i % 3}"] {b\\roll}`,
  videoCount: i % 7,
  totalSize: i * 1.5e9,
  children,
});

const listing = (roots: number, perRoot: number) => ({
  data: Array.from({ length: roots }, (_, r) =>
    folder(
      r,
      Array.from({ length: perRoot }, (_, c) => folder(roots + r * perRoot + c)),
    ),
  ),
});

// A seeded walk that makes nested values of every JSON kind.
function randomValue(seed: number): unknown {
  let s = seed;
  const next = () => (s = (s * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
  const scalar = (): unknown =>
    [
      () => null,
      () => next() < 0.5,
      () => Math.round((next() - 0.5) * 1e6) / 100,
      () => -1e-7 * next(),
      () => `s${Math.floor(next() * 1000)}\n\t"\\/é€😀]},`.slice(0, Math.floor(next() * 20)),
    ][Math.floor(next() * 5)]!();
  const make = (depth: number): unknown => {
    if (depth > 4 || next() < 0.3) return scalar();
    const n = Math.floor(next() * 12);
    if (next() < 0.5) return Array.from({ length: n }, () => make(depth + 1));
    const o: Record<string, unknown> = {};
    for (let i = 0; i < n; i++) o[`k${Math.floor(next() * 8)}`] = make(depth + 1);
    return o;
  };
  return make(0);
}

afterEach(() => vi.restoreAllMocks());

describe("a listing read in steps", () => {
  it.each([
    { name: "nested arrays and objects", text: JSON.stringify(listing(6, 3)) },
    { name: "the same, printed with indents", text: JSON.stringify(listing(6, 3), null, 2) },
    {
      name: "space around every token",
      text: ' \n{ "data" :\t[ 1 , { "a" : [ ] , "b" : { } } ,\r\n "x" ] , "n" : null } \n',
    },
    {
      name: "brackets, quotes and escapes in strings",
      text: '["[{", "}]", "\\"]", "\\\\", "\\\\\\"{", "\\u005b", "a,b:c"]',
    },
    { name: "empty containers", text: '{"a":[],"b":{},"c":[[],[{}]],"d":""}' },
    { name: "numbers and literals", text: "[0,-1,2.5e-3,1E+20,true,false,null]" },
    { name: "a repeated key keeps its last value", text: '{"a":1,"b":2,"a":3}' },
    { name: "a top-level scalar", text: ' "only a string" ' },
  ])("$name: the same value as JSON.parse, in the same order", ({ text }) => {
    const expected = JSON.stringify(JSON.parse(text));
    for (const piece of [4, 16, 64, PIECE]) expect(same(text, piece)).toBe(expected);
  });

  it("seeded random values read the same at every piece size", () => {
    for (let seed = 1; seed <= 300; seed++) {
      const value = randomValue(seed);
      for (const text of [JSON.stringify(value), JSON.stringify(value, null, 1)]) {
        const expected = JSON.stringify(JSON.parse(text));
        for (const piece of [3, 24, 200]) expect(same(text, piece), `seed ${seed}, piece ${piece}`).toBe(expected);
      }
    }
  });

  it('a "__proto__" member is a member, not the prototype', () => {
    const value = allAtOnce(parseInSteps('{"list":[1,2,3,4,5,6],"__proto__":{"polluted":true}}', 4)) as object;
    expect(Object.getPrototypeOf(value)).toBe(Object.prototype);
    expect(Object.keys(value)).toEqual(["list", "__proto__"]);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  it.each([
    ["", "nothing"],
    ["[1,2,]", "a trailing comma in an array"],
    ['{"a":1,}', "a trailing comma in an object"],
    ["[,1]", "a leading comma"],
    ["[1 2]", "a missing comma"],
    ['{"a" 1}', "a missing colon"],
    ["{a:1}", "a key without quotes"],
    ['{"a":1}}', "a closing bracket too many"],
    ["[[1]", "an unclosed array"],
    ['{"a":[1}', "brackets that do not match"],
    ['["abc]', "an unclosed string"],
    ["[1],", "text after the value"],
    ['{"data":[1,2]} x', "a word after the value"],
  ])("%j (%s) is refused with a SyntaxError, as JSON.parse refuses it", (text) => {
    expect(() => JSON.parse(text)).toThrow(SyntaxError);
    for (const piece of [2, PIECE]) expect(() => allAtOnce(parseInSteps(text, piece))).toThrow(SyntaxError);
  });

  it("a long listing is parsed a piece at a time, with pauses in between", () => {
    const text = JSON.stringify(listing(2000, 4)); // about 1.3 MB, 10,000 folders
    const piece = 16 * 1024;
    const longestFolder = Math.max(
      ...(JSON.parse(text) as ReturnType<typeof listing>).data.map((f) => JSON.stringify(f).length),
    );
    const parse = vi.spyOn(JSON, "parse");
    const { value, pauses } = run(parseInSteps(text, piece));
    const inputs = parse.mock.calls.map(([t]) => t.length);
    parse.mockRestore();
    expect(JSON.stringify(value)).toBe(text);
    // No call parses much more than a piece: a run of whole folders up to a piece, plus the last.
    expect(Math.max(...inputs)).toBeLessThan(piece + longestFolder + 2);
    // Both passes pause about once per piece.
    expect(pauses).toBeGreaterThanOrEqual((2 * text.length) / (piece + longestFolder));
  });

  it("a single folder larger than a piece is itself read member by member", () => {
    const text = JSON.stringify({
      data: [
        folder(
          0,
          Array.from({ length: 3000 }, (_, i) => folder(i + 1)),
        ),
      ],
    });
    const parse = vi.spyOn(JSON, "parse");
    const { value } = run(parseInSteps(text, 8 * 1024));
    const longest = Math.max(...parse.mock.calls.map(([t]) => t.length));
    parse.mockRestore();
    expect(JSON.stringify(value)).toBe(text);
    expect(longest).toBeLessThan(9 * 1024);
  });
});

describe("mapping in steps", () => {
  it("gives what map gives, in order, with a pause after every `per` entries", () => {
    const list = Array.from({ length: 1000 }, (_, i) => i);
    const { value, pauses } = run(mapInSteps(list, (n) => `#${String(n)}`, 64));
    expect(value).toEqual(list.map((n) => `#${n}`));
    expect(pauses).toBe(Math.ceil(1000 / 64) - 1);
  });
});
