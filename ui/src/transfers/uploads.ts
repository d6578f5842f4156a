// The application's upload manager: made with the page's real collaborators when the main screen
// appears, disposed when it goes (signing out is the only way it goes). Components reach the
// list through `useUploads` (uploadStore.ts), which reads the current manager's store.

import { shellConfig } from "../bridge/bridge";
import { getLibrary, useLibrary } from "../library/libraryStore";
import { showError, showToast } from "../common/toasts";
import { loadVideos, replaceVideos } from "../library/videos";
import { apiUrl } from "../service/config";
import { sessionToken, useSessionStore } from "../service/sessionStore";
import { systemClock } from "../engine/clock";
import { saveTransfersNow } from "./keepTransfers";
import { openFolder, pageServices } from "./pageServices";
import { onBrowserOnline, type RetryWaker } from "../engine/retryWaker";
import { createUploadManager, type UploadListState, type UploadManagerDeps } from "../engine/uploadManager";
import { createProcessingPoll } from "../engine/uploadPoll";
import { publishTransferStatus } from "./transferStatus";
import { followShape } from "../engine/transferList";
import { activeUploadCount, useUploadManager } from "./uploadStore";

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
    ...pageServices(),
    toast: (t) => showToast(t),
    showError: (message) => showError(message),
    target: openFolder,
    isB2Url: b2Recogniser(suffix, label),
    checkpoint: saveTransfersNow,
    onOnline: onBrowserOnline,
    onContextChange: (listener) =>
      useSessionStore.subscribe((s, prev) => {
        if (s.sessionToken !== prev.sessionToken) listener();
      }),
    ...(waker ? { waker } : {}),
  };
}

/** Starts the manager and its links to the rest of the page; returns the function that ends them. */
export function startUploads(waker?: RetryWaker): () => void {
  const manager = createUploadManager(appUploadDeps(waker));
  useUploadManager.setState({ manager });

  const publishCount = (state: UploadListState) => {
    const count = activeUploadCount(state);
    publishTransferStatus({ activeUploads: count });
  };
  publishCount(manager.store.getState());
  const poll = createProcessingPoll({
    manager,
    fetch: (input, init) => fetch(input, init),
    clock: systemClock,
    apiUrl,
    sessionToken,
    open: openFolder,
    replaceVideos,
    reloadVideos: (projectId, folderId) => void loadVideos(projectId, folderId),
  });
  poll.refresh();
  const publishCards = () => {
    const projectId = getLibrary().currentProject?.id;
    publishTransferStatus({ hasUploadCards: !!projectId && manager.openUploadsOf(projectId).size > 0 });
  };
  publishCards();
  const stops = [
    manager.store.subscribe(publishCount),
    followShape(manager.store, () => {
      publishCards();
      poll.refresh();
    }),
    useSessionStore.subscribe(() => poll.refresh()),
    useLibrary.subscribe((s, prev) => {
      if (s.currentProject !== prev.currentProject || s.activeFolderId !== prev.activeFolderId) {
        publishCards();
        poll.refresh();
      }
    }),
  ];

  return () => {
    for (const stop of stops) stop();
    poll.dispose();
    manager.dispose();
    if (useUploadManager.getState().manager === manager) useUploadManager.setState({ manager: null });
    publishTransferStatus({ activeUploads: 0, hasUploadCards: false });
  };
}
