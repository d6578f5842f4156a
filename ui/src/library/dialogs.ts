// Which library dialog is open. Kept in a store so that any control (a card menu, the sidebar,
// the video toolbar's upload menu) can open one by name.
import { create } from "zustand";
import type { Folder, Project } from "../service/records";

export type LibraryDialog =
  | { kind: "none" }
  | { kind: "new-project" }
  | { kind: "rename-project"; project: Project }
  | { kind: "delete-project"; project: Project }
  | { kind: "new-folder" }
  | { kind: "delete-folders"; folders: Folder[] }
  | { kind: "transfer-settings" };

export const useDialogs = create<{ dialog: LibraryDialog }>(() => ({ dialog: { kind: "none" } }));

export function openDialog(dialog: LibraryDialog): void {
  useDialogs.setState({ dialog });
}

export function closeDialog(): void {
  useDialogs.setState({ dialog: { kind: "none" } });
}

export const openNewFolderDialog = () => openDialog({ kind: "new-folder" });
export const openTransferSettings = () => openDialog({ kind: "transfer-settings" });
