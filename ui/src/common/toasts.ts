// Short-lived notifications. One store for the whole run, independent of any screen, so that
// managers which are not screens can raise them too. Listeners get a copy of the list after
// every change; the main screen draws it.

import { withDefaults } from "../service/options";

export type ToastType = "error" | "success" | "warning";

export interface Toast {
  id: string;
  type?: ToastType;
  message: string;
  duration: number;
}

export const TOAST_LIMIT = 4;
export const DEFAULT_DURATION = 4000;
export const ERROR_DURATION = 6000;

type Listener = (toasts: Toast[]) => void;

let toasts: Toast[] = [];
let counter = 0;
const listeners = new Set<Listener>();

function emit(): void {
  for (const listener of listeners) listener([...toasts]);
}

export function showToast(toast: { type?: ToastType; message: string; duration?: number }): string {
  const created: Toast = withDefaults<Toast>(
    { id: `toast-${counter++}`, message: "", duration: DEFAULT_DURATION },
    toast,
  );
  toasts = [...toasts, created];
  if (toasts.length > TOAST_LIMIT) toasts = toasts.slice(-TOAST_LIMIT);
  emit();
  if (created.duration > 0) setTimeout(() => dismissToast(created.id), created.duration);
  return created.id;
}

export function showError(message: string): string {
  return showToast({ type: "error", message, duration: ERROR_DURATION });
}

export function dismissToast(id: string): void {
  const next = toasts.filter((t) => t.id !== id);
  if (next.length === toasts.length) return;
  toasts = next;
  emit();
}

export function subscribeToasts(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function currentToasts(): Toast[] {
  return [...toasts];
}

/** Test seam: a fresh run. */
export function resetToastsForTest(): void {
  toasts = [];
  counter = 0;
  listeners.clear();
}
