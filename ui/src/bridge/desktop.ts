// The desktop around the window, as the shell offers it to the page: files dragged onto the
// window from other programs, desktop notifications, and whether the window has the focus.
// Typed views of the shell's platform operations and events (core/shell/README.md). Outside the
// desktop shell no event ever arrives and the calls reject as `invoke` does.

import { errorText } from "./bridge";

/** The pointer drags something from another program over the page (CSS pixels of the page). */
export interface DragOver {
  x: number;
  y: number;
  /** It carries files or folders of this computer: a drop there would be taken. */
  files: boolean;
}

/** Files and folders of this computer dropped on the page, at (x, y). */
export interface FilesDropped {
  x: number;
  y: number;
  /** Absolute local paths, in the order dropped; folders without a trailing slash. */
  paths: string[];
  /** How many dropped items were left out (web links, files of another computer). */
  skipped: number;
}

/** Why a drop brought nothing to upload. */
export type DropRefusalReason = "link" | "remote" | "text" | "unsupported";

export interface DropRefused {
  x: number;
  y: number;
  reason: DropRefusalReason;
}

export interface DesktopNotification {
  /** Names the notification: one sent with the id of an earlier one replaces it. */
  id: string;
  title: string;
  body?: string;
  /** Handed back in `notification-activated` when the user clicks it. */
  tab?: string | null;
}

/** Name → [arguments, result], as in CommandMap. */
export interface DesktopCommandMap {
  /** Resolves true when the notification was sent, false while the window has the focus. */
  "notification.send": [DesktopNotification, boolean];
  "window.is_focused": [undefined, boolean];
}

/** The shell's desktop events and their payloads. */
export interface DesktopEventMap {
  "drag-over": DragOver;
  /** The drag left the page; also sent just before its drop. */
  "drag-leave": null;
  "files-dropped": FilesDropped;
  "drop-refused": DropRefused;
  /** The user clicked a notification; the window is already in front. */
  "notification-activated": { tab: string | null };
  "window-focus-changed": { focused: boolean };
}

export type DesktopEventName = keyof DesktopEventMap;

async function call<C extends keyof DesktopCommandMap>(
  cmd: C,
  args: DesktopCommandMap[C][0],
): Promise<DesktopCommandMap[C][1]> {
  const bridge = typeof window === "undefined" ? undefined : window.__VANTRI__;
  if (!bridge) throw "The desktop bridge is not available";
  try {
    const result = args === undefined ? await bridge.invoke(cmd) : await bridge.invoke(cmd, args);
    return result as DesktopCommandMap[C][1];
  } catch (error) {
    throw errorText(error);
  }
}

/** Shows a desktop notification unless the window has the focus; resolves whether it did. */
export function sendDesktopNotification(notification: DesktopNotification): Promise<boolean> {
  return call("notification.send", notification);
}

/** Whether the window has the keyboard focus now (`window-focus-changed` tells of changes). */
export function isWindowFocused(): Promise<boolean> {
  return call("window.is_focused", undefined);
}

/** Subscribes to a desktop event; returns the function that ends the subscription. */
export function listenDesktop<E extends DesktopEventName>(
  event: E,
  handler: (payload: DesktopEventMap[E]) => void,
): () => void {
  const bridge = typeof window === "undefined" ? undefined : window.__VANTRI__;
  if (!bridge) return () => {};
  let active = true;
  const unlisten = bridge.listen(event, (payload) => {
    if (active) handler(payload as DesktopEventMap[E]);
  });
  return () => {
    if (!active) return;
    active = false;
    unlisten();
  };
}
