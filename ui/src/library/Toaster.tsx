// The notification stack, bottom-right, above everything.
import { AnimatePresence, motion } from "motion/react";
import { X } from "lucide-react";
import { cn } from "../components/cn";
import { useToastList } from "../common/toastList";
import { dismissToast } from "../common/toasts";

const styles: Record<string, string> = {
  error: "bg-red-600/90 border-red-500/60 text-white",
  success: "bg-green-600/90 border-green-500/60 text-white",
  warning: "bg-amber-500/90 border-amber-400/60 text-white",
  neutral: "bg-popover/90 border-border text-popover-foreground",
};

export function Toaster() {
  const toasts = useToastList((s) => s.toasts);
  return (
    <div
      className="pointer-events-none fixed right-4 bottom-4 z-[100] flex w-full max-w-[384px] flex-col gap-2"
      aria-live="polite"
    >
      <AnimatePresence initial={false}>
        {toasts.map((toast) => (
          <motion.div
            key={toast.id}
            layout
            role={toast.type === "error" ? "alert" : "status"}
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
              onClick={() => dismissToast(toast.id)}
              className="-mr-1 shrink-0 cursor-pointer rounded p-0.5 opacity-80 hover:opacity-100"
            >
              <X className="h-4 w-4" />
            </button>
          </motion.div>
        ))}
      </AnimatePresence>
    </div>
  );
}
