// The transfers panel: a modal card of fixed height over a dimmed, blurred backdrop, with an
// "Uploads" and a "Downloads" tab. Each tab has a bar with the select-all box, a label and the bulk
// buttons that apply, the list's cards in queue order, and a footer with the tab's counts.
//
// Lists run to many thousands of items while a few of them report progress several times a
// second. The lists are virtualised (only the cards on screen, and a few either side, are on the
// page; every card has the same height, and each row is laid out and painted on its own), a card
// reads its own item from the store and re-renders for that item's changes only, and the bars
// read counts per status instead of walking the list.
import { useVirtualizer } from "@tanstack/react-virtual";
import {
  ArrowDownToLine,
  ArrowUpFromLine,
  CheckCheck,
  Pause,
  Play,
  ShieldCheck,
  Trash2,
  Upload,
  X,
  type LucideIcon,
} from "lucide-react";
import { memo, useCallback, useMemo, useRef, type ComponentType } from "react";
import { Button } from "../components/Button";
import { cn } from "../components/cn";
import { Modal } from "../components/Modal";
import { SelectBox } from "../common/SelectBox";
import { downloadCardView, uploadCardView, type CardButton, type CardView } from "./panelCards";
import {
  downloadOffers,
  footerText,
  selectAllState,
  selectedStatuses,
  selectionLabel,
  uploadOffers,
  type Counts,
  type DownloadBulk,
  type SelectAll,
} from "./panelOffers";
import { TRANSFER_CARD_HEIGHT, TransferItemCard } from "./TransferItemCard";
import {
  downloadOps,
  toggleSelectAll,
  toggleSelected,
  uploadOps,
  useTransferSelection,
  type TransferKind,
} from "./transferOps";
import { useDownloads } from "./downloads";
import { closeTransfersPanel, openTransfersPanel, useTransfersPanel } from "./panelState";
import { useUploads } from "./uploadStore";

/** Space between two cards. */
const CARD_GAP = 8;
const LIST_PADDING = 12;

interface BulkButton {
  label: string;
  icon: LucideIcon;
  destructive?: boolean;
  run: () => void;
}

const DOWNLOAD_BULK: Record<DownloadBulk, BulkButton> = {
  pauseSelected: { label: "Pause", icon: Pause, run: () => downloadOps.pauseSelected() },
  resumeSelected: { label: "Resume", icon: Play, run: () => downloadOps.resumeSelected() },
  clearSelected: { label: "Clear", icon: Trash2, destructive: true, run: () => downloadOps.clearSelected() },
  pauseAll: { label: "Pause All", icon: Pause, run: () => downloadOps.pauseAll() },
  resumeAll: { label: "Resume All", icon: Play, run: () => downloadOps.resumeAll() },
  verifyAll: { label: "Verify All", icon: ShieldCheck, run: () => downloadOps.verifyAll() },
  clearCompleted: { label: "Clear Completed", icon: CheckCheck, run: () => downloadOps.clearCompleted() },
  clearAll: { label: "Clear All", icon: Trash2, destructive: true, run: () => downloadOps.clearAll() },
};

const UPLOAD_BULK: Record<"pauseSelected" | "resumeSelected" | "clearSelected", BulkButton> = {
  pauseSelected: { label: "Pause", icon: Pause, run: () => uploadOps.pauseSelected() },
  resumeSelected: { label: "Resume", icon: Play, run: () => uploadOps.resumeSelected() },
  clearSelected: { label: "Clear", icon: Trash2, destructive: true, run: () => uploadOps.clearSelected() },
};

// ---------------------------------------------------------------------------------------------
// Cards

interface CardHandlers {
  play: () => void;
  pause: () => void;
  retry: () => void;
  verify?: () => void;
  openFolder?: () => void;
  remove: () => void;
  select: () => void;
}

/** The card of one item, with the handlers its state allows. */
function ItemCard({
  view,
  item,
  handlers,
  selected,
}: {
  view: CardView;
  item: {
    status: string;
    phase?: string;
    progress: number;
    error?: string;
    check?: string;
    speed?: number;
    eta?: number;
  };
  handlers: CardHandlers;
  selected: boolean;
}) {
  const on = (button: CardButton, run: (() => void) | undefined) => (view.buttons.has(button) ? run : undefined);
  return (
    <TransferItemCard
      label={view.label}
      sub={view.sub}
      progress={item.progress}
      status={item.status}
      phase={item.phase}
      error={item.error}
      check={item.check}
      speed={item.speed}
      eta={item.eta}
      onPlay={on("play", handlers.play)}
      onPause={on("pause", handlers.pause)}
      onRetry={on("retry", handlers.retry)}
      onVerify={on("verify", handlers.verify)}
      onOpenFolder={on("openFolder", handlers.openFolder)}
      onRemove={on("remove", handlers.remove)}
      isSelected={selected}
      onToggleSelect={handlers.select}
      showCheckbox
    />
  );
}

