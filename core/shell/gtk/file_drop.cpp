#include "core/shell/gtk/file_drop.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantri::shell {

namespace {

constexpr const char* kDropSignals[] = {"drag-motion", "drag-leave", "drag-drop",
                                        "drag-data-received"};

GdkAtom uri_list_target() {
  return gdk_atom_intern_static_string("text/uri-list");
}

bool offers(GdkDragContext* context, GdkAtom target) {
  return g_list_find(gdk_drag_context_list_targets(context), target) != nullptr;
}

bool offers_text(GdkDragContext* context) {
  std::vector<GdkAtom> targets;
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    targets.push_back(GDK_POINTER_TO_ATOM(t->data));
  }
  return !targets.empty() &&
         gtk_targets_include_text(targets.data(), static_cast<gint>(targets.size()));
}

}  // namespace

FileDrop::FileDrop(WebKitWebView* view, Emit emit) : view_(view), emit_(std::move(emit)) {
  // WebKit connected its own handlers when it made the view, so they would run before ours:
  // they are set aside (blocked) and only let in while the page drags something of its own.
  for (const char* name : kDropSignals) {
    const guint signal = g_signal_lookup(name, GTK_TYPE_WIDGET);
    while (const gulong handler = g_signal_handler_find(
               view, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED), signal, 0,
               nullptr, nullptr, nullptr)) {
      g_signal_handler_block(view, handler);
      webkit_handlers_.push_back(handler);
    }
  }
  webkit_blocked_ = true;
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), this);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), this);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), this);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), this);
  g_signal_connect(view, "drag-begin", G_CALLBACK(on_own_drag_begin), this);
  g_signal_connect(view, "drag-end", G_CALLBACK(on_own_drag_end), this);
}

FileDrop::~FileDrop() {
  reset();
}

void FileDrop::set_webkit_blocked(bool blocked) {
  if (blocked == webkit_blocked_) return;
  for (gulong handler : webkit_handlers_) {
    if (blocked) {
      g_signal_handler_block(view_, handler);
    } else {
      g_signal_handler_unblock(view_, handler);
    }
  }
  webkit_blocked_ = blocked;
}

// The page drags something of its own (a link, an image, selected text): WebKit handles where
// it lands, as in any browser.
void FileDrop::on_own_drag_begin(GtkWidget*, GdkDragContext*, gpointer self) {
  static_cast<FileDrop*>(self)->set_webkit_blocked(false);
}

void FileDrop::on_own_drag_end(GtkWidget*, GdkDragContext*, gpointer self) {
  static_cast<FileDrop*>(self)->set_webkit_blocked(true);
}

bool FileDrop::is_foreign(GdkDragContext* context) const {
  return gtk_drag_get_source_widget(context) != GTK_WIDGET(view_);
}

void FileDrop::reset() {
  g_clear_object(&context_);
  files_.reset();
  reading_ = false;
  dropping_ = false;
  inside_ = false;
  over_sent_.reset();
}

void FileDrop::begin(GdkDragContext* context, guint time) {
  reset();
  context_ = GDK_DRAG_CONTEXT(g_object_ref(context));
  if (offers(context, uri_list_target())) {
    // Read while it is dragged over, so the page can show whether it would be taken.
    reading_ = true;
    gtk_drag_get_data(GTK_WIDGET(view_), context, uri_list_target(), time);
  } else {
    files_ =
        DroppedFiles{{}, 0, offers_text(context) ? DropRefusal::text : DropRefusal::unsupported};
  }
}

void FileDrop::set_position(gint x, gint y) {
  // The view's pixels are the page's CSS pixels but for the page's zoom.
  const double zoom = webkit_web_view_get_zoom_level(view_);
  x_ = x / (zoom > 0 ? zoom : 1.0);
  y_ = y / (zoom > 0 ? zoom : 1.0);
}

void FileDrop::emit_over() {
  if (!inside_ || !files_) return;
  const std::pair<double, double> at{x_, y_};
  if (over_sent_ == at) return;
  over_sent_ = at;
  emit_("drag-over", {{"x", x_}, {"y", y_}, {"files", !files_->paths.empty()}});
}

gboolean FileDrop::on_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time,
                             gpointer self) {
  auto* drop = static_cast<FileDrop*>(self);
  if (!drop->is_foreign(context)) return FALSE;
  if (context != drop->context_) drop->begin(context, time);
  drop->inside_ = true;
  drop->set_position(x, y);
  drop->emit_over();
  // Every drop is let through, also one that will be refused: the page then says why.
  const GdkDragAction offered = gdk_drag_context_get_actions(context);
  gdk_drag_status(context,
                  (offered & GDK_ACTION_COPY) ? GDK_ACTION_COPY
                                              : gdk_drag_context_get_suggested_action(context),
                  time);
  return TRUE;
}

// GTK sends this before a drop as well, so the drag is still followed afterwards: a drag that
// comes back, or the next one, starts afresh.
void FileDrop::on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer self) {
  auto* drop = static_cast<FileDrop*>(self);
  if (!drop->is_foreign(context)) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  if (context != drop->context_ || !drop->inside_) return;
  drop->inside_ = false;
  drop->over_sent_.reset();
  drop->emit_("drag-leave", nullptr);
}

gboolean FileDrop::on_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time,
                           gpointer self) {
  auto* drop = static_cast<FileDrop*>(self);
  if (!drop->is_foreign(context)) return FALSE;
  if (context != drop->context_) drop->begin(context, time);
  drop->set_position(x, y);
  drop->dropping_ = true;
  drop->drop_time_ = time;
  // Otherwise the list is still on its way; on_data finishes.
  if (drop->files_) drop->finish();
  return TRUE;
}

void FileDrop::on_data(GtkWidget* widget, GdkDragContext* context, gint, gint,
                       GtkSelectionData* data, guint, guint, gpointer self) {
  auto* drop = static_cast<FileDrop*>(self);
  if (!drop->is_foreign(context)) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  if (context != drop->context_ || !drop->reading_) return;
  drop->reading_ = false;
  gint length = 0;
  const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
  const std::string_view list =
      bytes && length > 0 ? std::string_view(reinterpret_cast<const char*>(bytes), length) : "";
  drop->files_ = files_from_uri_list(list, g_get_host_name());
  if (drop->dropping_) {
    drop->finish();
  } else {
    drop->emit_over();
  }
}

void FileDrop::finish() {
  const bool taken = files_ && !files_->paths.empty();
  if (taken) {
    emit_("files-dropped",
          {{"x", x_}, {"y", y_}, {"paths", files_->paths}, {"skipped", files_->skipped}});
  } else {
    const DropRefusal why = files_ && files_->refusal ? *files_->refusal : DropRefusal::unsupported;
    emit_("drop-refused", {{"x", x_}, {"y", y_}, {"reason", refusal_name(why)}});
  }
  gtk_drag_finish(context_, taken, FALSE, drop_time_);
  reset();
}

}  // namespace vantri::shell
