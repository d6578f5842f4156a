// One run of one upload. The service opens (or resumes) a multipart session at the video
// service, asks for pre-signed links a hundred chunks at a time just before sending them, has the
// core send each chunk straight from the file to storage, confirms every chunk's ETag to the
// service and finally completes the session. It reports every change of the item through
// `onUpdate`, and at the end of a failed run decides between paused, an automatic retry and a
// failure for good.
//
// A run uploads the file the item recorded when it was queued (size, modification time,
// identity) and nothing else: it checks the file at its start, before each later batch and before
// completing. A file that changed fails the item for good and its session is aborted, so a
// session never completes with parts of two files; the item then records the file as it is now,
// so that Retry uploads that one from the start.
//
// `sessionId` is the run generation: `pause` and `cancel` raise it, and every step of an older
// generation fails its stop test at its next check with "Upload cancelled". Requests to the
// service in flight are aborted at once; the core's chunk commands are stopped by whoever pauses,
// with `pause_upload`.

import { errorText } from "../bridge/bridge";
import type { CommandArgs, CommandName, CommandResult } from "../bridge/commands";
import {
  answerText,
  createServiceClient,
  isObject,
  readJson,
  readJsonOrEmpty,
  type JsonObject,
  type ServiceClient,
} from "../service/api";
import { cancellableFetch } from "./cancellableFetch";
import { withRetry, type RetryOptions } from "../service/retry";
import type { Clock, TimerHandle } from "./clock";
import type { Invoke } from "./services";
import { autoRestartDelay, failureText, maxAutoRestarts, runRetryOptions } from "./transferRules";
import { isFatalUploadError, isSourceMissing, isUploadSessionGone, isUrlExpired } from "./uploadErrors";
import {
  chooseChunkSize,
  chunkConcurrency,
  chunkCount,
  chunkRange,
  confirmedBytes,
  defaultChunkSize,
  mimeTypeFor,
  sourceChange,
  uploadProgressStats,
  uploadStallRestartMs,
  uploadStallWarningMs,
  uploadWatchdogPeriodMs,
  urlBatchSize,
  type SourceRecord,
  type SourceSeen,
  type UploadItem,
  type UploadPatch,
} from "./uploadItem";

export const UPLOAD_CANCELLED = "Upload cancelled";
/** Thrown inside a run that finds its upload completed by an earlier run. */
const ALREADY_COMPLETED = Symbol("already completed");
export const STALL_WARNING_TEXT = "No progress detected — monitoring connection…";
export const STALL_RESTART_TEXT = "Upload stalled — restarting automatically…";
export const SESSION_GONE_TEXT = "Previous upload session no longer exists — starting a new upload automatically…";
const LOG = "[UploadService]";
/** Prefix of every failure that the file's own check finds (fatal: such a run never retries). */
export const FILE_VALIDATION_FAILED = "File validation failed";

/** The file is no longer the one the item recorded; `seen` is what it is now. */
class SourceChanged extends Error {
  constructor(
    reason: string,
    readonly seen: SourceSeen,
  ) {
    super(`${FILE_VALIDATION_FAILED}: ${reason}`);
  }
}

/** A check's answer as the comparison reads it. */
function seenIn(check: CommandResult<"validate_file_for_upload">): SourceSeen {
  return { size: check.currentSize, mtimeMs: check.currentMtime, identity: check.fileIdentity ?? null };
}

/** True when the check could read the file's metadata (only then are its figures the file's). */
function measured(check: CommandResult<"validate_file_for_upload">): boolean {
  return check.valid || check.currentMtime !== null || (check.fileIdentity ?? null) !== null || check.currentSize > 0;
}