const DownloadEntry = memo(function DownloadEntry({ itemKey: videoId }: { itemKey: string }) {
  const item = useDownloads((s) => s.items[videoId]);
  const selected = useTransferSelection((s) => s.downloads.has(videoId));
  const handlers = useMemo<CardHandlers>(
    () => ({
      play: () => downloadOps.toggle(videoId),
      pause: () => downloadOps.pause(videoId),
      retry: () => downloadOps.toggle(videoId),
      verify: () => downloadOps.verify(videoId),
      openFolder: () => downloadOps.openFolder(videoId),
      remove: () => downloadOps.remove(videoId),
      select: () => toggleSelected("downloads", videoId),
    }),
    [videoId],
  );
  if (!item) return null;
  return <ItemCard view={downloadCardView(item)} item={item} handlers={handlers} selected={selected} />;
});

const UploadEntry = memo(function UploadEntry({ itemKey: id }: { itemKey: string }) {
  const item = useUploads((s) => s.items[id]);
  const selected = useTransferSelection((s) => s.uploads.has(id));
  const handlers = useMemo<CardHandlers>(
    () => ({
      play: () => uploadOps.resume(id),
      pause: () => uploadOps.pause(id),
      retry: () => uploadOps.retry(id),
      remove: () => uploadOps.remove(id),
      select: () => toggleSelected("uploads", id),
    }),
    [id],
  );
  if (!item) return null;
  return <ItemCard view={uploadCardView(item)} item={item} handlers={handlers} selected={selected} />;
});

// ---------------------------------------------------------------------------------------------
// The list of one tab

function TransferList({
  kind,
  order,
  Entry,
}: {
  kind: TransferKind;
  order: readonly string[];
  Entry: ComponentType<{ itemKey: string }>;
}) {
  const scrollRef = useRef<HTMLDivElement>(null);
  // The virtualiser places every item again whenever this function changes; a new one per draw
  // would cost a pass over the whole list at every frame of a scroll.
  const itemKey = useCallback((index: number) => order[index] ?? index, [order]);
  const virtualizer = useVirtualizer<HTMLDivElement, Element>({
    count: order.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => TRANSFER_CARD_HEIGHT + CARD_GAP,
    getItemKey: itemKey,
    paddingStart: LIST_PADDING,
    paddingEnd: LIST_PADDING - CARD_GAP,
    overscan: 6,
  });

  // Up and down move the focus to the same control of the card above or below, scrolling it into
  // view first when it is not on the page; Tab leaves the list.
  const onKeyDown = (e: React.KeyboardEvent<HTMLDivElement>) => {
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    const target = e.target as HTMLElement;
    const row = target.closest<HTMLElement>("[data-row-index]");
    if (!row) return;
    const controls = Array.from(row.querySelectorAll<HTMLElement>("button"));
    const position = Math.max(0, controls.indexOf(target));
    const next = Number(row.dataset.rowIndex) + (e.key === "ArrowDown" ? 1 : -1);
    if (next < 0 || next >= order.length) return;
    e.preventDefault();
    const focusIn = () => {
      const el = scrollRef.current?.querySelector<HTMLElement>(`[data-row-index="${next}"]`);
      if (!el) return false;
      const there = Array.from(el.querySelectorAll<HTMLElement>("button"));
      (there[Math.min(position, there.length - 1)] ?? el).focus();
      return true;
    };
    if (focusIn()) return;
    virtualizer.scrollToIndex(next, { align: "auto" });
    let tries = 0;
    const attempt = () => {
      if (!focusIn() && ++tries < 10) requestAnimationFrame(attempt);
    };
    requestAnimationFrame(attempt);
  };

  return (
    <div
      ref={scrollRef}
      className="min-h-0 flex-1 overflow-y-auto contain-content"
      data-testid="transfer-list"
      data-kind={kind}
    >
      {/* The arrows move the focus between the cards' controls. */}
      {/* eslint-disable-next-line jsx-a11y/no-noninteractive-element-interactions */}
      <div
        role="list"
        aria-label={kind === "uploads" ? "Uploads" : "Downloads"}
        className="relative"
        style={{ height: virtualizer.getTotalSize() }}
        onKeyDown={onKeyDown}
      >
        {virtualizer.getVirtualItems().map((row) => {
          const key = order[row.index];
          if (key === undefined) return null;
          return (
            <div
              key={key}
              role="listitem"
              aria-setsize={order.length}
              aria-posinset={row.index + 1}
              data-testid="transfer-row"
              data-kind={kind}
              data-key={key}
              data-row-index={row.index}
              className="absolute inset-x-4 top-0 contain-strict"
              style={{ height: TRANSFER_CARD_HEIGHT, transform: `translateY(${row.start}px)` }}
            >
              <Entry itemKey={key} />
            </div>
          );
        })}
      </div>
    </div>
  );
}

