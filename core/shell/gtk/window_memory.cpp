#include "core/shell/gtk/window_memory.h"

#include <gdk/gdkx.h>

#include <vector>

namespace vantri::shell {

namespace {

// Long enough that a drag or a resize by the pointer is one write, short enough that a crash
// right after loses nothing the user would miss.
constexpr guint kSaveDelayMs = 500;

std::vector<Monitor> monitors_of(GdkDisplay* display) {
  std::vector<Monitor> monitors;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle g, w;
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &w);
    monitors.push_back(Monitor{Rect{g.x, g.y, g.width, g.height}, Rect{w.x, w.y, w.width, w.height},
                               m == primary});
  }
  return monitors;
}

}  // namespace

WindowMemory::~WindowMemory() {
  if (timer_) g_source_remove(timer_);
}

void WindowMemory::restore(GtkWindow* window, const WindowConfig& config) {
  window_ = window;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  has_position_ = GDK_IS_X11_DISPLAY(display);
  saved_ = load_window_state(file_);
  std::optional<WindowState> usable = saved_;
  if (usable && !has_position_) usable->position.reset();

  const Placement p = place_window(usable, monitors_of(display), config);
  gtk_window_set_default_size(window, p.width, p.height);
  if (p.position) gtk_window_move(window, p.position->x, p.position->y);
  if (p.maximized) gtk_window_maximize(window);
  state_ = WindowState{p.width, p.height, p.position, p.maximized};

  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
}

gboolean WindowMemory::on_configure(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<WindowMemory*>(self)->changed();
  return FALSE;
}

gboolean WindowMemory::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  const auto kept = GdkWindowState(GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                                   GDK_WINDOW_STATE_TILED);
  if (event->changed_mask & kept) static_cast<WindowMemory*>(self)->changed();
  return FALSE;
}

// The title bar's close button: whether or not the page lets the window go, what it is now is
// worth keeping.
gboolean WindowMemory::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<WindowMemory*>(self)->flush();
  return FALSE;
}

void WindowMemory::on_destroy(GtkWidget*, gpointer self) {
  auto* memory = static_cast<WindowMemory*>(self);
  if (memory->timer_) g_source_remove(memory->timer_);
  memory->timer_ = 0;
  memory->window_ = nullptr;
}

void WindowMemory::flush() {
  if (timer_) g_source_remove(timer_);
  timer_ = 0;
  record();
  save();
}

// The state is read when the timer fires, not from the event: while a window is maximised its
// configure event may come before the state change that explains it.
void WindowMemory::changed() {
  if (timer_) g_source_remove(timer_);
  timer_ = g_timeout_add(
      kSaveDelayMs,
      +[](gpointer self) -> gboolean {
        auto* memory = static_cast<WindowMemory*>(self);
        memory->timer_ = 0;
        memory->record();
        memory->save();
        return G_SOURCE_REMOVE;
      },
      this);
}

void WindowMemory::record() {
  if (!window_) return;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!gdk || !gtk_widget_get_mapped(GTK_WIDGET(window_))) return;
  const GdkWindowState now = gdk_window_get_state(gdk);
  state_.maximized = (now & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  if (now & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED)) {
    return;
  }
  gtk_window_get_size(window_, &state_.width, &state_.height);
  if (has_position_) {
    Point at;
    gtk_window_get_position(window_, &at.x, &at.y);
    state_.position = at;
  }
}

void WindowMemory::save() {
  if (saved_ == state_) return;
  // A window that cannot be remembered opens as on a first start next time: nothing to report.
  if (save_window_state(file_, state_)) saved_ = state_;
}

}  // namespace vantri::shell