export interface UploadServiceDeps {
  invoke: Invoke;
  fetch: typeof fetch;
  clock: Clock;
  showError: (message: string) => void;
  /** True when a storage link points at the B2 storage service. */
  isB2Url: (url: string) => boolean;
  log: (...args: unknown[]) => void;
  /**
   * Called when the list holds what a crash must not lose: a new session's id before its first
   * chunk is sent, and the note that its completion is being asked for. The run waits for it
   * (the lists are saved), so that a restart never sends again what the service already holds.
   * Only uploads of several chunks wait: a save of a very long list takes a second or more, and
   * what a crash can cost a single-chunk upload is that one chunk sent again.
   */
  checkpoint?: () => Promise<void>;
}

/** The payload of an answer: `data` when it is an object, else the answer itself. */
function payload(body: JsonObject): JsonObject {
  return isObject(body.data) ? body.data : body;
}

export class UploadService {
  completedChunks = new Set<number>();
  isCancelled = false;
  isPaused = false;
  uploadId: string | null = null;
  transferId: string | null = null;
  contentType = "application/octet-stream";
  chunkSize = defaultChunkSize;
  sessionId = 0;
  readonly abortControllers = new Set<AbortController>();
  isB2 = false;
  fileMtimeMs = 0;
  /** The file the run must upload: as the item recorded it, completed by the run's first check. */
  private source: SourceRecord = { size: 0, mtimeMs: 0 };
  readonly retryConfig: Partial<RetryOptions>;
  /** The service, through requests that a pause or cancel aborts. */
  private readonly client: ServiceClient;

  private item: UploadItem | null = null;
  /** The run dropped the item's session (file changed, or the service said it is gone). */
  private forgotSession = false;
  private bytesConfirmed = 0;
  private runBytes = 0;
  private startedAt = 0;
  private speed = 0;
  private lastProgressAt = 0;
  private restartArmed = true;
  private watchdogTimer: TimerHandle | null = null;

  constructor(
    readonly apiUrl: string,
    readonly sessionToken: string,
    readonly onUpdate: (id: string, patch: UploadPatch) => void,
    /** The item as the list holds it now (user operations may have changed it during the run). */
    private readonly currentItem: (id: string) => UploadItem | undefined,
    private readonly deps: UploadServiceDeps,
  ) {
    this.retryConfig = runRetryOptions(() => this.isCancelled || this.isPaused, deps.clock);
    this.client = createServiceClient({
      fetch: (input, init) => this.fetchWithCancellation(String(input), init),
      apiUrl: () => apiUrl,
      sessionToken: () => sessionToken,
    });
  }

  // ---- stopping ---------------------------------------------------------------------------

  pause(): void {
    this.isPaused = true;
    this.stopRequests();
  }

  cancel(): void {
    this.isCancelled = true;
    this.stopRequests();
  }

  private stopRequests(): void {
    this.sessionId++;
    this.abortRequests();
  }

  private abortRequests(): void {
    for (const controller of this.abortControllers) controller.abort();
    this.abortControllers.clear();
  }

  private stopped(generation: number): boolean {
    return this.isCancelled || this.isPaused || this.sessionId !== generation;
  }

  private stopTest(generation: number): void {
    if (this.stopped(generation)) throw new Error(UPLOAD_CANCELLED);
  }

  // ---- bridge and service requests ----------------------------------------------------------

  /** A core command whose rejection (a plain string) becomes an Error, so the retry rules see it. */
  private async call<C extends CommandName>(cmd: C, args: CommandArgs<C>): Promise<CommandResult<C>> {
    try {
      const invoke = this.deps.invoke as (cmd: C, args: CommandArgs<C>) => Promise<CommandResult<C>>;
      return await invoke(cmd, args);
    } catch (error) {
      throw error instanceof Error ? error : new Error(errorText(error));
    }
  }

  fetchWithCancellation(url: string, init: RequestInit = {}): Promise<Response> {
    const stopped = () => (this.isCancelled || this.isPaused ? new Error(UPLOAD_CANCELLED) : null);
    return cancellableFetch(this.deps.fetch, this.abortControllers, stopped, url, init);
  }

