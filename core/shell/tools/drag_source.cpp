// vantri-drag-source: a small window that end-to-end tests drag things from, as from a file
// manager or a browser, with the pointer driven by xdotool on the test's X display.
//
//   vantri-drag-source --uris file:///tmp/a.mov https://example.com/x
//   vantri-drag-source --text "some words"
//
// Once its window is on screen it prints "ready X Y WIDTH HEIGHT XID" (the window's area in root
// coordinates and its X window id), and "drag-end" after each drag. A press in the window and a
// move of a few pixels start a drag that offers the URIs as text/uri-list (or the text as text);
// it runs until it is ended by a signal. Also a window to give the focus to: xdotool
// windowactivate XID.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Offer {
  std::vector<std::string> uris;
  std::string text;
  bool is_text = false;
};

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint,
                 gpointer offer_ptr) {
  const auto* offer = static_cast<const Offer*>(offer_ptr);
  if (offer->is_text) {
    gtk_selection_data_set_text(data, offer->text.c_str(), -1);
    return;
  }
  std::vector<gchar*> uris;
  for (const auto& uri : offer->uris) uris.push_back(const_cast<gchar*>(uri.c_str()));
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(data, uris.data());
}

gboolean print_ready(gpointer window_ptr) {
  GtkWidget* window = static_cast<GtkWidget*>(window_ptr);
  GdkWindow* gdk = gtk_widget_get_window(window);
  int x = 0;
  int y = 0;
  gdk_window_get_origin(gdk, &x, &y);
  std::printf("ready %d %d %d %d %lu\n", x, y, gtk_widget_get_allocated_width(window),
              gtk_widget_get_allocated_height(window),
              static_cast<unsigned long>(gdk_x11_window_get_xid(gdk)));
  std::fflush(stdout);
  return G_SOURCE_REMOVE;
}

int usage() {
  std::fprintf(stderr, "usage: vantri-drag-source (--uris URI... | --text TEXT)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  Offer offer;
  if (argc >= 3 && std::strcmp(argv[1], "--uris") == 0) {
    offer.uris.assign(argv + 2, argv + argc);
  } else if (argc == 3 && std::strcmp(argv[1], "--text") == 0) {
    offer.text = argv[2];
    offer.is_text = true;
  } else {
    return usage();
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 160);
  GtkWidget* area = gtk_event_box_new();
  GtkWidget* label = gtk_label_new(offer.is_text ? "text" : "files");
  gtk_container_add(GTK_CONTAINER(area), label);
  gtk_container_add(GTK_CONTAINER(window), area);

  gtk_drag_source_set(area, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
  if (offer.is_text) {
    gtk_drag_source_add_text_targets(area);
  } else {
    gtk_drag_source_add_uri_targets(area);
  }
  g_signal_connect(area, "drag-data-get", G_CALLBACK(on_data_get), &offer);
  g_signal_connect(area, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) {
                     std::printf("drag-end\n");
                     std::fflush(stdout);
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // Ready once mapped and placed: the window manager may still move it when it maps it.
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) {
                     g_timeout_add(200, print_ready, w);
                     return FALSE;
                   }),
                   nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
