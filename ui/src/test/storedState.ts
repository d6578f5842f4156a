// A stand-in for the core's read of the stored transfer lists in pages (get_download_state_page),
// for tests: each read takes the state as it is then, and hands its lists out `pageSize` entries
// of each at a time. An entry equal to `UNREADABLE` stands for one the core could not parse: it is
// reported in `skipped` and left out, as the core does.
import type { Handler } from "./fakeShell";

export const UNREADABLE = Symbol("an entry the core cannot parse");

export function statePages(state: () => unknown, pageSize = 2): Record<string, Handler> {
  let reads = 0;
  let held: { id: string; state: Record<string, unknown>; next: number } | null = null;
  return {
    get_download_state_page: async (args) => {
      if (!args?.readId) {
        const value = await state();
        held = { id: String(++reads), state: typeof value === "object" && value !== null ? { ...value } : {}, next: 0 };
      } else if (!held || held.id !== args.readId) {
        throw "The transfer lists' read is no longer held; read them again";
      }
      const page = held.next++;
      if (args?.page !== undefined && args.page !== page) throw `page ${page} comes next`;
      const answer: Record<string, unknown> = { readId: held.id, page, counts: {}, skipped: [], last: true };
      const skipped = answer.skipped as unknown[];
      for (const name of ["items", "uploads"] as const) {
        const list = held.state[name];
        if (!Array.isArray(list)) continue;
        (answer.counts as Record<string, number>)[name] = list.length;
        const from = page * pageSize;
        const out: unknown[] = [];
        list.slice(from, from + pageSize).forEach((entry, i) => {
          if (entry === UNREADABLE) skipped.push({ list: name, index: from + i, reason: "parse error" });
          else out.push(structuredClone(entry));
        });
        answer[name] = out;
        if (from + pageSize < list.length) answer.last = false;
      }
      return answer;
    },
  };
}