  initiateUpload(
    projectId: string,
    folderId: string | null,
    fileName: string,
    contentType: string,
    fileSize: number,
    totalChunks: number,
  ): Promise<string> {
    return withRetry(async () => {
      const body: Record<string, unknown> = {
        projectId,
        filename: fileName,
        contentType,
        fileSize,
        chunkSize: this.chunkSize,
        totalChunks,
      };
      if (folderId) body.folderId = folderId;
      const response = await this.client.request("/api/videos/chunked-upload/initiate", { method: "POST", body: body });
      const answer = await readJson(response);
      if (!response.ok)
        throw new Error(answerText(answer, ["error", "message"]) ?? `Initiate failed (${response.status})`);
      const data = isObject(answer.data) ? answer.data : {};
      const id = data.uploadId ?? answer.uploadId;
      if (typeof id !== "string" || id === "") throw new Error("No uploadId in initiate response");
      return id;
    }, this.retryConfig);
  }

  getBatchChunkUrls(uploadId: string, chunkIndexes: readonly number[]): Promise<Map<number, string>> {
    return withRetry(async () => {
      const response = await this.client.request("/api/videos/chunked-upload/batch-chunk-urls", {
        method: "POST",
        body: { uploadId, chunkIndexes },
      });
      const answer = await readJson(response);
      if (!response.ok)
        throw new Error(answerText(answer, ["error"]) ?? `Failed to get chunk URLs (${response.status})`);
      const urls = payload(answer).urls;
      if (!Array.isArray(urls)) throw new Error("No urls array in batch-chunk-urls response");
      const links = new Map<number, string>();
      for (const entry of urls) {
        if (isObject(entry) && typeof entry.chunkIndex === "number" && typeof entry.uploadUrl === "string") {
          links.set(entry.chunkIndex, entry.uploadUrl);
        }
      }
      return links;
    }, this.retryConfig);
  }

  async getCompletedChunksFromServer(uploadId: string): Promise<number[]> {
    const response = await this.client.request(
      `/api/videos/chunked-upload/${encodeURIComponent(uploadId)}/completed-chunks`,
    );
    if (!response.ok) {
      const answer = await readJsonOrEmpty(response);
      throw new Error(answerText(answer, ["error"]) ?? `Failed to get completed chunks (${response.status})`);
    }
    const indexes = payload(await readJson(response)).completedChunkIndexes;
    return Array.isArray(indexes) ? indexes.filter((i): i is number => typeof i === "number") : [];
  }

  completeChunk(index: number, etag: string): Promise<void> {
    const uploadId = this.uploadId;
    if (!uploadId) return Promise.reject(new Error("No upload ID"));
    return withRetry(async () => {
      const response = await this.client.request("/api/videos/chunked-upload/chunk-complete", {
        method: "POST",
        body: { uploadId, chunkIndex: index, etag },
      });
      if (!response.ok) {
        const answer = await readJsonOrEmpty(response);
        throw new Error(answerText(answer, ["error"]) ?? `Failed to complete chunk ${index} (${response.status})`);
      }
    }, this.retryConfig);
  }

  /**
   * Completes the session. When an earlier attempt got no answer, the service may have completed
   * the upload already and now report the session as gone; the upload then counts as done if the
   * video that this session made is listed, so that a lost answer never makes the whole file go up
   * a second time.
   */
  completeUpload(uploadId: string, generation: number): Promise<void> {
    let answerLost = false;
    return withRetry(
      async () => {
        this.stopTest(generation);
        let response: Response;
        try {
          response = await this.client.request("/api/videos/chunked-upload/complete", {
            method: "POST",
            body: { uploadId },
          });
        } catch (error) {
          if (failureText(error) !== UPLOAD_CANCELLED) answerLost = true;
          throw error;
        }
        if (response.ok) return;
        const answer = await readJson(response);
        const text = answerText(answer, ["error"]) ?? `Failed to complete upload (${response.status})`;
        if (answerLost && isUploadSessionGone(text) && (await this.sessionVideoListed(uploadId))) {
          this.deps.log(
            LOG,
            "completion answer was lost; the session's video is listed, so the upload is done",
            uploadId,
          );
          return;
        }
        throw new Error(text);
      },
      { ...this.retryConfig, shouldRetry: (error, attempt) => error.message !== UPLOAD_CANCELLED && attempt < 3 },
    );
  }

