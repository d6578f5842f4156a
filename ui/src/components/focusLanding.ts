// Where the keyboard's focus lands when the screen it was on goes away (signing in replaces the
// sign-in screen, opening a project replaces the projects): the new screen's main area takes it,
// so that the next Tab starts there instead of at the top of the window. Focus that is somewhere
// already (a dialog, a field) is left alone.
import { useEffect, type RefObject } from "react";

/** Focuses `target` (which has tabIndex -1) once it is drawn, when nothing holds the focus. */
export function useFocusLanding(target: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const active = document.activeElement;
    if (active && active !== document.body && active !== document.documentElement) return;
    target.current?.focus({ preventScroll: true });
  }, [target]);
}
