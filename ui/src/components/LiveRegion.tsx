// The one polite live region of the main screen, out of sight: each announcement (announcer) is
// added to it once and read after what the screen reader is saying.
import { useAnnouncements } from "./announcer";

export function LiveRegion() {
  const list = useAnnouncements((s) => s.list);
  return (
    <div role="status" aria-live="polite" aria-atomic="false" className="sr-only" data-testid="live-region">
      {list.map((a) => (
        <p key={a.id}>{a.text}</p>
      ))}
    </div>
  );
}