  /** Waits for the list to be kept (see `UploadServiceDeps.checkpoint`); a failure is logged. */
  private async checkpoint(generation: number): Promise<void> {
    if (!this.deps.checkpoint) return;
    await this.deps.checkpoint().catch((error: unknown) => this.deps.log(LOG, "saving the upload list failed", error));
    this.stopTest(generation);
  }

  /** The service has the whole file and processes it now. */
  private finishedUpload(id: string, fileSize: number, total: number): void {
    this.update(id, {
      status: "processing",
      progress: 100,
      uploadedBytes: fileSize,
      chunksCompleted: total,
      speed: 0,
      eta: 0,
      autoResume: false,
      retryAt: undefined,
      retryCount: 0,
      error: undefined,
    });
  }

  /**
   * True when the target folder lists the video that session `uploadId` made: the service names
   * the session on the video it creates. A video of the same name and size is no proof (it may be
   * an earlier upload of the same file), so without that name nothing counts as done and the
   * caller uploads anew: a second copy at the service is better than a file reported done that
   * never arrived.
   */
  private async sessionVideoListed(uploadId: string): Promise<boolean> {
    const item = this.item;
    if (!item) return false;
    const query: Record<string, string> = { projectId: item.projectId };
    if (item.folderId) query.folderId = item.folderId;
    try {
      const response = await this.client.request("/api/videos", { query });
      if (!response.ok) return false;
      const data = (await readJson(response)).data;
      if (!Array.isArray(data)) return false;
      return data.some((record) => isObject(record) && record.uploadId === uploadId);
    } catch {
      return false;
    }
  }

  // ---- the file ------------------------------------------------------------------------------

  /** The core's check of the file against the size the item recorded. */
  private checkFile(filePath: string): Promise<CommandResult<"validate_file_for_upload">> {
    return this.call("validate_file_for_upload", { filePath, expectedSize: this.source.size });
  }

  /**
   * Fails with the check's reason when the file cannot be uploaded, and with `SourceChanged` when
   * it is not the file the item recorded. An empty file that was empty when queued passes.
   */
  private judge(check: CommandResult<"validate_file_for_upload">): void {
    const seen = seenIn(check);
    if (measured(check)) {
      const change = sourceChange(this.source, seen);
      // The core's own words for a size change (or a file now empty) go first.
      if (change && seen.size !== this.source.size) throw new SourceChanged(check.reason ?? change, seen);
      if (change) throw new SourceChanged(change, seen);
    }
    const emptyAsQueued = this.source.size === 0 && check.currentSize === 0 && check.reason === "File is empty";
    if (!check.valid && !emptyAsQueued) throw new Error(`${FILE_VALIDATION_FAILED}: ${check.reason ?? ""}`);
  }

  /**
   * The check before a later batch and before completing. When the check itself cannot run, a
   * batch goes ahead (the check before completing comes later) but the completion waits for the
   * next run.
   */
  private async recheckFile(filePath: string, generation: number, beforeCompleting: boolean): Promise<void> {
    let check: CommandResult<"validate_file_for_upload">;
    try {
      check = await this.checkFile(filePath);
    } catch (error) {
      if (!beforeCompleting) {
        this.deps.log(LOG, "cannot check the file before this batch", error);
        return;
      }
      throw new Error(`Cannot check the file before completing the upload: ${failureText(error)}`);
    }
    this.stopTest(generation);
    this.judge(check);
  }

