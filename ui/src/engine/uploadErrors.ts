// How a failed upload step is read. Failures arrive as text from the core, the storage and the
// service, so each class is a list of words and status codes found in the lower-cased text. A
// status code counts only as a whole token, so the digits of an offset or a length in a chunk
// message ("offset=40400000") never read as a 404.

import { textMatcher } from "../service/textMatch";

const sourceMissing = textMatcher(["nosuchkey", "not found", "404", "no_such_key", "does not exist"]);

const urlExpired = textMatcher([
  "requesttimeout",
  "request has expired",
  "url expired",
  "token expired",
  "signaturedoesnotmatch",
  "expiredtoken",
  "http 401",
  "http 403",
]);

const sessionGone = textMatcher([
  "nosuchupload",
  "no_such_upload",
  "specified upload does not exist",
  "upload id may be invalid",
  "already aborted",
  "upload has been aborted",
  "upload not found",
  "session has expired",
  "(410)",
]);

const fatalWords = textMatcher([
  "file validation failed",
  "file size changed",
  "storage limit",
  "permission denied",
  "unauthorized",
  "invalid input",
]);

export const isSourceMissing = (text: string) => sourceMissing(text.toLowerCase());
export const isUrlExpired = (text: string) => urlExpired(text.toLowerCase());
export const isUploadSessionGone = (text: string) => sessionGone(text.toLowerCase());

export function isFatalUploadError(text: string): boolean {
  if (isUploadSessionGone(text)) return false;
  return isSourceMissing(text) || fatalWords(text.toLowerCase());
}
