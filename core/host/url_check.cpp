/*
 * Hands the URL to libcurl's own parser and then asks it for two of the parts it found, the scheme
 * and the host; nothing is fetched. The first step that fails ends the check with its reason.
 */
#include "core/host/url_check.h"

#include <curl/curl.h>

#include <memory>
#include <string>

#include <fmt/format.h>

#include "core/host/os/text.h"

namespace vantri::http {

Result<void> check_fetchable_url(std::string_view url) {
  // curl takes the text as a C string, which ends at the first NUL: without this test only the
  // part before it would be checked.
  if (url.find('\0') != std::string_view::npos) return fail("URL contains a NUL byte");
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed) return fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  const std::string text(url);
  // Any scheme parses here, so that the refusal can name it.
  if (CURLUcode rc =
          curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK) {
    return fail(fmt::format("URL rejected: {}", curl_url_strerror(rc)));
  }
  char* scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
    return fail("URL rejected: No scheme part in the URL");
  }
  const std::string lower = os::ascii_lower(scheme);
  // curl allocated this string for the caller; from here on only the lowered copy is used.
  curl_free(scheme);
  if (lower != "http" && lower != "https") {
    return fail(fmt::format("Protocol \"{}\" not supported", lower));
  }
  char* host = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
    return fail("URL rejected: No host part in the URL");
  }
  curl_free(host);
  return {};
}

}  // namespace vantri::http