  /**
   * The end of a run whose file changed: its session holds parts of the old file and is aborted,
   * and the item records the file as it is now, so that Retry uploads that one from the start.
   */
  private async dropChangedFile(id: string, change: SourceChanged, session: string | null): Promise<void> {
    if (session) {
      await this.deps
        .invoke("abort_upload", { uploadId: session, apiUrl: this.apiUrl, sessionToken: this.sessionToken })
        .catch((e: unknown) => this.deps.log(LOG, "abort_upload failed", e));
    }
    this.forgotSession = true;
    this.completedChunks = new Set();
    const { size, mtimeMs, identity } = change.seen;
    this.update(id, {
      fileSize: size,
      totalChunks: chunkCount(size, chooseChunkSize(size)),
      fileMtimeMs: mtimeMs ?? 0,
      fileIdentity: identity ?? undefined,
      completionRequested: undefined,
      chunksCompleted: 0,
      progress: 0,
    });
  }

  // ---- chunks -------------------------------------------------------------------------------

  async uploadChunk(
    index: number,
    filePath: string,
    uploadUrl: string,
    fileSize: number,
    handleId: string | null,
    generation: number,
    abandoned: () => boolean = () => false,
  ): Promise<string> {
    const { offset, length } = chunkRange(index, this.chunkSize, fileSize);
    const transferId = this.transferId;
    const send = async (url: string): Promise<string> => {
      const common = { offset, length, uploadUrl: url, contentType: this.contentType, transferId };
      const result = handleId
        ? await this.call("upload_chunk_from_handle", { handleId, ...common })
        : await this.call("upload_chunk_to_url", { filePath, ...common });
      if (!result?.etag) throw new Error(`No etag in chunk upload response (chunk ${index})`);
      return result.etag;
    };

    try {
      return await withRetry(
        async () => {
          this.stopTest(generation);
          return send(uploadUrl);
        },
        {
          ...this.retryConfig,
          // Once another chunk of the batch failed, this one's waits end at once: the batch fails anyway.
          shouldAbort: () => this.isCancelled || this.isPaused || abandoned(),
          shouldRetry: (error) => {
            if (isSourceMissing(error.message)) {
              this.deps.log(LOG, `[Fatal] Source missing for chunk ${index} — not retrying`);
              return false;
            }
            return !isUrlExpired(error.message);
          },
        },
      );
    } catch (first) {
      if (!isUrlExpired(failureText(first)) || !this.uploadId) throw first;
      this.stopTest(generation);
      let fresh: string | undefined;
      try {
        fresh = (await this.getBatchChunkUrls(this.uploadId, [index])).get(index);
      } catch (error) {
        this.deps.log(LOG, "fresh link request failed", index, error);
      }
      if (!fresh) throw first;
      this.deps.log(LOG, "retrying chunk with a fresh link", index);
      try {
        return await send(fresh);
      } catch (error) {
        if (failureText(error).startsWith("No etag in chunk upload response")) throw first;
        throw error;
      }
    }
  }

  /** Sends the chunks of one batch with at most `concurrency` in flight; fails with the first failure. */
  async uploadBatch(
    indexes: readonly number[],
    links: ReadonlyMap<number, string>,
    filePath: string,
    fileSize: number,
    handleId: string | null,
    generation: number,
    concurrency: number,
    onConfirmed: (index: number) => void,
  ): Promise<void> {
    const inFlight = new Set<Promise<void>>();
    let failure: { error: unknown } | null = null;
    const abandoned = () => failure !== null;

    for (const index of indexes) {
      if (this.isCancelled || this.isPaused || this.sessionId !== generation || failure) break;
      const work = (async () => {
        const link = links.get(index);
        if (!link) throw new Error(`No presigned URL for chunk ${index}`);
        const etag = await this.uploadChunk(index, filePath, link, fileSize, handleId, generation, abandoned);
        await this.completeChunk(index, etag);
        this.completedChunks.add(index);
        onConfirmed(index);
      })().catch((error: unknown) => {
        if (failure) return;
        failure = { error };
        // Stops the batch's other chunks in the core; the next run's start clears it.
        if (this.transferId) this.deps.invoke("pause_upload", { transferId: this.transferId }).catch(() => {});
      });
      const tracked: Promise<void> = work.finally(() => inFlight.delete(tracked));
      inFlight.add(tracked);
      if (inFlight.size >= concurrency) await Promise.race(inFlight);
    }
    await Promise.all(inFlight);
    const failed = failure as { error: unknown } | null;
    if (failed) throw failed.error;
  }

