// The header's "Transfers" button and the panel it opens. While anything is being sent or
// fetched the button is outlined in the accent colour and its icon turns slowly (not when the
// system asks for reduced motion). Finished transfers are announced from here.
import { RefreshCw } from "lucide-react";
import { cn } from "../components/cn";
import { TransferAnnouncements } from "./TransferAnnouncements";
import { TransfersPanel } from "./TransfersPanel";
import { openTransfersPanel, useTransfersPanel } from "./panelState";
import { useTransferStatus } from "./transferStatus";

export function TransfersButton() {
  const active = useTransferStatus((s) => s.activeDownloads + s.activeUploads > 0);
  const open = useTransfersPanel((s) => s.open);
  return (
    <>
      <button
        type="button"
        aria-haspopup="dialog"
        aria-expanded={open}
        data-active={active}
        onClick={() => openTransfersPanel()}
        className={cn(
          "inline-flex h-7 cursor-pointer items-center gap-1.5 rounded-md border px-2 text-xs font-medium transition-colors",
          active
            ? "border-brand text-brand-ink"
            : "border-transparent text-muted-foreground hover:bg-accent hover:text-foreground",
        )}
      >
        <RefreshCw className={cn("h-3.5 w-3.5", active && "animate-[spin_3s_linear_infinite] text-brand-ink")} />
        Transfers
      </button>
      <TransfersPanel />
      <TransferAnnouncements />
    </>
  );
}
