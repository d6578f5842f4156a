// Deployment settings: built-in defaults from the build, optionally overridden by settings.json
// in the user's configuration directory. Loaded once; read-only afterwards.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vantri {

struct Settings {
  std::string app_id;
  std::string product_name;
  std::string version;
  std::string api_origin;
  std::string web_name;
  std::string b2_host_suffix;
  std::string b2_endpoint_label;
};

// The built-in values, as the build configured them.
Settings builtin_settings();

// Built-in values overlaid with the keys "apiOrigin", "b2HostSuffix" and "b2EndpointLabel" of
// `file` when it exists and holds a JSON object; anything unreadable is ignored.
Settings load_settings(const std::filesystem::path& file);

// The effective settings of this process ($XDG_CONFIG_HOME/<app id>/settings.json).
const Settings& settings();

// True when `url` contains the storage provider's host suffix or its regional endpoint label
// anywhere in its text (case-sensitive; no parsing).
bool is_b2_url(std::string_view url);
bool is_b2_url(std::string_view url, const Settings& s);

}  // namespace vantri