  // ---- watchdog -----------------------------------------------------------------------------

  private startWatchdog(): void {
    this.lastProgressAt = this.deps.clock.now();
    this.restartArmed = true;
    this.watchdogTimer = this.deps.clock.setInterval(() => this.watch(), uploadWatchdogPeriodMs);
  }

  private stopWatchdog(): void {
    if (this.watchdogTimer !== null) this.deps.clock.clearInterval(this.watchdogTimer);
    this.watchdogTimer = null;
  }

  private watch(): void {
    const id = this.transferId;
    if (!id) return;
    const silence = this.deps.clock.now() - this.lastProgressAt;
    if (silence >= uploadStallRestartMs && this.restartArmed) {
      this.restartArmed = false;
      this.speed = 0;
      this.deps.log(LOG, "no progress for", Math.round(silence / 1000), "s; restarting the stalled requests", id);
      this.update(id, { error: STALL_RESTART_TEXT, speed: 0, eta: 0 });
      this.abortRequests();
      this.deps.invoke("pause_upload", { transferId: id }).catch(() => {});
    } else if (silence >= uploadStallWarningMs) {
      this.speed = 0;
      this.update(id, { error: STALL_WARNING_TEXT, speed: 0, eta: 0, uploadedBytes: this.bytesConfirmed });
    }
  }

  // ---- the run ------------------------------------------------------------------------------

  private update(id: string, patch: UploadPatch): void {
    this.onUpdate(id, { ...patch, completedChunks: [...this.completedChunks] });
  }

