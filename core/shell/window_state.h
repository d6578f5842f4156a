// The remembered window: the size, position and maximised state the window had when it last
// changed, kept in a small file of the data directory, and the rule that puts it back at the next
// start only onto a monitor that still exists. Platform-free: the backend reads the monitors,
// asks place_window() and applies the answer; it records changes and saves them.
//
//   auto saved = load_window_state(window_state_file(data_dir));   // nullopt: none or unreadable
//   Placement p = place_window(saved, monitors, main_window_config());
//
// Sizes are the window's content, positions the corner of its frame, both in the desktop's
// logical pixels (what GTK reads and sets); the frame's few pixels are not accounted for.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/host/os/env.h"
#include "core/host/result.h"
#include "core/shell/app_config.h"

namespace vantri::shell {

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

// One monitor as the display reports it: all of it, and the part windows may use (without
// panels and docks).
struct Monitor {
  Rect geometry;
  Rect workarea;
  bool primary = false;
};

// What is kept between runs. Size and position are those of the window while it was neither
// maximised nor full screen, so that a window restored maximised un-maximises to them. The
// position is absent where the platform does not tell it (Wayland).
struct WindowState {
  int width = 0;
  int height = 0;
  std::optional<Point> position;
  bool maximized = false;
  bool operator==(const WindowState&) const = default;
};

// The file in the application data directory.
std::filesystem::path window_state_file(const std::filesystem::path& data_dir);

// The JSON object of the file: {"width", "height", "x", "y", "maximized"} ("x" and "y" both or
// neither). Anything else, including sizes that are not positive or coordinates beyond any
// desktop, is an error.
Result<WindowState> parse_window_state(std::string_view text);
std::string window_state_text(const WindowState& state);

// The saved state, or nullopt when there is none or it cannot be read or parsed: the window then
// opens as it does on a first start.
std::optional<WindowState> load_window_state(const std::filesystem::path& file,
                                             os::Env& env = os::system_env());
// Replaces the file atomically and durably (os::replace_file).
Result<void> save_window_state(const std::filesystem::path& file, const WindowState& state,
                               os::Env& env = os::system_env());

// Where and how the window opens.
struct Placement {
  int width = 0;
  int height = 0;
  // nullopt: the system places the window.
  std::optional<Point> position;
  bool maximized = false;
  bool operator==(const Placement&) const = default;
};

// Nothing saved: the configured size, placed by the system. Saved: the saved size, never below
// the configured minimum. With a saved position whose window centre lies on one of `monitors`,
// the window returns there, made to fit that monitor's work area (smaller, then moved in);
// when no monitor holds it any more (a screen was unplugged), it opens centred on the primary
// monitor (the first one when none is marked primary), its size made to fit there. Without a
// saved position the size is fitted to the primary monitor and the system places the window.
// The maximised state is kept as saved.
Placement place_window(const std::optional<WindowState>& saved, std::span<const Monitor> monitors,
                       const WindowConfig& window);

}  // namespace vantri::shell
