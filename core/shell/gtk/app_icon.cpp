#include "core/shell/gtk/app_icon.h"

#include <cairo.h>
#include <gdk/gdk.h>

#include <array>
#include <memory>

namespace vantri::shell {

namespace {

struct SurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoFree {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// The header's tile: 28 units square, corners of 8, the brand orange (#f97316); the arrow is the
// 24-unit download-to-line glyph at 16 units in its middle, white, strokes of 2.5 glyph units.
void draw_tile(cairo_t* cr, int size) {
  const double unit = size / 28.0;
  const double r = 8 * unit;
  const double s = size;
  cairo_new_sub_path(cr);
  cairo_arc(cr, s - r, r, r, -G_PI / 2, 0);
  cairo_arc(cr, s - r, s - r, r, 0, G_PI / 2);
  cairo_arc(cr, r, s - r, r, G_PI / 2, G_PI);
  cairo_arc(cr, r, r, r, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0xf9 / 255.0, 0x73 / 255.0, 0x16 / 255.0);
  cairo_fill(cr);

  const double glyph = 16 * unit / 24;  // one glyph unit in pixels
  const double origin = 6 * unit;
  auto at = [&](double x, double y, auto op) { op(cr, origin + x * glyph, origin + y * glyph); };
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 2.5 * glyph);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  at(12, 17, cairo_move_to);  // the shaft
  at(12, 3, cairo_line_to);
  at(6, 11, cairo_move_to);  // the head
  at(12, 17, cairo_line_to);
  at(18, 11, cairo_line_to);
  at(19, 21, cairo_move_to);  // the line it lands on
  at(5, 21, cairo_line_to);
  cairo_stroke(cr);
}

}  // namespace

GList* make_app_icons() {
  constexpr std::array sizes{16, 24, 32, 48, 64, 128, 256};
  GList* icons = nullptr;
  for (int size : sizes) {
    std::unique_ptr<cairo_surface_t, SurfaceFree> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size));
    {
      std::unique_ptr<cairo_t, CairoFree> cr(cairo_create(surface.get()));
      draw_tile(cr.get(), size);
    }
    if (GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface.get(), 0, 0, size, size)) {
      icons = g_list_append(icons, pixbuf);
    }
  }
  return icons;
}

}  // namespace vantri::shell
