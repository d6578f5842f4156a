// One run of one download item. The service asks the video service for a fresh link on every
// attempt, has the core fetch the file resumably, and decides after each failure whether to fetch
// a new link, wait and try again, schedule an automatic restart, or give up. It reports every
// change of the item through `onUpdate`. An instance is never reused: a new run makes a new one,
// and `cancel` stops its waits and requests (the core's transfer is stopped with `pause_download`
// by whoever cancels).

import { answerText, createServiceClient, isObject, readJson, type ServiceClient } from "../service/api";
import { cancellableFetch } from "./cancellableFetch";
import { toNumber } from "../service/records";
import { withRetry, type RetryOptions } from "../service/retry";
import { sleep, type Clock } from "./clock";
import { afterFailedAttempt } from "./downloadErrors";
import {
  downloadRetryDelay,
  headTimeoutMs,
  maxDownloadAttempts,
  type DownloadItem,
  type DownloadPatch,
} from "./downloadItem";
import type { Invoke } from "./services";
import { autoRestartDelay, failureText, maxAutoRestarts, runRetryOptions } from "./transferRules";

export const DOWNLOAD_PAUSED = "Download paused";
const LOG = "[DownloadService]";
const WAIT_SLICE_MS = 250;

export interface DownloadServiceDeps {
  invoke: Invoke;
  fetch: typeof fetch;
  clock: Clock;
  random: () => number;
  showError: (message: string) => void;
  log: (...args: unknown[]) => void;
}

export interface DownloadOption {
  type?: string;
  downloadUrl?: string;
  sizeBytes?: number;
}

export interface RunResult {
  finalSize: number;
  expectedSize: number;
  /** The digests the core computed of the whole file as written (MD5 only where it could check one). */
  xxh64?: string;
  md5?: string;
}

/**
 * The video's size as the service states it: the download option's, else the video record's
 * (kept on the item as decimal text); 0 when neither says. A size learnt from the storage's own
 * answer is not among them: a wrong answer would vouch for itself.
 */
export function videoSizeOf(optionSize: number | undefined, item: Pick<DownloadItem, "sizeBytes">): number {
  if (optionSize !== undefined && optionSize > 0) return optionSize;
  const recorded = Number(item.sizeBytes);
  return Number.isSafeInteger(recorded) && recorded > 0 ? recorded : 0;
}

/** The source option with a link, else the first option with a link. */
export function selectDownloadOption(options: readonly DownloadOption[]): DownloadOption | undefined {
  const usable = options.filter((o) => typeof o.downloadUrl === "string" && o.downloadUrl !== "");
  return usable.find((o) => o.type === "source") ?? usable[0];
}

/** The options list of a download-options answer; undefined when the answer has none. */
export function downloadOptionsOf(body: unknown): DownloadOption[] | undefined {
  const data = isObject(body) ? body.data : undefined;
  const list = isObject(data) ? data.downloads : undefined;
  if (!Array.isArray(list)) return undefined;
  return list.filter(isObject).map((o) => ({
    type: typeof o.type === "string" ? o.type : undefined,
    downloadUrl: typeof o.downloadUrl === "string" ? o.downloadUrl : undefined,
    sizeBytes: toNumber(o.sizeBytes),
  }));
}

/** The service path of a video's download options. */
export function downloadsPath(videoId: string): string {
  return `/api/videos/${encodeURIComponent(videoId)}/downloads`;
}

/** The failure text of a service answer: `error`, else `message`, else the fallback. */
export function answerError(body: unknown, fallback: string): string {
  return answerText(body, ["error", "message"]) ?? fallback;
}

class ServiceError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
  }
}

export class DownloadService {
  isCancelled = false;
  /** True while the core's transfer of this run is under way (not while waiting to retry). */
  inTransfer = false;
  readonly abortControllers = new Set<AbortController>();
  readonly retryConfig: Partial<RetryOptions>;
  /** The service, through requests that a cancel aborts. */
  private readonly client: ServiceClient;

  constructor(
    readonly apiUrl: string,
    readonly sessionToken: string,
    readonly onUpdate: (videoId: string, patch: DownloadPatch) => void,
    /** The item as the list holds it now (runs read counters that others may have changed). */
    private readonly currentItem: (videoId: string) => DownloadItem | undefined,
    private readonly deps: DownloadServiceDeps,
  ) {
    this.retryConfig = runRetryOptions(() => this.isCancelled, deps.clock, deps.random);
    this.client = createServiceClient({
      fetch: (input, init) => this.fetchWithCancellation(String(input), init),
      apiUrl: () => apiUrl,
      sessionToken: () => sessionToken,
    });
  }

  cancel(): void {
    this.isCancelled = true;
    for (const controller of this.abortControllers) controller.abort();
    this.abortControllers.clear();
  }

  /** Sleeps in short slices; true when the service was not cancelled meanwhile. */
  async waitWhileActive(ms: number): Promise<boolean> {
    const until = this.deps.clock.now() + ms;
    for (;;) {
      if (this.isCancelled) return false;
      const left = until - this.deps.clock.now();
      if (left <= 0) return true;
      await sleep(this.deps.clock, Math.min(WAIT_SLICE_MS, left));
    }
  }

  fetchWithCancellation(url: string, init: RequestInit = {}): Promise<Response> {
    const stopped = () => (this.isCancelled ? new Error(DOWNLOAD_PAUSED) : null);
    return cancellableFetch(this.deps.fetch, this.abortControllers, stopped, url, init);
  }

