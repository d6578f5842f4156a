// The notification stack, bottom-right, above everything, and the screen's live region: each new
// notification is announced there once (the boxes themselves are no live regions, so nothing is
// said twice).
import { AnimatePresence, motion, MotionConfig } from "motion/react";
import { X } from "lucide-react";
import { useEffect, useRef } from "react";
import { announce } from "../components/announcer";
import { cn } from "../components/cn";
import { LiveRegion } from "../components/LiveRegion";
import { useToastList } from "../common/toastList";
import { dismissToast } from "../common/toasts";

const styles: Record<string, string> = {
  error: "bg-red-700/95 border-red-600/60 text-white",
  success: "bg-green-700/95 border-green-600/60 text-white",
  warning: "bg-amber-700/95 border-amber-600/60 text-white",
  neutral: "bg-popover/95 border-border text-popover-foreground",
};

/** Announces the notifications that arrive while the screen is up (not those it found). */
function useAnnounceToasts(): void {
  const toasts = useToastList((s) => s.toasts);
  const seen = useRef<Set<string> | null>(null);
  useEffect(() => {
    if (seen.current === null) {
      seen.current = new Set(toasts.map((t) => t.id));
      return;
    }
    for (const toast of toasts) {
      if (seen.current.has(toast.id)) continue;
      seen.current.add(toast.id);
      announce(toast.type === "error" ? `Error: ${toast.message}` : toast.message);
    }
  }, [toasts]);
}

export function Toaster() {
  const toasts = useToastList((s) => s.toasts);
  useAnnounceToasts();
  return (
    <>
      <LiveRegion />
      <section
        aria-label="Notifications"
        className="pointer-events-none fixed right-4 bottom-4 z-[100] flex w-full max-w-[384px] flex-col gap-2"
      >
        <MotionConfig reducedMotion="user">
          <AnimatePresence initial={false}>
            {toasts.map((toast) => (
              <motion.div
                key={toast.id}
                layout
                data-testid="toast"
                data-toast-type={toast.type ?? "neutral"}
                initial={{ opacity: 0, y: 20, scale: 0.95 }}
                animate={{ opacity: 1, y: 0, scale: 1 }}
                exit={{ opacity: 0, y: 10, scale: 0.95 }}
                transition={{ duration: 0.2 }}
                className={cn(
                  "pointer-events-auto flex items-start gap-3 rounded-lg border px-4 py-3 shadow-lg backdrop-blur-md",
                  styles[toast.type ?? "neutral"],
                )}
              >
                <p className="min-w-0 flex-1 text-sm break-words">{toast.message}</p>
                <button
                  type="button"
                  aria-label="Dismiss notification"
                  title="Dismiss notification"
                  onClick={() => dismissToast(toast.id)}
                  className="-mr-1 shrink-0 cursor-pointer rounded p-0.5 opacity-90 hover:opacity-100"
                >
                  <X className="h-4 w-4" />
                </button>
              </motion.div>
            ))}
          </AnimatePresence>
        </MotionConfig>
      </section>
    </>
  );
}
