// The application's download manager: made with the page's real collaborators when the main
// screen appears, disposed when it goes (signing out is the only way it goes). Components reach
// the list through `useDownloads`, which reads the current manager's store.

import { create, useStore } from "zustand";
import { listen } from "../bridge/bridge";
import { getLibrary } from "../library/libraryStore";
import { KEYS, usePreferences } from "../common/preferences";
import { showError, showToast } from "../common/toasts";
import { publishTransferStatus } from "./transferStatus";
import { useSessionStore } from "../service/sessionStore";
import {
  createDownloadManager,
  type DownloadListState,
  type DownloadManager,
  type DownloadManagerDeps,
} from "../engine/downloadManager";
import { pageServices } from "./pageServices";
import { onBrowserOnline, type RetryWaker } from "../engine/retryWaker";
import { countOf, emptyTransferList } from "../engine/transferList";

export function appDownloadDeps(waker?: RetryWaker): DownloadManagerDeps {
  return {
    ...pageServices(),
    listen,
    preferences: {
      downloadPath: () => usePreferences.getState().downloadPath,
      askDownloadPath: () => usePreferences.getState().askDownloadPath,
      conflictStrategy: () => String(usePreferences.getState().conflictStrategy),
      setDownloadPath: (path) => {
        usePreferences.setState({ downloadPath: path });
        try {
          window.localStorage.setItem(KEYS.downloadPath, path);
        } catch {
          // storage full or blocked: the folder still holds for this run
        }
      },
    },
    toast: (t) => showToast(t),
    showError: (message) => showError(message),
    library: () => {
      const { currentProject, folders } = getLibrary();
      return { project: currentProject, folders };
    },
    onOnline: onBrowserOnline,
    onContextChange: (listener) => {
      const stops = [
        usePreferences.subscribe((p, prev) => {
          if (p.downloadPath !== prev.downloadPath) listener();
        }),
        useSessionStore.subscribe((s, prev) => {
          if (s.sessionToken !== prev.sessionToken) listener();
        }),
      ];
      return () => stops.forEach((stop) => stop());
    },
    ...(waker ? { waker } : {}),
  };
}

export const useDownloadManager = create<{ manager: DownloadManager | null }>(() => ({ manager: null }));

const emptyList = emptyTransferList<DownloadListState["items"][string]>();

/** A value from the current download list (an empty list while signed out). */
export function useDownloads<T>(selector: (state: DownloadListState) => T): T {
  const manager = useDownloadManager((s) => s.manager);
  return useStore(manager?.store ?? emptyList, selector);
}

export function currentDownloadManager(): DownloadManager | null {
  return useDownloadManager.getState().manager;
}

/** Items being transferred now, as the header and the footer count them. */
export function activeDownloadCount(state: DownloadListState): number {
  return countOf(state, "downloading");
}

/** Starts the manager and its links to the rest of the page; returns the function that ends them. */
export function startDownloads(): () => void {
  const manager = createDownloadManager(appDownloadDeps());
  useDownloadManager.setState({ manager });

  const publishCount = (state: DownloadListState) => {
    const count = activeDownloadCount(state);
    publishTransferStatus({ activeDownloads: count });
  };
  publishCount(manager.store.getState());
  const stop = manager.store.subscribe(publishCount);

  return () => {
    stop();
    manager.dispose();
    if (useDownloadManager.getState().manager === manager) useDownloadManager.setState({ manager: null });
    publishTransferStatus({ activeDownloads: 0 });
  };
}
