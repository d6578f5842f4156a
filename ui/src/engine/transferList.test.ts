import { describe, expect, it, vi } from "vitest";
import type { Clock, TimerHandle } from "./clock";
import { countOf, createTransferList, FOLLOW_MS, followShape, LARGE_LIST } from "./transferList";

interface Item {
  id: string;
  status: string;
  progress: number;
  retryAt?: number;
}

const merge = (item: Item, patch: Partial<Item>): Item => {
  const next = { ...item, ...patch };
  return next.status === item.status && next.progress === item.progress && next.retryAt === item.retryAt ? item : next;
};

function setup() {
  const changed = vi.fn();
  const list = createTransferList<Item, Partial<Item>>((i) => i.id, merge, changed);
  return { list, changed, state: () => list.store.getState() };
}

const item = (id: string, status = "pending", progress = 0, retryAt?: number): Item =>
  retryAt === undefined ? { id, status, progress } : { id, status, progress, retryAt };

describe("transfer list", () => {
  it("gives the retry timer the retry times of pending items only, through every kind of change", () => {
    const { list } = setup();
    const times = () => [...list.retryTimes()].sort((a, b) => a - b);
    list.addItems([item("a", "pending", 0, 50), item("b", "failed", 0, 70), item("c")]);
    expect(times()).toEqual([50]);
    list.updateItem("c", { retryAt: 30 });
    list.updateItem("a", { status: "downloading" });
    expect(times()).toEqual([30]);
    // back to pending with the retry time it kept
    list.updateItem("b", { status: "pending" });
    expect(times()).toEqual([30, 70]);
    list.updateItem("c", { retryAt: undefined });
    list.removeItems(["b"]);
    expect(times()).toEqual([]);
    list.replaceItems([item("x", "pending", 0, 10), item("y", "paused", 0, 20)]);
    expect(times()).toEqual([10]);
    list.replaceItems([]);
    expect(times()).toEqual([]);
  });

  it("keeps counts per status through adds, updates, removals and a replace", () => {
    const { list, state } = setup();
    list.addItems([item("a"), item("b"), item("a", "failed"), item("c", "completed")]);
    expect(state().order).toEqual(["a", "b", "c"]);
    expect(list.get("a")!.status).toBe("pending");
    expect(countOf(state(), "pending")).toBe(2);
    list.updateItem("a", { status: "downloading" });
    list.updateItem("b", { status: "failed" });
    expect([
      countOf(state(), "pending"),
      countOf(state(), "downloading"),
      countOf(state(), "failed", "completed"),
    ]).toEqual([0, 1, 2]);
    list.removeItems(["a", "zz"]);
    expect(state().order).toEqual(["b", "c"]);
    expect(countOf(state(), "downloading")).toBe(0);
    list.replaceItems([item("x", "paused"), item("y", "paused"), item("x")]);
    expect(state().order).toEqual(["x", "y"]);
    expect(list.get("b")).toBeUndefined();
    expect(state().counts).toEqual({ paused: 2 });
    expect(list.list().map((i) => i.id)).toEqual(["x", "y"]);
  });

  it("replaces only the changed item, and changes the shape only for membership, order and status", () => {
    const { list, state, changed } = setup();
    list.addItems([item("a"), item("b")]);
    changed.mockClear();
    const b = list.get("b");
    const { shape, revision } = state();

    list.updateItem("a", { progress: 10 });
    expect(list.get("a")!.progress).toBe(10);
    expect(list.get("b")).toBe(b);
    expect(state().revision).toBe(revision + 1);
    expect(state().shape).toBe(shape);
    expect(changed).not.toHaveBeenCalled();

    list.updateItem("a", { progress: 10 });
    expect(state().revision).toBe(revision + 1);

    list.updateItem("a", { status: "paused" });
    expect(state().shape).toBe(shape + 1);
    expect(changed).toHaveBeenCalledTimes(1);

    list.setOrder(["b", "a"]);
    expect(state().order).toEqual(["b", "a"]);
    expect(state().shape).toBe(shape + 2);
    list.updateItem("gone", { status: "failed" });
    expect(state().shape).toBe(shape + 2);
  });

  it("tells a subscriber of one item about its own changes only", () => {
    const { list } = setup();
    list.addItems(Array.from({ length: 1000 }, (_, i) => item(`k${i}`)));
    const seen: Item[] = [];
    let last = list.store.getState().items.k5;
    list.store.subscribe((s) => {
      if (s.items.k5 !== last) seen.push((last = s.items.k5)!);
    });
    for (let i = 0; i < 50; i++) list.updateItem(`k${i % 10}`, { progress: i });
    expect(seen.map((i) => i.progress)).toEqual([5, 15, 25, 35, 45]);
  });

  it("tells its listeners each change of an item with the item before and after, once the state is published", () => {
    const { list, state } = setup();
    list.addItems([item("a"), item("b", "failed")]);
    const heard: string[] = [];
    const show = (i: Item | undefined) => (i ? `${i.status}:${i.progress}` : "-");
    const stop = list.store.getState().changes.listen((key, before, after) => {
      // what the listener is told is what the published state holds
      expect(state().items[key]).toBe(after);
      heard.push(`${key} ${show(before)} > ${show(after)}`);
    });
    list.updateItem("a", { progress: 10 });
    list.updateItem("a", { progress: 10 }); // no change, nothing told
    list.updateItem("zz", { progress: 1 });
    list.addItems([item("b"), item("c", "completed")]); // "b" is listed already
    list.removeItems(["b", "zz"]);
    list.replaceItems([item("d")]);
    stop();
    list.updateItem("d", { status: "failed" });
    expect(heard).toEqual([
      "a pending:0 > pending:10",
      "c - > completed:0",
      "b failed:0 > -",
      "a pending:10 > -",
      "c completed:0 > -",
      "d - > pending:0",
    ]);
  });
});

describe("followShape", () => {
  /** A clock whose timers run only when the test moves its time. */
  function manualClock() {
    let now = 1_000;
    const timers = new Map<number, { at: number; run: () => void }>();
    let next = 1;
    const clock: Clock = {
      now: () => now,
      setTimeout: (run, ms) => {
        timers.set(next, { at: now + ms, run });
        return next++ as unknown as TimerHandle;
      },
      clearTimeout: (handle) => void timers.delete(handle as unknown as number),
      setInterval: () => 0 as unknown as TimerHandle,
      clearInterval: () => {},
    };
    const advance = (ms: number) => {
      now += ms;
      for (const [id, timer] of [...timers]) {
        if (timer.at <= now) {
          timers.delete(id);
          timer.run();
        }
      }
    };
    return { clock, advance };
  }
  const items = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `i${i}`, status: "pending", progress: 0 }));

  it("looks at once at a short list, and at most every FOLLOW_MS on the given clock at a long one", () => {
    const { clock, advance } = manualClock();
    for (const [length, atOnce] of [
      [10, true],
      [LARGE_LIST, false],
    ] as const) {
      const list = createTransferList<Item, Partial<Item>>(
        (i) => i.id,
        merge,
        () => {},
      );
      list.addItems(items(length));
      const look = vi.fn();
      const stop = followShape(list.store, look, clock);
      list.updateItem("i1", { status: "failed" });
      list.updateItem("i2", { status: "failed" });
      list.updateItem("i3", { progress: 5 }); // not a change of shape
      if (atOnce) {
        expect(look).toHaveBeenCalledTimes(2);
      } else {
        expect(look).not.toHaveBeenCalled();
        advance(FOLLOW_MS);
        expect(look).toHaveBeenCalledTimes(1);
      }
      stop();
    }
  });
});
