// vantri-screen-shot: saves the whole X screen as a PNG. The end-to-end tests use it to look at
// the real window under Xvfb, decorations and dialogs included, which a page screenshot cannot
// show.
//
//   DISPLAY=:N vantri-screen-shot OUT.png
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "vantri-screen-shot: cannot open the display\n");
    return 1;
  }
  GdkWindow* root = gdk_get_default_root_window();
  const int width = gdk_window_get_width(root);
  const int height = gdk_window_get_height(root);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, width, height);
  if (!shot) {
    std::fprintf(stderr, "vantri-screen-shot: cannot read the screen\n");
    return 1;
  }
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(shot, argv[1], "png", &error, nullptr);
  g_object_unref(shot);
  if (!saved) {
    std::fprintf(stderr, "vantri-screen-shot: %s\n", error ? error->message : "cannot save");
    g_clear_error(&error);
    return 1;
  }
  return 0;
}
