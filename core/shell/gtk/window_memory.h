// Keeps the window's size, position and maximised state between runs (window_state.h has the
// file and the placement rule): restore() sizes and places the window before it is shown, then
// follows its moves, resizes and state changes and writes them to the file half a second after
// the last one, and once more as the window goes (flush()).
//
// Main thread only. The position is read and set only on X11: elsewhere (Wayland) the
// compositor places windows and does not tell where.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <optional>

#include "core/shell/app_config.h"
#include "core/shell/window_state.h"

namespace vantri::shell {

class WindowMemory {
 public:
  explicit WindowMemory(std::filesystem::path file) : file_(std::move(file)) {}
  ~WindowMemory();
  WindowMemory(const WindowMemory&) = delete;
  WindowMemory& operator=(const WindowMemory&) = delete;

  // Call before the window is shown.
  void restore(GtkWindow* window, const WindowConfig& config);
  // Records and saves the window as it is now. Called before the window is destroyed: once
  // that has begun it is already hidden and tells nothing.
  void flush();

 private:
  static gboolean on_configure(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean on_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  void changed();
  // Takes the window's state as it is now: its maximised state always, its size and position
  // only while it is neither maximised, tiled nor full screen.
  void record();
  void save();

  std::filesystem::path file_;
  GtkWindow* window_ = nullptr;
  bool has_position_ = false;  // the platform tells windows where they are
  WindowState state_;
  std::optional<WindowState> saved_;  // what the file holds
  guint timer_ = 0;
};

}  // namespace vantri::shell
