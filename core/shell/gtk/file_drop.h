// The web view as the drop target of files dragged from the desktop. The page never gets dropped
// data from the web view itself (which would hand it no real paths, and would open a dropped file
// in place of the application); the shell takes every drag that comes from another program and
// tells the page about it in events, with positions in the page's CSS pixels:
//
//   drag-over        {x, y, files}   the pointer moved over the page; `files`: it carries local
//                                    files, so a drop would be taken
//   drag-leave       null            it left (also sent just before a drop)
//   files-dropped    {x, y, paths, skipped}   local paths (dropped_files.h); `skipped` counts
//                                    what was left out (links, remote files)
//   drop-refused     {x, y, reason}  nothing to take: "link", "remote", "text" or "unsupported"
//
// A drag that starts inside the page (a link, an image, selected text) stays WebKit's own.
// Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/shell/dropped_files.h"

namespace vantri::shell {

class FileDrop {
 public:
  using Emit = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

  // Takes over the view's drop handling; lives as long as the view.
  FileDrop(WebKitWebView* view, Emit emit);
  ~FileDrop();
  FileDrop(const FileDrop&) = delete;
  FileDrop& operator=(const FileDrop&) = delete;

 private:
  static gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                            gpointer self);
  static void on_leave(GtkWidget* widget, GdkDragContext* context, guint time, gpointer self);
  static gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                          gpointer self);
  static void on_data(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                      GtkSelectionData* data, guint info, guint time, gpointer self);
  static void on_own_drag_begin(GtkWidget* widget, GdkDragContext* context, gpointer self);
  static void on_own_drag_end(GtkWidget* widget, GdkDragContext* context, gpointer self);

  // True for a drag this shell handles: one from another program.
  bool is_foreign(GdkDragContext* context) const;
  // Starts following `context` (a drag that just entered).
  void begin(GdkDragContext* context, guint time);
  void reset();
  // The drop is over: tells the page and the source.
  void finish();
  void set_position(gint x, gint y);
  void emit_over();
  void set_webkit_blocked(bool blocked);

  WebKitWebView* view_;
  Emit emit_;
  // WebKit's own drop handlers on the view, blocked while no drag of the page's own runs.
  std::vector<gulong> webkit_handlers_;
  bool webkit_blocked_ = false;

  // The drag being followed (referenced), what it carries once read, and where it is.
  GdkDragContext* context_ = nullptr;
  std::optional<DroppedFiles> files_;
  bool reading_ = false;   // its uri-list was asked for
  bool inside_ = false;    // the pointer is over the view
  bool dropping_ = false;  // it was dropped; finish() once the list is read
  guint drop_time_ = 0;
  double x_ = 0;
  double y_ = 0;
  std::optional<std::pair<double, double>> over_sent_;  // the last drag-over position sent
};

}  // namespace vantri::shell
