// A small RGB drawing surface for the images the sandbox serves as bitmaps (video thumbnails and
// sprite sheets), with the few shapes they need, and its PNG encoding. Edges of shapes are
// antialiased by their coverage of each pixel. Not thread-safe; each image is drawn by one request.
//
//   Bitmap b(320, 180);
//   b.fill_gradient(0, 0, 320, 180, {124, 58, 237}, {79, 70, 229});
//   b.blend_circle(160, 80, 28, {0, 0, 0}, 0.25);
//   std::string png = b.png();
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantri::sandbox {

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
};

class Bitmap {
 public:
  // A black surface of `width` × `height` pixels.
  Bitmap(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  Rgb pixel(int x, int y) const;

  // The rectangle filled with a gradient from `from` at its top-left corner to `to` at its
  // bottom-right, the colour constant along lines parallel to the other diagonal.
  void fill_gradient(int x, int y, int w, int h, Rgb from, Rgb to);
  // `colour` at `alpha` over the rectangle; fractional edges are blended by their coverage.
  void blend_rect(double x, double y, double w, double h, Rgb colour, double alpha);
  void blend_circle(double cx, double cy, double r, Rgb colour, double alpha);
  // The triangle a–b–c, its corners in either turning order.
  void blend_triangle(double ax, double ay, double bx, double by, double cx, double cy, Rgb colour,
                      double alpha);
  // Digits, ':' and spaces in a 5×7 block type, each dot `scale` pixels square, centred on
  // `centre_x` with its top at `top`; other characters are drawn as spaces.
  void draw_digits(std::string_view text, int centre_x, int top, int scale, Rgb colour,
                   double alpha);
  // The width `draw_digits` gives `text` at `scale`.
  static int digits_width(std::string_view text, int scale);

  // The surface as a PNG file: 8-bit RGB, each row filtered by its left neighbour, compressed;
  // empty if the compressor could not have its memory.
  std::string png() const;

 private:
  void blend(int x, int y, Rgb colour, double alpha);

  int width_;
  int height_;
  std::vector<std::uint8_t> rgb_;
};

}  // namespace vantri::sandbox
