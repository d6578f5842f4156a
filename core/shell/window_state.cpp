/*
 * Turns the remembered window into JSON text and back, and works out where it opens next time.
 * Loading runs from file to text to a checked WindowState, and place_window() then fits that state
 * to the monitors present now. The parser limits the numbers, which keeps the placement sums far
 * from int overflow for saved values. Nothing here holds state between calls.
 */
#include "core/shell/window_state.h"

#include <algorithm>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "core/host/os/files.h"

namespace vantri::shell {

namespace {

// No desktop is larger; a value beyond is a damaged file, not a window.
constexpr int kMaxExtent = 100'000;

// The file is a few dozen bytes; anything much longer is not ours.
constexpr std::size_t kMaxFileBytes = 4096;

// A number with a fraction part, even 800.0, is refused. The range is checked at 64 bits before
// the cast, since 4294967297 narrowed first would turn into 1 and pass.
Result<int> read_int(const nlohmann::json& doc, const char* key, int min, int max) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_number_integer()) {
    return fail(std::string(key) + " must be an integer");
  }
  const auto value = it->get<std::int64_t>();
  if (value < min || value > max) return fail(std::string(key) + " is out of range");
  return static_cast<int>(value);
}

bool contains(const Rect& r, Point p) {
  // The far edges are excluded, so of two monitors 1920 wide side by side, x = 1920 lies only on
  // the second.
  return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

// A length made to fit `available`, but never below the window's minimum.
int fit(int length, int available, int minimum) {
  return std::max(minimum, std::min(length, available));
}

// The start of [start, start + length) moved into [from, from + span) as far as it fits; what
// does not fit hangs over the far edge, so the near one (the title bar's) stays reachable.
int move_in(int start, int length, int from, int span) {
  // The far edge is handled first so that the near one wins. In a span of 1920 from 0, a length of
  // 800 at 1800 moves to 1120; a length of 2000 gives -80, which the second step lifts to 0.
  start = std::min(start, from + span - length);
  return std::max(start, from);
}

}  // namespace

std::filesystem::path window_state_file(const std::filesystem::path& data_dir) {
  return data_dir / "window-state.json";
}

Result<WindowState> parse_window_state(std::string_view text) {
  // With exceptions turned off, bad JSON comes back as a discarded value and is reported like any
  // other error.
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return fail("not a JSON object");
  WindowState state;
  auto width = read_int(doc, "width", 1, kMaxExtent);
  if (!width) return fail(width.error());
  auto height = read_int(doc, "height", 1, kMaxExtent);
  if (!height) return fail(height.error());
  state.width = *width;
  state.height = *height;
  const bool has_x = doc.contains("x");
  // One coordinate without the other is refused rather than completed with a zero.
  if (has_x != doc.contains("y")) return fail("x and y come together");
  if (has_x) {
    auto x = read_int(doc, "x", -kMaxExtent, kMaxExtent);
    if (!x) return fail(x.error());
    auto y = read_int(doc, "y", -kMaxExtent, kMaxExtent);
    if (!y) return fail(y.error());
    state.position = Point{*x, *y};
  }
  if (auto it = doc.find("maximized"); it != doc.end()) {
    if (!it->is_boolean()) return fail("maximized must be true or false");
    state.maximized = it->get<bool>();
  }
  return state;
}

std::string window_state_text(const WindowState& state) {
  nlohmann::ordered_json doc = {{"width", state.width}, {"height", state.height}};
  if (state.position) {
    doc["x"] = state.position->x;
    doc["y"] = state.position->y;
  }
  doc["maximized"] = state.maximized;
  return doc.dump(2) + "\n";
}

std::optional<WindowState> load_window_state(const std::filesystem::path& file, os::Env& env) {
  // A missing file, an unreadable one and one that fails to parse all end as nullopt, so the
  // caller cannot tell them apart.
  auto text = os::read_regular_file(env, file.string(), kMaxFileBytes);
  if (!text) return std::nullopt;
  auto state = parse_window_state(*text);
  if (!state) return std::nullopt;
  return *state;
}

Result<void> save_window_state(const std::filesystem::path& file, const WindowState& state,
                               os::Env& env) {
  return os::replace_file(env, file.string(), window_state_text(state));
}

Placement place_window(const std::optional<WindowState>& saved, std::span<const Monitor> monitors,
                       const WindowConfig& window) {
  if (!saved) return Placement{window.width, window.height, std::nullopt, window.maximized};
  // The configured minimum may have grown since the state was saved, so it is applied before any
  // fitting.
  int width = std::max(saved->width, window.min_width);
  int height = std::max(saved->height, window.min_height);
  // Without monitors to check it against, a saved position could be anywhere.
  if (monitors.empty()) return Placement{width, height, std::nullopt, saved->maximized};

  if (saved->position) {
    // The centre comes from the saved size, not the raised one: x = 100 with width 800 gives 500.
    // It is tested against the full geometry, so a centre under a panel still finds its monitor,
    // while the fitting below uses the work area.
    const Point centre{saved->position->x + saved->width / 2,
                       saved->position->y + saved->height / 2};
    auto home = std::ranges::find_if(
        monitors, [&](const Monitor& m) { return contains(m.geometry, centre); });
    if (home != monitors.end()) {
      const Rect& area = home->workarea;
      width = fit(width, area.width, window.min_width);
      height = fit(height, area.height, window.min_height);
      const Point at{move_in(saved->position->x, width, area.x, area.width),
                     move_in(saved->position->y, height, area.y, area.height)};
      return Placement{width, height, at, saved->maximized};
    }
  }

  auto primary = std::ranges::find_if(monitors, [](const Monitor& m) { return m.primary; });
  const Rect& area = (primary != monitors.end() ? *primary : monitors.front()).workarea;
  width = fit(width, area.width, window.min_width);
  height = fit(height, area.height, window.min_height);
  if (!saved->position) return Placement{width, height, std::nullopt, saved->maximized};
  // A width of 800 in an area of 1920 from 0 starts at 560. A minimum wider than the area would
  // give a start before its edge, so max() holds it at the edge.
  const Point centred{std::max(area.x, area.x + (area.width - width) / 2),
                      std::max(area.y, area.y + (area.height - height) / 2)};
  return Placement{width, height, centred, saved->maximized};
}

}  // namespace vantri::shell