function EmptyList({ kind }: { kind: TransferKind }) {
  const Icon = kind === "uploads" ? ArrowUpFromLine : ArrowDownToLine;
  return (
    <div className="flex flex-1 flex-col items-center justify-center gap-2 text-center" data-testid="transfer-empty">
      <div className="mb-1 flex h-12 w-12 items-center justify-center rounded-full bg-muted">
        <Icon className="h-5 w-5 text-muted-foreground" />
      </div>
      <p className="text-sm font-medium">{kind === "uploads" ? "No uploads" : "No downloads"}</p>
      <p className="text-xs text-muted-foreground">
        {kind === "uploads" ? "Upload files from project view" : "Download files or projects"}
      </p>
    </div>
  );
}

// ---------------------------------------------------------------------------------------------
// A tab: its bar, its list, its footer

/** Checked when every item is selected; the downloads tab also shows the mixed state. */
function SelectAllBox({ kind, state }: { kind: TransferKind; state: SelectAll }) {
  const shown = state === "some" && kind === "uploads" ? "none" : state;
  return (
    <SelectBox
      state={shown}
      label={kind === "uploads" ? "Select all uploads" : "Select all downloads"}
      onClick={() => toggleSelectAll(kind)}
    />
  );
}

function TabBar({
  kind,
  order,
  selectionSize,
  buttons,
}: {
  kind: TransferKind;
  order: readonly string[];
  selectionSize: number;
  buttons: BulkButton[];
}) {
  return (
    <div className="flex h-11 shrink-0 items-center gap-2.5 border-b border-border px-4" data-testid="transfer-bar">
      <SelectAllBox kind={kind} state={selectAllState(selectionSize, order.length)} />
      <span className="min-w-0 flex-1 truncate text-xs font-medium text-muted-foreground" data-testid="selection-label">
        {selectionLabel(kind, selectionSize, order.length)}
      </span>
      <div className="flex shrink-0 items-center gap-1">
        {buttons.map(({ label, icon: Icon, destructive, run }) => (
          <button
            key={label}
            type="button"
            onClick={run}
            className={cn(
              "inline-flex h-7 cursor-pointer items-center gap-1.5 rounded-md px-2 text-xs font-medium transition-colors",
              destructive
                ? "text-destructive hover:bg-destructive/10"
                : "text-muted-foreground hover:bg-accent hover:text-foreground",
            )}
          >
            <Icon className="h-3.5 w-3.5" />
            {label}
          </button>
        ))}
      </div>
    </div>
  );
}

function TabFooter({ text, children }: { text: string; children?: React.ReactNode }) {
  return (
    <div className="flex h-12 shrink-0 items-center justify-between gap-3 border-t border-border bg-muted/40 px-4">
      <span className="text-xs text-muted-foreground tabular-nums" data-testid="transfer-footer">
        {text}
      </span>
      {children}
    </div>
  );
}

function TabBody({
  kind,
  order,
  counts,
  selectionSize,
  buttons,
  Entry,
  footerAction,
}: {
  kind: TransferKind;
  order: readonly string[];
  counts: Counts;
  selectionSize: number;
  buttons: BulkButton[];
  Entry: ComponentType<{ itemKey: string }>;
  footerAction?: React.ReactNode;
}) {
  return (
    <>
      <TabBar kind={kind} order={order} selectionSize={selectionSize} buttons={buttons} />
      {order.length === 0 ? <EmptyList kind={kind} /> : <TransferList kind={kind} order={order} Entry={Entry} />}
      <TabFooter text={footerText(kind, counts, order.length)}>{footerAction}</TabFooter>
    </>
  );
}

function DownloadsTab() {
  const order = useDownloads((s) => s.order);
  const counts = useDownloads((s) => s.counts);
  const shape = useDownloads((s) => s.shape);
  // The table is changed in place, so this reference stays the same; read it when statuses move.
  const items = useDownloads((s) => s.items);
  const selection = useTransferSelection((s) => s.downloads);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- `shape` stands for the statuses in the table
  const selected = useMemo(() => selectedStatuses(selection, (key) => items[key]?.status), [selection, items, shape]);
  const buttons = downloadOffers(counts, order.length, selection.size, selected).map((offer) => DOWNLOAD_BULK[offer]);
  return (
    <TabBody
      kind="downloads"
      order={order}
      counts={counts}
      selectionSize={selection.size}
      buttons={buttons}
      Entry={DownloadEntry}
    />
  );
}

