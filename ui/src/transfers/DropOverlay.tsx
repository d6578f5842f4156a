// While files are dragged over the open project, a ring around where they would go and a line
// saying so; nothing takes pointer events, so the drag goes on as before.
import { useLayoutEffect, useState } from "react";
import { useDropTarget } from "./drops";

export function DropOverlay() {
  const target = useDropTarget((s) => s.target);
  const [rect, setRect] = useState<DOMRect | null>(null);
  useLayoutEffect(() => setRect(target ? target.element.getBoundingClientRect() : null), [target]);
  if (!target || !rect) return null;
  return (
    <div
      aria-hidden="true"
      data-testid="drop-target"
      className="pointer-events-none fixed z-50 rounded-md border-2 border-dashed border-brand bg-brand/10"
      style={{ left: rect.left, top: rect.top, width: rect.width, height: rect.height }}
    >
      <span className="absolute top-1/2 left-1/2 -translate-x-1/2 -translate-y-1/2 rounded-md bg-brand px-3 py-1.5 text-xs font-medium whitespace-nowrap text-white shadow-lg">
        Drop to upload into {target.name}
      </span>
    </div>
  );
}
