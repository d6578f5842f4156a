import { describe, expect, it } from "vitest";
import { withDefaults } from "./options";

describe("withDefaults", () => {
  const defaults = { attempts: 5, label: "x", sticky: true, limit: null as number | null };

  it.each([
    { name: "undefined keeps the default", options: { attempts: undefined }, merged: defaults },
    {
      name: "0, false, empty text and null are real choices",
      options: { attempts: 0, sticky: false, label: "", limit: null },
      merged: { attempts: 0, label: "", sticky: false, limit: null },
    },
    { name: "a given value wins", options: { attempts: 2, limit: 9 }, merged: { ...defaults, attempts: 2, limit: 9 } },
    { name: "no options at all", options: undefined, merged: defaults },
  ])("$name", ({ options, merged }) => {
    expect(withDefaults(defaults, options)).toEqual(merged);
  });

  it("returns a new object and leaves the defaults alone", () => {
    const merged = withDefaults(defaults, { attempts: 1 });
    expect(merged).not.toBe(defaults);
    expect(defaults.attempts).toBe(5);
  });
});
