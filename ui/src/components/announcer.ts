// The page's one channel for what assistive technology should say: status changes that matter (a
// transfer done, a notification) are announced once, through the polite live region that the main
// screen draws (LiveRegion). Progress is never announced.
import { create } from "zustand";

export interface Announcement {
  id: number;
  text: string;
}

/** The last few announcements; the region shows them, so that a new one is an addition. */
const KEEP = 3;

export const useAnnouncements = create<{ list: Announcement[] }>(() => ({ list: [] }));

let nextId = 0;

/** Says `text` once, politely (after what is being read). Empty text says nothing. */
export function announce(text: string): void {
  const said = text.trim();
  if (!said) return;
  useAnnouncements.setState((s) => ({ list: [...s.list, { id: nextId++, text: said }].slice(-KEEP) }));
}

/** Forgets every announcement (tests). */
export function resetAnnouncementsForTest(): void {
  useAnnouncements.setState({ list: [] });
}