  /** Runs one upload to its end or stop; the item's outcome is reported through `onUpdate`. */
  async uploadFile(item: UploadItem): Promise<void> {
    this.isCancelled = false;
    this.isPaused = false;
    const generation = ++this.sessionId;
    const id = item.id;
    this.item = item;
    this.transferId = id;
    this.fileMtimeMs = item.fileMtimeMs ?? 0;
    this.contentType = mimeTypeFor(item.fileName);
    this.chunkSize = chooseChunkSize(item.fileSize);
    this.uploadId = null;
    this.forgotSession = false;
    this.completedChunks = new Set();
    this.bytesConfirmed = 0;
    this.runBytes = 0;
    this.speed = 0;
    this.startedAt = this.deps.clock.now();
    const total = chunkCount(item.fileSize, this.chunkSize);
    const { filePath, fileSize } = item;
    const log = this.deps.log;
    let handleId: string | null = null;
    this.source = {
      size: fileSize,
      mtimeMs: this.fileMtimeMs,
      identity: typeof item.fileIdentity === "string" ? item.fileIdentity : undefined,
    };
    // The session that holds this file's parts, once known: the one to abort when the file changed.
    let session: string | null = item.uploadId ?? null;

    try {
      this.stopTest(generation);
      await this.deps
        .invoke("start_upload_transfer", { transferId: id })
        .catch((e: unknown) => log(LOG, "start_upload_transfer failed", e));

      // The file must still be the one queued, whether the run resumes a session or starts one.
      let check: CommandResult<"validate_file_for_upload"> | null = null;
      try {
        check = await this.checkFile(filePath);
      } catch (error) {
        log(LOG, "validation could not run; the check before completing still will", error);
      }
      this.stopTest(generation);
      if (check) {
        this.judge(check);
        // Items queued without these (by a folder upload, or saved by an older version) record
        // them now: from here on the file must stay as it is.
        const recorded: UploadPatch = {};
        if (this.source.mtimeMs === 0 && check.currentMtime !== null && check.currentMtime > 0) {
          this.source.mtimeMs = this.fileMtimeMs = recorded.fileMtimeMs = check.currentMtime;
        }
        if (!this.source.identity && check.fileIdentity)
          this.source.identity = recorded.fileIdentity = check.fileIdentity;
        if (Object.keys(recorded).length > 0) this.update(id, recorded);
      }

      this.stopTest(generation);
      try {
        const handle = await this.deps.invoke("open_upload_file", { filePath });
        handleId = handle.handleId;
        // The handle reads what the path named at its open, which may be another file by now.
        const read: SourceSeen = { size: handle.fileSize, mtimeMs: null, identity: handle.fileIdentity ?? null };
        const change = sourceChange(this.source, read);
        if (change) throw new SourceChanged(change, read);
      } catch (error) {
        if (error instanceof SourceChanged) throw error;
        log(LOG, "cannot open the file once; reading each chunk by path", error);
      }

      const resumeId = item.uploadId ?? null;
      this.stopTest(generation);
      if (resumeId) {
        try {
          const held = await this.getCompletedChunksFromServer(resumeId);
          this.completedChunks = new Set(held.filter((i) => Number.isInteger(i) && i >= 0 && i < total));
          this.uploadId = resumeId;
          log(LOG, "resuming session", resumeId, "with", this.completedChunks.size, "of", total, "chunks held");
        } catch (error) {
          const text = failureText(error);
          if (!isUploadSessionGone(text) && !text.includes("(404)")) throw error;
          // An earlier run asked for the completion and lost its answer (the application ended):
          // when the video that session made is there, the upload is done.
          if (item.completionRequested && (await this.sessionVideoListed(resumeId))) {
            log(LOG, "the session was completed by an earlier run; its video is listed", resumeId);
            throw ALREADY_COMPLETED;
          }
          log(LOG, "previous session is gone; opening a new one", resumeId);
          session = null;
          this.forgotSession = true;
        }
      }
      let opened = false;
      if (!this.uploadId) {
        this.completedChunks = new Set();
        this.stopTest(generation);
        this.uploadId = session = await this.initiateUpload(
          item.projectId,
          item.folderId,
          item.fileName,
          this.contentType,
          fileSize,
          total,
        );
        log(LOG, "session opened", this.uploadId, total, "chunks of", this.chunkSize);
        opened = true;
      }
      this.stopTest(generation);
      const uploadId = this.uploadId;

      this.bytesConfirmed = confirmedBytes(this.completedChunks, this.chunkSize, fileSize);
      this.update(id, {
        uploadId,
        status: "uploading",
        autoResume: true,
        retryAt: undefined,
        error: undefined,
        ...(opened ? { completionRequested: undefined } : {}),
      });
      if (opened && total > 1) await this.checkpoint(generation);
      this.update(id, {
        chunksCompleted: this.completedChunks.size,
        uploadedBytes: this.bytesConfirmed,
        progress: fileSize > 0 ? Math.round((this.bytesConfirmed / fileSize) * 100) : 0,
        speed: 0,
        eta: 0,
      });

      this.startWatchdog();
      const onConfirmed = (index: number) => {
        this.stopTest(generation);
        const { length } = chunkRange(index, this.chunkSize, fileSize);
        this.bytesConfirmed += length;
        this.runBytes += length;
        const now = this.deps.clock.now();
        const stats = uploadProgressStats({
          confirmedBytes: this.bytesConfirmed,
          fileSize,
          runBytes: this.runBytes,
          elapsedSeconds: (now - this.startedAt) / 1000,
          previousSpeed: this.speed,
        });
        this.speed = stats.speed;
        this.lastProgressAt = now;
        this.restartArmed = true;
        this.update(id, { chunksCompleted: this.completedChunks.size, ...stats, error: undefined });
      };

      let batches = 0;
      for (let start = 0; start < total; start += urlBatchSize) {
        this.stopTest(generation);
        const indexes: number[] = [];
        for (let i = start; i < Math.min(start + urlBatchSize, total); i++)
          if (!this.completedChunks.has(i)) indexes.push(i);
        if (indexes.length === 0) continue;
        // A file that changes under a long upload is caught here rather than after all of it went up.
        if (batches++ > 0) await this.recheckFile(filePath, generation, false);
        const links = await this.getBatchChunkUrls(uploadId, indexes);
        if (!this.isB2) {
          const first = links.values().next();
          if (!first.done && this.deps.isB2Url(first.value)) {
            this.isB2 = true;
            log("[B2] Detected Backblaze B2 endpoint — using B2-optimized settings");
          }
        }
        const concurrency = chunkConcurrency(this.chunkSize, this.isB2);
        await this.uploadBatch(indexes, links, filePath, fileSize, handleId, generation, concurrency, onConfirmed);
      }

      // Every part is read by now: when the file is still the one queued, they are all of it.
      this.stopTest(generation);
      await this.recheckFile(filePath, generation, true);
      this.stopTest(generation);
      this.update(id, { completionRequested: true });
      if (total > 1) await this.checkpoint(generation);
      await this.completeUpload(uploadId, generation);
      log(LOG, "upload complete; the service processes it now", id);
      this.finishedUpload(id, fileSize, total);
    } catch (error) {
      if (error === ALREADY_COMPLETED) this.finishedUpload(id, fileSize, total);
      else {
        if (error instanceof SourceChanged && !this.stopped(generation)) await this.dropChangedFile(id, error, session);
        this.endFailedRun(item, error);
      }
    } finally {
      this.stopWatchdog();
      if (handleId) {
        await this.deps
          .invoke("close_upload_file", { handleId })
          .catch((e: unknown) => log(LOG, "close_upload_file failed", e));
      }
    }
  }

