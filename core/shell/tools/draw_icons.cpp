// vantri-draw-icons: writes the application's icon as PNG files in the layout of a hicolor icon
// theme, for installing with the desktop entry. The drawing is the window's own (gtk/app_icon).
//
//   vantri-draw-icons OUT_DIR APP_ID     writes OUT_DIR/<n>x<n>/apps/APP_ID.png for every size
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/shell/gtk/app_icon.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUT_DIR APP_ID\n", argv[0]);
    return 2;
  }
  const std::filesystem::path out = argv[1];
  const std::string app_id = argv[2];
  GList* icons = vantri::shell::make_app_icons();
  int status = icons ? 0 : 1;
  for (GList* item = icons; item && status == 0; item = item->next) {
    auto* pixbuf = static_cast<GdkPixbuf*>(item->data);
    const int size = gdk_pixbuf_get_width(pixbuf);
    const auto dir = out / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    GError* error = nullptr;
    const auto file = dir / (app_id + ".png");
    if (ec || !gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr)) {
      std::fprintf(stderr, "vantri-draw-icons: cannot write %s: %s\n", file.c_str(),
                   ec ? ec.message().c_str() : (error ? error->message : "unknown error"));
      g_clear_error(&error);
      status = 1;
    }
  }
  g_list_free_full(icons, g_object_unref);
  return status;
}
