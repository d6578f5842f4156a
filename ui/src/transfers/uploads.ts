// The application's upload manager: made with the page's real collaborators when the main screen
// appears, disposed when it goes (signing out is the only way it goes). Components reach the
// list through `useUploads`, which reads the current manager's store.

import { Upload } from "lucide-react";
import { createElement } from "react";
import { create, useStore } from "zustand";
import { invoke, isNativeShell, shellConfig } from "../bridge/bridge";
import { getLibrary, useLibrary } from "../library/libraryStore";
import { useSlots } from "../library/slots";
import { showError, showToast } from "../library/toasts";
import { useVideos } from "../library/videos";
import { apiUrl } from "../service/config";
import { sessionToken, useSessionStore } from "../service/sessionStore";
import { systemClock } from "./clock";
import { saveTransfersNow } from "./keepTransfers";
import { onBrowserOnline, type RetryWaker } from "./retryWaker";
import { createUploadManager, type UploadListState, type UploadManager, type UploadManagerDeps } from "./uploadManager";
import { createProcessingPoll } from "./uploadPoll";
import { FOLLOW_MS, LARGE_LIST, projectHasUploadCards, UploadCards } from "./UploadCards";
import { countOf, emptyTransferList } from "./transferList";

/**
 * Recognises links of the B2 storage service: a host that ends in the provider's host suffix or
 * names its regional endpoint. Without labels nothing is recognised.
 */
export function b2Recogniser(hostSuffix: string, endpointLabel: string): (url: string) => boolean {
  const suffix = hostSuffix.toLowerCase().replace(/^\.+/, "");
  const label = endpointLabel.toLowerCase();
  return (url) => {
    let host: string;
    try {
      host = new URL(url).hostname.toLowerCase();
    } catch {
      return false;
    }
    if (suffix && (host === suffix || host.endsWith(`.${suffix}`))) return true;
    return label !== "" && host.includes(label);
  };
}

/** The storage labels the shell hands over with its settings. */
function storageLabels(): { suffix: string; label: string } {
  const config = shellConfig();
  const text = (value: unknown) => (typeof value === "string" ? value : "");
  return { suffix: text(config?.b2HostSuffix), label: text(config?.b2EndpointLabel) };
}

export function appUploadDeps(waker?: RetryWaker): UploadManagerDeps {
  const { suffix, label } = storageLabels();
  return {
    invoke,
    isNativeShell,
    fetch: (input, init) => fetch(input, init),
    apiUrl,
    sessionToken,
    clock: systemClock,
    random: Math.random,
    toast: (t) => showToast(t),
    showError: (message) => showError(message),
    target: () => {
      const { currentProject, activeFolderId } = getLibrary();
      return { projectId: currentProject?.id ?? null, folderId: activeFolderId };
    },
    isB2Url: b2Recogniser(suffix, label),
    checkpoint: saveTransfersNow,
    onOnline: onBrowserOnline,
    ...(waker ? { waker } : {}),
  };
}

export const useUploadManager = create<{ manager: UploadManager | null }>(() => ({ manager: null }));

const emptyList = emptyTransferList<UploadListState["items"][string]>();

/** A value from the current upload list (an empty list while signed out). */
export function useUploads<T>(selector: (state: UploadListState) => T): T {
  const manager = useUploadManager((s) => s.manager);
  return useStore(manager?.store ?? emptyList, selector);
}

export function currentUploadManager(): UploadManager | null {
  return useUploadManager.getState().manager;
}

/** Items being sent now, as the header and the footer count them. */
export function activeUploadCount(state: UploadListState): number {
  return countOf(state, "uploading");
}

/** Starts the manager and its links to the rest of the page; returns the function that ends them. */
export function startUploads(waker?: RetryWaker): () => void {
  const manager = createUploadManager(appUploadDeps(waker));
  useUploadManager.setState({ manager });

  const publishCount = (state: UploadListState) => {
    const count = activeUploadCount(state);
    if (useSlots.getState().activeUploads !== count) useSlots.setState({ activeUploads: count });
  };
  publishCount(manager.store.getState());
  const poll = createProcessingPoll({
    manager,
    fetch: (input, init) => fetch(input, init),
    clock: systemClock,
    apiUrl,
    sessionToken,
    open: () => {
      const { currentProject, activeFolderId } = getLibrary();
      return { projectId: currentProject?.id ?? null, folderId: activeFolderId };
    },
    replaceVideos: (videos) => useVideos.setState({ videos }),
    reloadVideos: (projectId, folderId) => useSlots.getState().videoHooks?.loadVideos(projectId, folderId),
  });
  poll.refresh();
  const publishCards = () => {
    const has = projectHasUploadCards(manager.store.getState(), getLibrary().currentProject?.id ?? null);
    if (useSlots.getState().hasUploadCards !== has) useSlots.setState({ hasUploadCards: has });
  };
  // What follows the list's shape may walk all of it (whether the open project has upload cards,
  // or processing uploads, when it has none): a long list is looked at in a task of its own, at
  // most every FOLLOW_MS, and the last change is always seen.
  let lookTimer: ReturnType<typeof setTimeout> | null = null;
  let lastLook = 0;
  const look = () => {
    lookTimer = null;
    lastLook = Date.now();
    publishCards();
    poll.refresh();
  };
  useSlots.setState({
    uploadCards: createElement(UploadCards),
    uploadMenu: [{ label: "Upload Files", icon: createElement(Upload, { className: "h-3.5 w-3.5" }), onSelect: () => void manager.pickFilesForUpload() }],
  });
  publishCards();
  const stops = [
    manager.store.subscribe((state, prev) => {
      publishCount(state);
      if (state.shape === prev.shape) return;
      if (state.order.length < LARGE_LIST) look();
      else lookTimer ??= setTimeout(look, Math.max(0, lastLook + FOLLOW_MS - Date.now()));
    }),
    useSessionStore.subscribe((s, prev) => {
      if (s.sessionToken !== prev.sessionToken) manager.schedule();
      poll.refresh();
    }),
    useLibrary.subscribe((s, prev) => {
      if (s.currentProject !== prev.currentProject || s.activeFolderId !== prev.activeFolderId) {
        publishCards();
        poll.refresh();
      }
    }),
  ];

  return () => {
    for (const stop of stops) stop();
    if (lookTimer !== null) clearTimeout(lookTimer);
    poll.dispose();
    manager.dispose();
    if (useUploadManager.getState().manager === manager) useUploadManager.setState({ manager: null });
    useSlots.setState({ activeUploads: 0, uploadCards: null, uploadMenu: [], hasUploadCards: false });
  };
}
