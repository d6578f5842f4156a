import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  currentToasts,
  dismissToast,
  resetToastsForTest,
  showError,
  showToast,
  subscribeToasts,
  type Toast,
} from "./toasts";

beforeEach(() => {
  vi.useFakeTimers();
  resetToastsForTest();
});
afterEach(() => vi.useRealTimers());

describe("toast store", () => {
  it("keeps the last four of five, the first gone at once, ids counting from toast-0", () => {
    for (let i = 0; i < 5; i++) showToast({ message: `m${i}` });
    expect(currentToasts().map((t) => t.message)).toEqual(["m1", "m2", "m3", "m4"]);
    expect(currentToasts().map((t) => t.id)).toEqual(["toast-1", "toast-2", "toast-3", "toast-4"]);
  });

  it.each([
    { name: "default", raise: () => showToast({ type: "success", message: "x" }), lasts: 4000 },
    { name: "showError", raise: () => showError("x"), lasts: 6000 },
    { name: "custom", raise: () => showToast({ message: "x", duration: 1500 }), lasts: 1500 },
  ])("$name notifications last $lasts ms", ({ raise, lasts }) => {
    raise();
    vi.advanceTimersByTime(lasts - 1);
    expect(currentToasts()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(currentToasts()).toHaveLength(0);
  });

  it("keeps a notification with duration 0 until it is dismissed", () => {
    const id = showToast({ type: "warning", message: "sticky", duration: 0 });
    vi.advanceTimersByTime(60_000);
    expect(currentToasts()).toHaveLength(1);
    dismissToast(id);
    expect(currentToasts()).toHaveLength(0);
  });

  it("notifies listeners with copies; a second dismissal and a pushed-out toast's timer change nothing", () => {
    const seen: Toast[][] = [];
    const unsubscribe = subscribeToasts((list) => seen.push(list));
    const first = showToast({ message: "a" });
    for (let i = 0; i < 4; i++) showToast({ message: `b${i}`, duration: 0 });
    expect(seen).toHaveLength(5);
    seen[0]!.length = 0; // a listener mutating its copy does not touch the store
    dismissToast("toast-2");
    dismissToast("toast-2");
    expect(seen).toHaveLength(6);
    vi.advanceTimersByTime(4000); // the pushed-out first toast's timer fires and finds nothing
    expect(seen).toHaveLength(6);
    expect(currentToasts().map((t) => t.id)).toEqual(["toast-1", "toast-3", "toast-4"]);
    expect(first).toBe("toast-0");
    unsubscribe();
    showToast({ message: "c" });
    expect(seen).toHaveLength(6);
  });
});

describe("options over the defaults", () => {
  it("an explicit undefined duration keeps the default: the notification still closes after 4 s", () => {
    showToast({ message: "x", duration: undefined });
    expect(currentToasts()[0]?.duration).toBe(4000);
    vi.advanceTimersByTime(4000);
    expect(currentToasts()).toHaveLength(0);
  });
});
