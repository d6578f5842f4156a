// @vitest-environment node
/// <reference types="node" />
// The bridge's contract, checked from both ends: the command table that the core's decoder
// enforces (printed by `vantri-bridge --describe`) against the page's typed command map in
// commands.ts. Needs the built bridge (`make build`); without it the test fails, it never skips.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import ts from "typescript";
import { describe, expect, it } from "vitest";

interface DescribedArg {
  key: string;
  type: "string" | "u64" | "boolean" | "any";
  optional: boolean;
}
interface DescribedCommand {
  name: string;
  args: DescribedArg[];
}

// Names in the map that the window shell answers itself rather than the command table.
const shellOwnNames = new Set(["load_session_token", "store_session_token", "clear_session_token"]);

// How the page spells each argument type of the table.
const tsTypeOf: Record<DescribedArg["type"], string> = {
  string: "string",
  u64: "number",
  boolean: "boolean",
  any: "Json",
};

function bridgeBinary(): string {
  const path = process.env.VANTRI_BRIDGE ?? fileURLToPath(new URL("../../../build/vantri-bridge", import.meta.url));
  if (!existsSync(path)) {
    throw new Error(`${path} is missing: run 'make build' first (or set VANTRI_BRIDGE)`);
  }
  return path;
}

function describedCommands(): DescribedCommand[] {
  const text = execFileSync(bridgeBinary(), ["--describe"], { encoding: "utf8" });
  return (JSON.parse(text) as { commands: DescribedCommand[] }).commands;
}

// CommandMap as the compiler sees it: name -> the argument object's members, or null for
// commands that take no arguments.
function pageCommandMap(): Map<string, DescribedArg[] | null> {
  const file = fileURLToPath(new URL("./commands.ts", import.meta.url));
  const program = ts.createProgram([file], { strict: true, noEmit: true, skipLibCheck: true });
  const checker = program.getTypeChecker();
  const source = program.getSourceFile(file);
  if (!source) throw new Error("commands.ts not found");
  const map = source.statements.find(
    (s): s is ts.InterfaceDeclaration => ts.isInterfaceDeclaration(s) && s.name.text === "CommandMap",
  );
  if (!map) throw new Error("CommandMap not found in commands.ts");

  const out = new Map<string, DescribedArg[] | null>();
  for (const member of checker.getTypeAtLocation(map).getProperties()) {
    const tuple = checker.getTypeOfSymbol(member);
    const argsType = checker.getTypeArguments(tuple as ts.TypeReference)[0];
    if (!argsType) throw new Error(`${member.name}: not an [args, result] pair`);
    if (argsType.flags & ts.TypeFlags.Undefined) {
      out.set(member.name, null);
      continue;
    }
    const args = argsType.getProperties().map((p): DescribedArg => {
      // "number | null | undefined" reads as "number"; an alias such as Json keeps its name.
      const declared = checker.typeToString(checker.getTypeOfSymbol(p));
      const type = declared
        .split(" | ")
        .filter((t) => t !== "null" && t !== "undefined")
        .join(" | ");
      const optional = (p.flags & ts.SymbolFlags.Optional) !== 0;
      return { key: p.name, type: type as DescribedArg["type"], optional };
    });
    out.set(member.name, args);
  }
  return out;
}

describe("the bridge's contract", () => {
  const described = describedCommands();
  const page = pageCommandMap();

  it("lists the twenty-six commands of the table", () => {
    expect(described).toHaveLength(26);
  });

  it.each(described.map((c) => [c.name, c] as const))("%s has the same arguments on both sides", (name, command) => {
    expect(page.has(name), `${name} is missing from CommandMap`).toBe(true);
    const pageArgs = page.get(name) ?? [];
    const expected = command.args.map((a) => ({ key: a.key, type: tsTypeOf[a.type], optional: a.optional }));
    const sortByKey = (list: { key: string }[]) => [...list].sort((a, b) => a.key.localeCompare(b.key));
    expect(sortByKey(pageArgs)).toEqual(sortByKey(expected));
  });

  it("has no core command in the page's map that the table does not know", () => {
    const known = new Set(described.map((c) => c.name));
    const unknown = [...page.keys()].filter((n) => !n.includes(".") && !shellOwnNames.has(n) && !known.has(n));
    expect(unknown).toEqual([]);
  });
});
