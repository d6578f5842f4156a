// vantri-screen-shot: saves the whole X screen as a PNG. The end-to-end tests use it to look at
// the real window under Xvfb, decorations and dialogs included, which a page screenshot cannot
// show.
//
//   DISPLAY=:N vantri-screen-shot OUT.png              the whole screen
//   DISPLAY=:N vantri-screen-shot OUT.png X Y W H      one rectangle of it (e.g. a window's frame)
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 6) {
    std::fprintf(stderr, "usage: %s OUT.png [X Y WIDTH HEIGHT]\n", argv[0]);
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "vantri-screen-shot: cannot open the display\n");
    return 1;
  }
  GdkWindow* root = gdk_get_default_root_window();
  const int screen_width = gdk_window_get_width(root);
  const int screen_height = gdk_window_get_height(root);
  int x = 0, y = 0, width = screen_width, height = screen_height;
  if (argc == 6) {
    x = std::clamp(std::atoi(argv[2]), 0, screen_width - 1);
    y = std::clamp(std::atoi(argv[3]), 0, screen_height - 1);
    width = std::clamp(std::atoi(argv[4]), 1, screen_width - x);
    height = std::clamp(std::atoi(argv[5]), 1, screen_height - y);
  }
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, x, y, width, height);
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
