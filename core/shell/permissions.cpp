#include "core/shell/permissions.h"

#include <algorithm>
#include <array>
#include <string>

#include <fmt/format.h>

namespace vantri::shell {

namespace {

// The set granted to the main window: exactly the platform operations that the bridge router
// handles. A grant without a handler is a door waiting for one, so nothing is granted ahead of
// its implementation (tests/core checks that every grant reaches a handler). Anything that
// changes the window's geometry or reads files by path is deliberately absent.
constexpr std::array<std::string_view, 33> kMainGrants = {
    // events
    "event.listen",
    "event.unlisten",
    // window: read-only queries
    "window.title",
    "window.theme",
    "window.inner_size",
    "window.outer_size",
    "window.inner_position",
    "window.outer_position",
    "window.scale_factor",
    "window.is_visible",
    "window.is_focused",
    "window.is_enabled",
    "window.is_fullscreen",
    "window.is_maximized",
    "window.is_minimized",
    "window.is_decorated",
    "window.is_resizable",
    "window.is_maximizable",
    "window.is_minimizable",
    "window.is_closable",
    "window.is_always_on_top",
    // window: changes the page may make
    "window.start_dragging",
    "window.toggle_maximize",
    "window.close",
    "window.destroy",
    // dialogs
    "dialog.open",
    "dialog.save",
    "dialog.message",
    // opener
    "shell.open",
    // desktop notifications
    "notification.send",
    // application identity
    "app.name",
    "app.version",
    "app.identifier",
};

}  // namespace

std::span<const std::string_view> granted_operations(std::string_view window_label) {
  if (window_label != "main") return {};
  return kMainGrants;
}

bool is_granted(std::string_view window_label, std::string_view operation) {
  return std::ranges::find(granted_operations(window_label), operation) !=
         granted_operations(window_label).end();
}

Result<void> check_permission(std::string_view window_label, std::string_view operation) {
  if (is_granted(window_label, operation)) return {};
  return fail(fmt::format("Not allowed: {} is not granted to window {}", operation, window_label));
}

}  // namespace vantri::shell
