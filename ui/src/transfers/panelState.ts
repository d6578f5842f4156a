// Whether the transfers panel is open and on which tab. Batch downloads open it on "downloads";
// the header's "Transfers" button opens it where it was left.
import { create } from "zustand";

export type TransfersTab = "uploads" | "downloads";

export interface TransfersPanelState {
  open: boolean;
  tab: TransfersTab;
}

export const useTransfersPanel = create<TransfersPanelState>(() => ({ open: false, tab: "uploads" }));

export function openTransfersPanel(tab?: TransfersTab): void {
  useTransfersPanel.setState((s) => ({ open: true, tab: tab ?? s.tab }));
}

export function closeTransfersPanel(): void {
  useTransfersPanel.setState({ open: false });
}
