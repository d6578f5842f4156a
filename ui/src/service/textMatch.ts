// Failures arrive as text (the core's, the service's, the browser's), so classes are read from
// words and status codes in it. A status code counts only as a whole token: "503" in "Server
// returned 503 Service Unavailable" does, the digits inside "expected 4294967296 bytes" or a
// request id such as "a404f3c9" do not. Texts are compared in lower case.

/** A marker is a word or phrase found anywhere, or a number found only as a whole token. */
export function textMatcher(markers: readonly string[]): (text: string) => boolean {
  const words = markers.filter((m) => !/^\d+$/.test(m));
  const numbers = markers.filter((m) => /^\d+$/.test(m));
  const token = numbers.length ? new RegExp(`(?<![0-9a-z_])(?:${numbers.join("|")})(?![0-9a-z_])`) : null;
  return (text) => words.some((w) => text.includes(w)) || (token !== null && token.test(text));
}

/** "http 5xx" as a whole token: a server-side status after "HTTP". */
export const HTTP_5XX = /(?<![0-9a-z_])http 5\d\d(?![0-9a-z_])/;
