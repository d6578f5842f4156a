#include "core/shell/content_policy.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace vantri::shell {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool is_host_name(std::string_view host) {
  return !host.empty() && std::ranges::all_of(host, [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '-';
  });
}

bool is_ipv6_literal(std::string_view host) {
  if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
  return std::ranges::all_of(host.substr(1, host.size() - 2), [](unsigned char c) {
    return std::isxdigit(c) || c == ':' || c == '.';
  });
}

}  // namespace

std::optional<std::string> policy_origin(std::string_view url) {
  const auto colon = url.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string scheme = lower(url.substr(0, colon));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view authority = url.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));

  std::string_view host = authority;
  std::string_view port;
  if (auto close = authority.rfind(']'); authority.starts_with('[')) {
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (!rest.starts_with(':')) return std::nullopt;
      port = rest.substr(1);
      if (port.empty()) return std::nullopt;
    }
    if (!is_ipv6_literal(host)) return std::nullopt;
  } else {
    if (auto at = authority.rfind(':'); at != std::string_view::npos) {
      host = authority.substr(0, at);
      port = authority.substr(at + 1);
      if (port.empty()) return std::nullopt;
    }
    if (!is_host_name(host)) return std::nullopt;
  }
  if (port.size() > 5 ||
      !std::ranges::all_of(port, [](unsigned char c) { return std::isdigit(c); })) {
    return std::nullopt;
  }
  std::string origin = fmt::format("{}://{}", scheme, lower(host));
  if (!port.empty()) origin += fmt::format(":{}", port);
  return origin;
}

std::string content_security_policy(std::string_view api_origin) {
  // The service's own origin, when the settings name a usable one. Over https it is covered by
  // "https:" as well; over http (a local service) it is the only plain-http origin allowed.
  const auto api = policy_origin(api_origin);
  const std::string service = api ? " " + *api : "";
  // Download links, thumbnails and sprite sheets are pre-signed links on whichever storage or
  // delivery host the service hands out, so any secure origin may serve images and answer the
  // size probe of a download link; plain http only on the service's own origin.
  return fmt::format(
      "default-src 'self'; "
      "script-src 'self'; "
      "style-src 'self'; "
      "img-src 'self' data: blob:{0} https:; "
      "font-src 'self' data:; "
      "connect-src 'self'{0} https:; "
      "object-src 'none'; "
      "base-uri 'none'; "
      "frame-src 'self'; "
      "form-action 'self'",
      service);
}

}  // namespace vantri::shell