  private endFailedRun(item: UploadItem, error: unknown): void {
    const id = item.id;
    const text = failureText(error) || "Unknown upload error";
    const stopped = text === UPLOAD_CANCELLED || this.isPaused || this.isCancelled;
    const gone = !stopped && isUploadSessionGone(text);
    if (gone) {
      this.forgotSession = true;
      this.completedChunks = new Set();
    }
    const current = this.currentItem(id) ?? item;
    const retryCount = (current.retryCount ?? 0) + (stopped ? 0 : 1);
    const retries = !stopped && (gone || !isFatalUploadError(text)) && retryCount <= maxAutoRestarts;
    const uploadId = this.forgotSession ? undefined : (this.uploadId ?? item.uploadId);
    const figures: UploadPatch = {
      speed: 0,
      eta: 0,
      uploadedBytes: gone ? 0 : confirmedBytes(this.completedChunks, this.chunkSize, item.fileSize),
      uploadId,
    };
    this.deps.log(LOG, "run ended", id, stopped ? "(stopped)" : "", text);

    if (stopped) {
      // The user's pause or resume already set the status; a late end of this run must not undo a
      // resume that happened meanwhile.
      if (current.status === "uploading")
        this.update(id, {
          ...figures,
          status: "paused",
          error: undefined,
          retryCount,
          retryAt: undefined,
          autoResume: false,
        });
      else this.update(id, figures);
      return;
    }
    if (retries) {
      this.update(id, {
        ...figures,
        status: "pending",
        error: gone ? SESSION_GONE_TEXT : `${text}. Retrying automatically…`,
        retryCount,
        retryAt: this.deps.clock.now() + autoRestartDelay(retryCount),
        autoResume: true,
      });
      return;
    }
    this.update(id, { ...figures, status: "failed", error: text, retryCount, retryAt: undefined, autoResume: false });
    this.deps.showError(`Upload failed: ${text}`);
  }
}
