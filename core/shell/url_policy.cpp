/*
 * Judges a URL by its text alone, without resolving or opening anything. navigation_verdict()
 * tries the application's own origin first, then lets http and https through to
 * check_openable_url(), so mailto and tel pass the opener's check but are dropped as navigations.
 */
#include "core/shell/url_policy.h"

#include <algorithm>
#include <array>
#include <string>

#include <fmt/format.h>

#include "core/host/os/text.h"
#include "core/shell/app_config.h"

namespace vantri::shell {

Result<void> check_openable_url(std::string_view url) {
  auto refuse = [url] {
    return fail(
        fmt::format("Not allowed: shell.open accepts only http, https, mailto and tel "
                    "URLs, not \"{}\"",
                    url));
  };
  if (url.empty()) return refuse();
  // Control characters and blanks never belong in a URL; some handlers split on them.
  if (std::ranges::any_of(url, [](unsigned char c) { return c <= 0x20 || c == 0x7f; })) {
    return refuse();
  }
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return refuse();
  const std::string scheme = os::ascii_lower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  if (scheme == "http" || scheme == "https") {
    if (!rest.starts_with("//")) return refuse();
    std::string_view authority = rest.substr(2);
    // Cut at the first slash, question mark or hash, "//u@h:80/p" leaves "u@h:80". The host starts
    // after the last @, giving "h:80"; ":80" alone has no host and is refused.
    authority = authority.substr(0, authority.find_first_of("/?#"));
    auto at = authority.rfind('@');
    std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (host.empty() || host.starts_with(':')) return refuse();
    return {};
  }
  if (scheme == "mailto" || scheme == "tel") {
    if (rest.empty()) return refuse();
    return {};
  }
  return refuse();
}

bool is_app_uri(std::string_view uri) {
  // The closing slash matters: without it, a longer host that merely begins with the same text
  // would match too.
  const std::string prefix = fmt::format("{}/", kAppOrigin);
  return uri.starts_with(prefix);
}

NavigationVerdict navigation_verdict(std::string_view uri) {
  if (is_app_uri(uri)) return NavigationVerdict::load;
  // Without a colon the whole text becomes the scheme; a bare "http" is then refused by
  // check_openable_url() and dropped.
  const std::string scheme = os::ascii_lower(uri.substr(0, uri.find(':')));
  if ((scheme == "http" || scheme == "https") && check_openable_url(uri)) {
    return NavigationVerdict::open_externally;
  }
  return NavigationVerdict::drop;
}

}  // namespace vantri::shell