function UploadsTab() {
  const order = useUploads((s) => s.order);
  const counts = useUploads((s) => s.counts);
  const shape = useUploads((s) => s.shape);
  const items = useUploads((s) => s.items);
  const selection = useTransferSelection((s) => s.uploads);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- `shape` stands for the statuses in the table
  const selected = useMemo(() => selectedStatuses(selection, (key) => items[key]?.status), [selection, items, shape]);
  const buttons = uploadOffers(selection.size, selected).map((offer) => UPLOAD_BULK[offer]);
  const anyPending = (counts.pending ?? 0) > 0;
  return (
    <TabBody
      kind="uploads"
      order={order}
      counts={counts}
      selectionSize={selection.size}
      buttons={buttons}
      Entry={UploadEntry}
      footerAction={
        anyPending && (
          <Button variant="brand" size="sm" onClick={() => uploadOps.uploadAllPending()}>
            <Upload className="h-3.5 w-3.5" />
            Upload all pending
          </Button>
        )
      }
    />
  );
}

// ---------------------------------------------------------------------------------------------
// The panel

const tabId = (kind: TransferKind) => `transfers-tab-${kind}`;
const panelId = (kind: TransferKind) => `transfers-panel-${kind}`;

function TabButton({ kind, open, active }: { kind: TransferKind; open: boolean; active: boolean }) {
  const Icon = kind === "uploads" ? ArrowUpFromLine : ArrowDownToLine;
  return (
    <button
      type="button"
      role="tab"
      id={tabId(kind)}
      aria-selected={open}
      aria-controls={panelId(kind)}
      // One stop for the tab list: the open tab; the arrows switch between the two.
      tabIndex={open ? 0 : -1}
      data-autofocus={open || undefined}
      onClick={() => openTransfersPanel(kind)}
      onKeyDown={(e) => {
        if (e.key !== "ArrowLeft" && e.key !== "ArrowRight" && e.key !== "Home" && e.key !== "End") return;
        e.preventDefault();
        const other: TransferKind = kind === "uploads" ? "downloads" : "uploads";
        const next = e.key === "Home" ? "uploads" : e.key === "End" ? "downloads" : other;
        openTransfersPanel(next);
        document.getElementById(tabId(next))?.focus();
      }}
      className={cn(
        "relative -mb-px inline-flex h-full cursor-pointer items-center gap-2 border-b-2 px-1 text-sm font-medium transition-colors",
        open ? "border-brand text-foreground" : "border-transparent text-muted-foreground hover:text-foreground",
      )}
    >
      <Icon className="h-4 w-4" />
      {kind === "uploads" ? "Uploads" : "Downloads"}
      {active && (
        <span aria-hidden className="h-1.5 w-1.5 animate-pulse rounded-full bg-brand" data-testid="tab-active-dot" />
      )}
    </button>
  );
}

function TopBar({ tab }: { tab: TransferKind }) {
  const uploading = useUploads((s) => (s.counts.uploading ?? 0) > 0);
  const downloading = useDownloads((s) => (s.counts.downloading ?? 0) > 0);
  return (
    <div className="flex h-12 shrink-0 items-center justify-between border-b border-border pr-3 pl-5">
      <div role="tablist" aria-label="Transfers" className="flex h-full items-stretch gap-6">
        <TabButton kind="uploads" open={tab === "uploads"} active={uploading} />
        <TabButton kind="downloads" open={tab === "downloads"} active={downloading} />
      </div>
      <Button variant="ghost" size="icon" aria-label="Close" title="Close" onClick={closeTransfersPanel}>
        <X className="h-4 w-4" />
      </Button>
    </div>
  );
}

export function TransfersPanel() {
  const open = useTransfersPanel((s) => s.open);
  const tab = useTransfersPanel((s) => s.tab);
  return (
    <Modal
      open={open}
      onClose={closeTransfersPanel}
      label="Transfers"
      testId="transfers-panel"
      backdropTestId="transfers-backdrop"
      className="flex h-[600px] max-h-[calc(100vh-2rem)] max-w-[720px] flex-col"
    >
      <TopBar tab={tab} />
      <div role="tabpanel" id={panelId(tab)} aria-labelledby={tabId(tab)} className="flex min-h-0 flex-1 flex-col">
        {tab === "uploads" ? <UploadsTab /> : <DownloadsTab />}
      </div>
    </Modal>
  );
}
