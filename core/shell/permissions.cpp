#include "core/shell/permissions.h"

#include <algorithm>
#include <array>
#include <string>

#include <fmt/format.h>

namespace vantri::shell {

namespace {

// The set granted to the main window. Read-only window queries, the maximise toggle, close and
// destroy; the choosers and the message box; opening a URL; the file-system operations on open
// files; events; and the shell's read-only application and web-view defaults. Anything that
// changes the window's geometry or reads files by path is deliberately absent.
constexpr std::array<std::string_view, 54> kMainGrants = {
    // events
    "event.listen",
    "event.unlisten",
    "event.emit",
    "event.emit_to",
    // window: read-only queries
    "window.title",
    "window.theme",
    "window.inner_size",
    "window.outer_size",
    "window.inner_position",
    "window.outer_position",
    "window.scale_factor",
    "window.current_monitor",
    "window.primary_monitor",
    "window.available_monitors",
    "window.cursor_position",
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
    "window.toggle_maximize",
    "window.close",
    "window.destroy",
    // dialogs
    "dialog.open",
    "dialog.save",
    "dialog.message",
    // opener
    "shell.open",
    // file system: only on files already open, and the two path queries
    "fs.exists",
    "fs.mkdir",
    "fs.read",
    "fs.write",
    // web view defaults
    "webview.list",
    "webview.position",
    "webview.size",
    "webview.toggle_devtools",
    // application, images, menus, paths, resources, tray icon: read-only or harmless defaults
    "app.name",
    "app.version",
    "app.identifier",
    "app.bundle_type",
    "image.new",
    "menu.new",
    "path.resolve",
    "path.normalize",
    "path.join",
    "path.basename",
    "resources.close",
    "tray.set_tooltip",
};

}  // namespace

bool is_granted(std::string_view window_label, std::string_view operation) {
  if (window_label != "main") return false;
  return std::ranges::find(kMainGrants, operation) != kMainGrants.end();
}

Result<void> check_permission(std::string_view window_label, std::string_view operation) {
  if (is_granted(window_label, operation)) return {};
  return fail(fmt::format("Not allowed: {} is not granted to window {}", operation, window_label));
}

}  // namespace vantri::shell
