// The view-control group shared by the projects toolbar and the video toolbar.
import {
  Eye,
  Info,
  LayoutGrid,
  List,
  Maximize2,
  Minimize2,
  RectangleHorizontal,
  RectangleVertical,
  ScanEye,
  Square,
  Tag,
  type LucideIcon,
} from "lucide-react";
import type { ReactNode } from "react";
import { cn } from "../components/cn";
import { setLibrary, useLibrary } from "./libraryStore";
import { setViewPreference, usePreferences } from "../common/preferences";

function Control({
  label,
  active,
  onClick,
  children,
}: {
  label: string;
  active: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      aria-pressed={active}
      onClick={onClick}
      className={cn(
        "inline-flex h-7 min-w-7 cursor-pointer items-center justify-center rounded-md px-1 text-xs font-semibold transition-colors",
        active ? "bg-brand/15 text-brand-ink" : "text-muted-foreground hover:bg-accent hover:text-foreground",
      )}
    >
      {children}
    </button>
  );
}

function Group({ children }: { children: ReactNode }) {
  return (
    <div className="flex shrink-0 items-center gap-px rounded-lg border border-border bg-muted/40 p-0.5">
      {children}
    </div>
  );
}

const icon = (Icon: LucideIcon) => <Icon className="h-3.5 w-3.5" />;

export function ViewControls() {
  const viewMode = useLibrary((s) => s.viewMode);
  const p = usePreferences();
  return (
    <div className="flex shrink-0 items-center gap-1">
      <Group>
        <Control label="Grid View" active={viewMode === "grid"} onClick={() => setLibrary({ viewMode: "grid" })}>
          {icon(LayoutGrid)}
        </Control>
        <Control label="List View" active={viewMode === "list"} onClick={() => setLibrary({ viewMode: "list" })}>
          {icon(List)}
        </Control>
      </Group>
      <Group>
        {(["S", "M", "L"] as const).map((size) => (
          <Control
            key={size}
            label={size}
            active={p.cardSize === size}
            onClick={() => setViewPreference("cardSize", size)}
          >
            {size}
          </Control>
        ))}
      </Group>
      <Group>
        <Control
          label="Wide"
          active={p.aspectRatio === "wide"}
          onClick={() => setViewPreference("aspectRatio", "wide")}
        >
          {icon(RectangleHorizontal)}
        </Control>
        <Control
          label="Square"
          active={p.aspectRatio === "square"}
          onClick={() => setViewPreference("aspectRatio", "square")}
        >
          {icon(Square)}
        </Control>
        <Control
          label="Portrait"
          active={p.aspectRatio === "portrait"}
          onClick={() => setViewPreference("aspectRatio", "portrait")}
        >
          {icon(RectangleVertical)}
        </Control>
      </Group>
      <Group>
        <Control
          label="Fill"
          active={p.thumbnailScale === "fill"}
          onClick={() => setViewPreference("thumbnailScale", "fill")}
        >
          {icon(Maximize2)}
        </Control>
        <Control
          label="Fit"
          active={p.thumbnailScale === "fit"}
          onClick={() => setViewPreference("thumbnailScale", "fit")}
        >
          {icon(Minimize2)}
        </Control>
      </Group>
      <Group>
        <Control
          label="Toggle Info"
          active={p.showCardInfo}
          onClick={() => setViewPreference("showCardInfo", !p.showCardInfo)}
        >
          {icon(Info)}
        </Control>
        <Control
          label="Toggle Thumbnails"
          active={p.showThumbnails}
          onClick={() => setViewPreference("showThumbnails", !p.showThumbnails)}
        >
          {icon(Eye)}
        </Control>
        <Control
          label="Toggle Status"
          active={p.showStatus}
          onClick={() => setViewPreference("showStatus", !p.showStatus)}
        >
          {icon(Tag)}
        </Control>
        <Control
          label="Toggle Scrub Preview"
          active={p.showScribing}
          onClick={() => setViewPreference("showScribing", !p.showScribing)}
        >
          {icon(ScanEye)}
        </Control>
      </Group>
    </div>
  );
}

/** Grid column minimum for a card size; anything unlisted lays out as "L". */
export function columnWidth(cardSize: string, widths: { S: number; M: number; L: number }): number {
  return cardSize === "S" ? widths.S : cardSize === "M" ? widths.M : widths.L;
}

/** CSS aspect ratio of a tile; anything unlisted is the 3:4 portrait tile. */
export function tileAspect(aspectRatio: string): string {
  return aspectRatio === "wide" ? "16 / 9" : aspectRatio === "square" ? "1 / 1" : "3 / 4";
}
