import { describe, expect, it } from "vitest";
import {
  completedCount,
  downloadOffers,
  footerText,
  selectAllState,
  selectedStatuses,
  selectionLabel,
  uploadOffers,
} from "./panelOffers";

const none = new Set<string>();
const statuses = (...s: string[]) => new Set(s);

describe("the downloads tab's bulk buttons", () => {
  it.each([
    ["an empty list offers nothing", {}, 0, []],
    ["only waiting items: Clear All alone", { pending: 4 }, 4, ["clearAll"]],
    ["a running item: Pause All", { downloading: 1, pending: 2 }, 3, ["pauseAll", "clearAll"]],
    ["a paused item: Resume All", { paused: 1 }, 1, ["resumeAll", "clearAll"]],
    ["a failed item: Resume All", { failed: 2 }, 2, ["resumeAll", "clearAll"]],
    [
      "a finished item: Verify All and Clear Completed",
      { completed: 3 },
      3,
      ["verifyAll", "clearCompleted", "clearAll"],
    ],
    [
      "every status at once: every button, in the bar's order",
      { downloading: 1, paused: 1, failed: 1, completed: 1, pending: 1 },
      5,
      ["pauseAll", "resumeAll", "verifyAll", "clearCompleted", "clearAll"],
    ],
    ["a status count of 0 offers nothing for it", { downloading: 0, completed: 0, pending: 1 }, 1, ["clearAll"]],
  ] as const)("%s", (_, counts, length, offers) => {
    expect(downloadOffers(counts, length, 0, none)).toEqual(offers);
  });

  it.each([
    [
      "a running and a waiting item: Pause, Resume, Clear",
      statuses("downloading", "pending"),
      ["pauseSelected", "resumeSelected", "clearSelected"],
    ],
    ["only running items: Pause and Clear", statuses("downloading"), ["pauseSelected", "clearSelected"]],
    ["a failed item: Resume and Clear", statuses("failed"), ["resumeSelected", "clearSelected"]],
    ["a paused item: Resume and Clear", statuses("paused"), ["resumeSelected", "clearSelected"]],
    ["only finished items: Clear alone", statuses("completed"), ["clearSelected"]],
  ] as const)("with a selection, only the selection's buttons: %s", (_, selected, offers) => {
    // The list's own state would offer every whole-list button; a selection replaces them all.
    const counts = { downloading: 1, paused: 1, failed: 1, completed: 1, pending: 1 };
    expect(downloadOffers(counts, 5, selected.size, selected)).toEqual(offers);
  });
});

describe("the uploads tab's bulk buttons", () => {
  it("offers nothing without a selection", () => {
    expect(uploadOffers(0, none)).toEqual([]);
  });

  it.each([
    [statuses("uploading", "paused"), ["pauseSelected", "resumeSelected", "clearSelected"]],
    [statuses("pending"), ["resumeSelected", "clearSelected"]],
    [statuses("processing", "completed"), ["clearSelected"]],
    // A running download's status means nothing on the uploads tab.
    [statuses("downloading"), ["clearSelected"]],
  ] as const)("selected %o: %o", (selected, offers) => {
    expect(uploadOffers(selected.size, selected)).toEqual(offers);
  });
});

describe("the statuses of the selection", () => {
  const table: Record<string, string> = { a: "pending", b: "downloading", c: "completed" };
  const statusOf = (key: string) => table[key];

  it("gathers the statuses of the selected items only, skipping keys no longer listed", () => {
    expect(selectedStatuses(new Set(["a", "c", "gone"]), statusOf)).toEqual(new Set(["pending", "completed"]));
    expect(selectedStatuses(new Set(), statusOf)).toEqual(new Set());
  });
});

describe("the select-all box and its label", () => {
  it.each([
    [0, 0, "none"],
    [0, 5, "none"],
    [2, 5, "some"],
    [5, 5, "all"],
  ] as const)("%i of %i selected: %s", (selected, length, state) => {
    expect(selectAllState(selected, length)).toBe(state);
  });

  it("names the selection while there is one, else the list's length", () => {
    expect(selectionLabel("uploads", 0, 12)).toBe("12 uploads");
    expect(selectionLabel("downloads", 0, 0)).toBe("0 downloads");
    expect(selectionLabel("downloads", 0, 1)).toBe("1 download");
    expect(selectionLabel("uploads", 0, 1)).toBe("1 upload");
    expect(selectionLabel("downloads", 3, 12)).toBe("3 Selected");
  });
});

describe("the footer's counts", () => {
  const counts = { completed: 2, processing: 3, pending: 1, failed: 1 };

  it("counts processing uploads as completed, but nothing else", () => {
    expect(completedCount("uploads", counts)).toBe(5);
    expect(completedCount("downloads", counts)).toBe(2);
    expect(footerText("uploads", counts, 7)).toBe("5 completed / 7 total");
    expect(footerText("downloads", {}, 0)).toBe("0 completed / 0 total");
  });
});