  /** A fresh link for the video and the size the service states for it. */
  fetchDownloadUrl(videoId: string): Promise<{ url: string; sizeBytes: number }> {
    return withRetry(async () => {
      const response = await this.client.request(downloadsPath(videoId));
      const body = await readJson(response);
      if (!response.ok || body.success === false) {
        throw new ServiceError(answerError(body, `Failed to get download URL (${response.status})`), response.status);
      }
      const options = downloadOptionsOf(body);
      if (!options || options.length === 0) throw new Error("No download options available");
      const option = selectDownloadOption(options);
      if (!option?.downloadUrl) throw new Error("No downloadable URL available");
      this.deps.log(LOG, "link", option.type, option.downloadUrl.length, "chars");
      return { url: option.downloadUrl, sizeBytes: option.sizeBytes ?? 0 };
    }, this.retryConfig);
  }

  /** The link's Content-Length by a HEAD request, or 0 when it cannot be learned within 10 s. */
  async headCheckSize(url: string): Promise<number> {
    const timeout = new AbortController();
    const timer = this.deps.clock.setTimeout(() => timeout.abort(), headTimeoutMs);
    try {
      const response = await this.fetchWithCancellation(url, { method: "HEAD", signal: timeout.signal });
      const length = response.headers.get("content-length");
      if (!response.ok || length === null || !/^\d+$/.test(length.trim())) return 0;
      return Number(length.trim());
    } catch {
      return 0;
    } finally {
      this.deps.clock.clearTimeout(timer);
    }
  }

  /** The attempt loop of one run; a result when the core finished the file, else null. */
  async startDownload(item: DownloadItem, localPath: string): Promise<RunResult | null> {
    const { videoId } = item;
    const update = (patch: DownloadPatch) => this.onUpdate(videoId, patch);
    const paused = () => {
      update({ status: "paused", speed: 0, eta: 0, autoResume: false });
      return null;
    };
    this.isCancelled = false;
    let attempt = 0;

    while (attempt < maxDownloadAttempts) {
      if (this.isCancelled) return paused();
      try {
        const link = await this.fetchDownloadUrl(videoId);
        // The video's size as the service states it: the core keeps no answer of another size.
        const serviceSize = videoSizeOf(link.sizeBytes, this.currentItem(videoId) ?? item);
        let expected = this.currentItem(videoId)?.expectedSizeBytes || link.sizeBytes;
        if (!expected && attempt === 0) expected = await this.headCheckSize(link.url);
        if (this.isCancelled) return paused();

        update({
          status: "downloading",
          autoResume: true,
          retryAt: undefined,
          lastUpdated: this.deps.clock.now(),
          ...(expected > 0 ? { expectedSizeBytes: expected } : {}),
        });

        await this.deps.invoke("start_download_transfer", { videoId });
        if (this.isCancelled) {
          await this.deps.invoke("pause_download", { videoId }).catch(() => {});
          return paused();
        }

        const overwrite = this.currentItem(videoId)?.overwrite ?? item.overwrite;
        this.deps.log(LOG, "attempt", attempt + 1, "of", maxDownloadAttempts, videoId);
        this.inTransfer = true;
        const result = await this.deps
          .invoke("download_file_resumable", {
            url: link.url,
            localPath,
            videoId,
            overwrite,
            ...(serviceSize > 0 ? { expectedSize: serviceSize } : {}),
          })
          .finally(() => {
            this.inTransfer = false;
          });
        if (result.status === "paused") return paused();

        const finalSize = result.finalSize ?? 0;
        const expectedSize = result.expectedSize || expected;
        if (finalSize > 0 && expectedSize > 0 && finalSize !== expectedSize) {
          this.deps.log(LOG, "size mismatch", videoId, finalSize, expectedSize);
        }
        const run: RunResult = { finalSize, expectedSize };
        if (result.xxh64) run.xxh64 = result.xxh64;
        if (result.md5) run.md5 = result.md5;
        return run;
      } catch (error) {
        if (this.isCancelled) return paused();
        const message = failureText(error);
        this.deps.log(LOG, "attempt failed", attempt + 1, videoId, message);
        const outcome = afterFailedAttempt(message, attempt);

        if (outcome === "refresh-link") {
          attempt++;
          update({
            status: "downloading",
            error: `Refreshing download link... (attempt ${attempt + 1})`,
            speed: 0,
            eta: 0,
          });
          if (!(await this.waitWhileActive(1000))) return paused();
          continue;
        }
        if (outcome === "busy-retry" || outcome === "network-retry") {
          const delay = downloadRetryDelay(attempt, this.deps.random);
          attempt++;
          const what = outcome === "busy-retry" ? "Server busy" : "Network error";
          update({
            status: "downloading",
            phase: "retrying",
            error: `${what}, retrying in ${Math.round(delay / 1000)}s (attempt ${attempt + 1}/${maxDownloadAttempts})`,
            speed: 0,
            eta: 0,
          });
          if (!(await this.waitWhileActive(delay))) return paused();
          continue;
        }
        if (outcome === "auto-restart") {
          const restart = (this.currentItem(videoId)?.autoRestartCount ?? 0) + 1;
          if (restart <= maxAutoRestarts) {
            update({
              status: "pending",
              error: "Network issue — restarting automatically…",
              retryAt: this.deps.clock.now() + autoRestartDelay(restart),
              autoResume: true,
              autoRestartCount: restart,
              speed: 0,
              eta: 0,
            });
          } else {
            update({
              status: "paused",
              error: "Network issue — tap to resume",
              retryAt: undefined,
              autoResume: false,
              autoRestartCount: restart,
              speed: 0,
              eta: 0,
            });
          }
          return null;
        }
        update({ status: "failed", error: message, speed: 0, eta: 0, autoResume: false, retryAt: undefined });
        this.deps.showError(`Download failed: ${message}`);
        return null;
      }
    }
    return null;
  }
}
