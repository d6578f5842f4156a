// How every service call is made: the base URL plus the path, the bearer token, JSON bodies for
// writes, and JSON answers with the payload under `data`. Nothing here retries or times out; the
// browsing screens show one attempt's outcome and the transfer managers wrap calls in withRetry.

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
}

/** The URL of an endpoint path with optional form-encoded query. */
export function endpoint(path: string, query?: Record<string, string>): string {
  const qs = query ? new URLSearchParams(query).toString() : "";
  return `${apiUrl()}${path}${qs ? `?${qs}` : ""}`;
}

/** The header that names the signed-in user to the service. */
export function bearer(token: string): { Authorization: string } {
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

/** Sends one request. Rejects only when no answer arrives. */
export function request(url: string, options: RequestOptions = {}): Promise<Response> {
  const method = options.method ?? "GET";
  const headers: Record<string, string> = { ...options.headers };
  const token = options.token === undefined ? sessionToken() : options.token;
  if (token !== null) Object.assign(headers, bearer(token));
  const init: RequestInit = { method, headers };
  if (options.signal) init.signal = options.signal;
  if ((method === "POST" || method === "PATCH") && options.body !== undefined) {
    headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(options.body);
  }
  return fetch(url, init);
}

export type JsonObject = Record<string, unknown>;

export function isObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The answer body as a JSON object; a body that is not JSON fails the call. */
export async function readJson(response: Response): Promise<JsonObject> {
  const value: unknown = await response.json();
  if (!isObject(value)) throw new Error("Answer is not a JSON object");
  return value;
}

/** The body of a failed write: unreadable counts as empty. */
export async function readJsonOrEmpty(response: Response): Promise<JsonObject> {
  try {
    return await readJson(response);
  } catch {
    return {};
  }
}

/** GET an endpoint and return its answer body; a non-2xx status throws an error with `status`. */
export async function getJson(path: string, query?: Record<string, string>): Promise<JsonObject> {
  const response = await request(endpoint(path, query));
  if (!response.ok) throw new HttpError(response.status);
  return readJson(response);
}

export class HttpError extends Error {
  constructor(readonly status: number) {
    super(`HTTP ${status}`);
    this.name = "HttpError";
  }
}

/**
 * Runs a write (create, rename, delete). Resolves with null on a 2xx answer, else with the text
 * for the error notification: the answer's `message`, else its `error`, else the status text;
 * when no answer arrives, the network text.
 */
export async function write(
  path: string,
  method: Method,
  body: unknown,
  texts: { status: (status: number) => string; network: string },
): Promise<string | null> {
  let response: Response;
  try {
    response = await request(endpoint(path), { method, body });
  } catch {
    return texts.network;
  }
  if (response.ok) return null;
  const answer = await readJsonOrEmpty(response);
  return answerText(answer, ["message", "error"]) ?? texts.status(response.status);
}
