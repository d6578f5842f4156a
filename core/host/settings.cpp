/*
 * Builds the settings from compile-time values, then overlays three string keys from a JSON file
 * in the user's configuration directory. The first settings() call does this and keeps the result,
 * so later edits to the file need a restart.
 */
#include "core/host/settings.h"

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

namespace vantri {

Settings builtin_settings() {
  return Settings{
      .app_id = VANTRI_APP_ID,
      .product_name = "Vantri",
      .version = VANTRI_VERSION,
      .api_origin = VANTRI_API_ORIGIN,
      .web_name = VANTRI_WEB_NAME,
      .b2_host_suffix = VANTRI_B2_HOST_SUFFIX,
      .b2_endpoint_label = VANTRI_B2_ENDPOINT_LABEL,
  };
}

Settings load_settings(const std::filesystem::path& file) {
  Settings s = builtin_settings();
  std::ifstream in(file, std::ios::binary);
  if (!in) return s;
  // The false turns exceptions off: malformed JSON gives a discarded value, tested next.
  auto doc = nlohmann::json::parse(in, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return s;
  auto take = [&doc](const char* key, std::string& into) {
    auto it = doc.find(key);
    // A missing key, a non-string or an empty string keeps the built-in value.
    if (it != doc.end() && it->is_string() && !it->get<std::string>().empty()) {
      into = it->get<std::string>();
    }
  };
  take("apiOrigin", s.api_origin);
  take("b2HostSuffix", s.b2_host_suffix);
  take("b2EndpointLabel", s.b2_endpoint_label);
  return s;
}

namespace {
std::filesystem::path config_home() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored, as the XDG specification asks.
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) return xdg;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "") / ".config";
}
}  // namespace

const Settings& settings() {
  // The app id comes from the built-in values because it is needed to find the file.
  static const Settings s =
      load_settings(config_home() / builtin_settings().app_id / "settings.json");
  return s;
}

bool is_b2_url(std::string_view url, const Settings& s) {
  auto contains = [url](const std::string& needle) {
    // find("") matches at position 0, so without this check an empty setting would make every URL
    // match.
    return !needle.empty() && url.find(needle) != std::string_view::npos;
  };
  return contains(s.b2_host_suffix) || contains(s.b2_endpoint_label);
}

bool is_b2_url(std::string_view url) {
  return is_b2_url(url, settings());
}

}  // namespace vantri
