// How every service call is made, by the library and by both transfer managers: one client over
// a given `fetch` that puts the base URL before the path, the bearer token in the header, JSON
// bodies for writes, and reads JSON answers with the payload under `data`. Nothing here retries or
// times out; the browsing screens show one attempt's outcome and the transfer engine wraps calls
// in withRetry, handing in a `fetch` that its pauses can cancel.

import { apiUrl } from "./config";
import { sessionToken } from "./sessionStore";

export type Method = "GET" | "POST" | "PATCH" | "DELETE";

export interface RequestOptions {
  method?: Method;
  /** Sent as JSON (POST and PATCH only). */
  body?: unknown;
  /** Bearer token; defaults to the session's. `null` sends no credentials. */
  token?: string | null;
  /** Extra headers, e.g. `Accept` for the device-flow poll. */
  headers?: Record<string, string>;
  signal?: AbortSignal;
  /** Form-encoded after the path. */
  query?: Record<string, string>;
}

/** The header that names the signed-in user to the service. */
function bearer(token: string): { Authorization: string } {
  return { Authorization: `Bearer ${token}` };
}

/**
 * The first non-empty text among `keys` of an answer body, in that order (each endpoint says where
 * its failure text stands); undefined when none.
 */
export function answerText(body: unknown, keys: readonly string[]): string | undefined {
  if (!isObject(body)) return undefined;
  for (const key of keys) {
    const value = body[key];
    if (typeof value === "string" && value !== "") return value;
  }
  return undefined;
}

export type JsonObject = Record<string, unknown>;

export function isObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/**
 * The answer body as a JSON object. A body that is not JSON fails the call with the reader's
 * error; a JSON value that is not an object reads as an empty answer, so that the caller names
 * what it missed ("No uploadId in initiate response").
 */
export async function readJson(response: Response): Promise<JsonObject> {
  const value: unknown = await response.json();
  return isObject(value) ? value : {};
}

/** The body of a failed write: unreadable counts as empty. */
export async function readJsonOrEmpty(response: Response): Promise<JsonObject> {
  try {
    return await readJson(response);
  } catch {
    return {};
  }
}

export class HttpError extends Error {
  constructor(readonly status: number) {
    super(`HTTP ${status}`);
    this.name = "HttpError";
  }
}

export interface ServiceDeps {
  fetch: typeof fetch;
  apiUrl: () => string;
  sessionToken: () => string;
}

export interface ServiceClient {
  /** The URL of an endpoint path with optional form-encoded query. */
  endpoint(path: string, query?: Record<string, string>): string;
  /** Sends one request to an endpoint path. Rejects only when no answer arrives. */
  request(path: string, options?: RequestOptions): Promise<Response>;
  /** GET an endpoint and return its answer body; a non-2xx status throws an HttpError. */
  getJson(path: string, query?: Record<string, string>): Promise<JsonObject>;
  /**
   * Runs a write (create, rename, delete). Resolves with null on a 2xx answer, else with the text
   * for the error notification: the answer's `message`, else its `error`, else the status text;
   * when no answer arrives, the network text.
   */
  write(
    path: string,
    method: Method,
    body: unknown,
    texts: { status: (status: number) => string; network: string },
  ): Promise<string | null>;
}

export function createServiceClient(deps: ServiceDeps): ServiceClient {
  const endpoint = (path: string, query?: Record<string, string>) => {
    const qs = query ? new URLSearchParams(query).toString() : "";
    return `${deps.apiUrl()}${path}${qs ? `?${qs}` : ""}`;
  };

  function request(path: string, options: RequestOptions = {}): Promise<Response> {
    const method = options.method ?? "GET";
    const headers: Record<string, string> = { ...options.headers };
    const token = options.token === undefined ? deps.sessionToken() : options.token;
    if (token !== null) Object.assign(headers, bearer(token));
    const init: RequestInit = { method, headers };
    if (options.signal) init.signal = options.signal;
    if ((method === "POST" || method === "PATCH") && options.body !== undefined) {
      headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(options.body);
    }
    return deps.fetch(endpoint(path, options.query), init);
  }

  return {
    endpoint,
    request,
    async getJson(path, query) {
      const response = await request(path, query ? { query } : {});
      if (!response.ok) throw new HttpError(response.status);
      return readJson(response);
    },
    async write(path, method, body, texts) {
      let response: Response;
      try {
        response = await request(path, { method, body });
      } catch {
        return texts.network;
      }
      if (response.ok) return null;
      const answer = await readJsonOrEmpty(response);
      return answerText(answer, ["message", "error"]) ?? texts.status(response.status);
    },
  };
}

/** The page's client: the window's `fetch`, the configured service and the signed-in session. */
export const service: ServiceClient = createServiceClient({
  fetch: (input, init) => fetch(input, init),
  apiUrl,
  sessionToken,
});
