// The application's static configuration: its identity, its one window and the scheme its
// embedded document is served under. Read by the window shell at start-up; never changes.
#pragma once

#include <string>
#include <string_view>

namespace vantri::shell {

// The document is served from memory under this scheme and host; its origin is the only one
// that receives the command bridge.
inline constexpr std::string_view kAppScheme = "vantri";
inline constexpr std::string_view kAppHost = "app";
inline constexpr std::string_view kAppOrigin = "vantri://app";
inline constexpr std::string_view kStartPage = "vantri://app/index.html";

struct WindowConfig {
  std::string label;
  std::string title;
  int width;
  int height;
  int min_width;
  int min_height;
  bool resizable;
  bool decorated;
  bool centred;
  bool maximized;
  bool fullscreen;
  bool always_on_top;
};

// The one window the application creates.
const WindowConfig& main_window_config();

struct Identity {
  std::string app_id;
  std::string product_name;
  std::string version;
};

// Product name, version and identifier, from the effective settings.
Identity identity();

}  // namespace vantri::shell
