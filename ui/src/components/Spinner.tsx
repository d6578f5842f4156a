// The one busy indicator: an image named for what is busy, or hidden from assistive technology
// (`label` null) where text beside it says so already. It is no live region: what is worth saying
// when it ends is said once through the announcer (LiveRegion).
import { LoaderCircle } from "lucide-react";
import { cn } from "./cn";

export function Spinner({ className, label = "Loading" }: { className?: string; label?: string | null }) {
  const classes = cn("h-4 w-4 animate-spin", className);
  if (label === null) return <LoaderCircle aria-hidden className={classes} />;
  return <LoaderCircle role="img" aria-label={label} aria-hidden={false} className={classes} />;
}
