// What the transfers panel's tab bar and footer show for a list: which bulk buttons are offered,
// the select-all box's state, the label beside it, and the footer's counts. Everything is read
// from the list's counts per status and the selection, never by walking the list, so a list of
// ten thousand costs the same as a list of ten; only the statuses of selected items take a pass
// over the selection (`selectedStatuses`).

import type { TransfersTab } from "./panelState";

export type DownloadBulk =
  | "pauseSelected"
  | "resumeSelected"
  | "clearSelected"
  | "pauseAll"
  | "resumeAll"
  | "verifyAll"
  | "clearCompleted"
  | "clearAll";
export type UploadBulk = "pauseSelected" | "resumeSelected" | "clearSelected";

export type Counts = Readonly<Record<string, number>>;

const has = (counts: Counts, ...statuses: string[]) => statuses.some((s) => (counts[s] ?? 0) > 0);

/**
 * The statuses present among the selected items; keys no longer listed are skipped. A pass over
 * the selection, so callers keep its result until the selection or a status changes.
 */
export function selectedStatuses(
  selection: ReadonlySet<string>,
  statusOf: (key: string) => string | undefined,
): ReadonlySet<string> {
  const found = new Set<string>();
  for (const key of selection) {
    const status = statusOf(key);
    if (status !== undefined) found.add(status);
  }
  return found;
}

/** The selection's buttons, shared by both tabs: pause what runs, resume what waits, clear. */
function selectionOffers(selected: ReadonlySet<string>, running: string): UploadBulk[] {
  const offers: UploadBulk[] = [];
  if (selected.has(running)) offers.push("pauseSelected");
  if (selected.has("paused") || selected.has("failed") || selected.has("pending")) offers.push("resumeSelected");
  offers.push("clearSelected");
  return offers;
}

/**
 * The downloads tab's bulk buttons: the selection's while something is selected, otherwise the
 * whole list's, each only when it has something to act on.
 */
export function downloadOffers(
  counts: Counts,
  listLength: number,
  selectionSize: number,
  selected: ReadonlySet<string>,
): DownloadBulk[] {
  if (selectionSize > 0) return selectionOffers(selected, "downloading");
  const offers: DownloadBulk[] = [];
  if (has(counts, "downloading")) offers.push("pauseAll");
  if (has(counts, "paused", "failed")) offers.push("resumeAll");
  if (has(counts, "completed")) offers.push("verifyAll", "clearCompleted");
  if (listLength > 0) offers.push("clearAll");
  return offers;
}

/** The uploads tab's bulk buttons: only the selection's, while something is selected. */
export function uploadOffers(selectionSize: number, selected: ReadonlySet<string>): UploadBulk[] {
  return selectionSize > 0 ? selectionOffers(selected, "uploading") : [];
}

export type SelectAll = "all" | "some" | "none";

/** "all" when every listed item is selected (an empty list has nothing selected). */
export function selectAllState(selectionSize: number, listLength: number): SelectAll {
  if (selectionSize === 0 || listLength === 0) return "none";
  return selectionSize >= listLength ? "all" : "some";
}

/** The text beside the select-all box: the selection's size, else the list's ("1 download", "12 uploads"). */
export function selectionLabel(tab: TransfersTab, selectionSize: number, listLength: number): string {
  if (selectionSize > 0) return `${selectionSize} Selected`;
  return `${listLength} ${listLength === 1 ? tab.slice(0, -1) : tab}`;
}

/** Items that count as finished: a processing upload has left the machine already. */
export function completedCount(tab: TransfersTab, counts: Counts): number {
  return (counts.completed ?? 0) + (tab === "uploads" ? (counts.processing ?? 0) : 0);
}

/** The footer's summary of the open tab. */
export function footerText(tab: TransfersTab, counts: Counts, listLength: number): string {
  return `${completedCount(tab, counts)} completed / ${listLength} total`;
}
