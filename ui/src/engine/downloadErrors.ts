// How a failed download attempt is read. The core and the service report failures as text, so
// the class comes from words and status codes in the message. A status code counts only as a
// whole token: "503" in "Server returned 503 Service Unavailable" does, the digits inside
// "expected 4294967296 bytes" or a request id such as "a404f3c9" do not.

import { isNetworkText } from "../service/retry";
import { HTTP_5XX, textMatcher as matcher } from "../service/textMatch";
import { maxDownloadAttempts, maxLinkRefreshes } from "./downloadItem";

export interface ErrorFacts {
  link: boolean;
  busy: boolean;
  connection: boolean;
}

const isLinkError = matcher([
  "403",
  "forbidden",
  "expired",
  "request has expired",
  "access denied",
  "signature",
  "token expired",
]);

const isServerBusy = matcher([
  "500",
  "502",
  "503",
  "504",
  "429",
  "rate",
  "throttl",
  "slow down",
  "too many requests",
  "service unavailable",
]);

// The transient markers of the retry helper plus those of the core's transport failures. The
// helper's "http 5" (a 5xx status after "HTTP") is read as a token below.
const isTransportWord = matcher([
  "timed out",
  "reset",
  "broken pipe",
  "eof",
  "unexpected eof",
  "interrupted",
  "refused",
  "aborted",
  // A body cut short by the far end ("transfer closed with N bytes remaining to read",
  // "Transferred a partial file") is a dropped connection too.
  "transfer closed",
  "partial file",
]);
const isConnectionWord = (text: string) => isNetworkText(text) || isTransportWord(text);

export function errorFacts(message: string): ErrorFacts {
  const text = message.toLowerCase();
  return {
    link: isLinkError(text),
    busy: isServerBusy(text),
    connection: isConnectionWord(text) || HTTP_5XX.test(text),
  };
}

/** How the core's message begins when a download's bytes contradict the storage's digest. */
export const DIGEST_MISMATCH = "Downloaded file does not match the storage's digest";

export type AttemptOutcome = "refresh-link" | "busy-retry" | "network-retry" | "auto-restart" | "fail";

/**
 * What the attempt loop does after attempt `attempt` (0-based) failed with `message`: fetch a new
 * link (the first three link errors that are not connection trouble), wait and retry (server busy
 * or connection trouble before the tenth attempt), restart later (connection trouble on the
 * tenth), or give up.
 */
export function afterFailedAttempt(message: string, attempt: number): AttemptOutcome {
  // Bytes that contradict the storage's digest are an answer, not trouble on the way: the file is
  // kept apart and the message names it, so no word of a file name may make it look transient.
  if (message.startsWith(DIGEST_MISMATCH)) return "fail";
  const facts = errorFacts(message);
  if (facts.link && !facts.connection && attempt < maxLinkRefreshes) return "refresh-link";
  if (facts.busy && attempt < maxDownloadAttempts - 1) return "busy-retry";
  if (facts.connection && attempt < maxDownloadAttempts - 1) return "network-retry";
  if (facts.connection) return "auto-restart";
  return "fail";
}
