// The notification list as the main screen draws it. It follows the store through one
// subscription made when the interface starts and kept for the whole run, so a main screen drawn
// after a sign-out and a new sign-in shows the list as it is now: notifications that expired
// meanwhile are gone and ones raised meanwhile are there.

import { create } from "zustand";
import { currentToasts, subscribeToasts, type Toast } from "./toasts";

export const useToastList = create<{ toasts: Toast[] }>(() => ({ toasts: currentToasts() }));

/** Starts following the store; returns the function that stops it. Called once at start. */
export function followToasts(): () => void {
  useToastList.setState({ toasts: currentToasts() });
  return subscribeToasts((toasts) => useToastList.setState({ toasts }));
}
