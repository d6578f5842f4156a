// The RGB surface, its shapes and its PNG encoding (zlib for the compressed stream and CRCs).
#include "bitmap.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace vantri::sandbox {
namespace {

// 5×7 dots per character, one row a byte, the leftmost dot the highest of its five bits.
using Glyph = std::array<std::uint8_t, 7>;
constexpr Glyph kDigits[] = {
    {0b01110, 0b10001, 0b10011, 0b10101, 0b11001, 0b10001, 0b01110},  // 0
    {0b00100, 0b01100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110},  // 1
    {0b01110, 0b10001, 0b00001, 0b00010, 0b00100, 0b01000, 0b11111},  // 2
    {0b11111, 0b00010, 0b00100, 0b00010, 0b00001, 0b10001, 0b01110},  // 3
    {0b00010, 0b00110, 0b01010, 0b10010, 0b11111, 0b00010, 0b00010},  // 4
    {0b11111, 0b10000, 0b11110, 0b00001, 0b00001, 0b10001, 0b01110},  // 5
    {0b00110, 0b01000, 0b10000, 0b11110, 0b10001, 0b10001, 0b01110},  // 6
    {0b11111, 0b00001, 0b00010, 0b00100, 0b01000, 0b01000, 0b01000},  // 7
    {0b01110, 0b10001, 0b10001, 0b01110, 0b10001, 0b10001, 0b01110},  // 8
    {0b01110, 0b10001, 0b10001, 0b01111, 0b00001, 0b00010, 0b01100},  // 9
};
constexpr Glyph kColon = {0b00000, 0b01100, 0b01100, 0b00000, 0b01100, 0b01100, 0b00000};
constexpr Glyph kBlank = {};

const Glyph& glyph_of(char c) {
  if (c >= '0' && c <= '9') return kDigits[c - '0'];
  return c == ':' ? kColon : kBlank;
}

// A character is 5 dots wide with one dot of space after it (none after the last).
constexpr int kAdvance = 6;

double clamp01(double v) {
  return std::clamp(v, 0.0, 1.0);
}

// How much of [a, b) lies inside the pixel span [p, p + 1).
double overlap(double a, double b, int p) {
  return clamp01(std::min(b, p + 1.0) - std::max(a, double(p)));
}

void put_u32(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

void put_chunk(std::string& out, const char type[4], const std::string& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  std::string body(type, 4);
  body += data;
  out += body;
  put_u32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                static_cast<uInt>(body.size()))));
}

// The zlib stream of `raw`. Run-length matches only: rows filtered as above are long runs of a few
// values, which this packs about as small as a full search does, in a fraction of the time.
bool deflate_rle(const std::string& raw, std::string& out) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK) return false;
  out.resize(deflateBound(&z, static_cast<uLong>(raw.size())));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int status = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return status == Z_STREAM_END;
}

}  // namespace

Bitmap::Bitmap(int width, int height)
    : width_(std::max(1, width)),
      height_(std::max(1, height)),
      rgb_(static_cast<std::size_t>(width_) * height_ * 3, 0) {}

Rgb Bitmap::pixel(int x, int y) const {
  const std::uint8_t* p = &rgb_[(static_cast<std::size_t>(y) * width_ + x) * 3];
  return {p[0], p[1], p[2]};
}

void Bitmap::blend(int x, int y, Rgb colour, double alpha) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_ || alpha <= 0) return;
  std::uint8_t* p = &rgb_[(static_cast<std::size_t>(y) * width_ + x) * 3];
  auto mix = [alpha](std::uint8_t under, std::uint8_t over) {
    return static_cast<std::uint8_t>(std::lround(under + (over - under) * std::min(alpha, 1.0)));
  };
  p[0] = mix(p[0], colour.r);
  p[1] = mix(p[1], colour.g);
  p[2] = mix(p[2], colour.b);
}

void Bitmap::fill_gradient(int x, int y, int w, int h, Rgb from, Rgb to) {
  auto lerp = [](std::uint8_t a, std::uint8_t b, double t) {
    return static_cast<std::uint8_t>(a + (b - a) * t + 0.5);
  };
  for (int row = std::max(0, y); row < std::min(height_, y + h); ++row) {
    std::uint8_t* p = &rgb_[(static_cast<std::size_t>(row) * width_ + std::max(0, x)) * 3];
    for (int col = std::max(0, x); col < std::min(width_, x + w); ++col, p += 3) {
      // Along the box's own diagonal: halfway at the other two corners, whatever its shape.
      double t = ((col - x + 0.5) / w + (row - y + 0.5) / h) / 2;
      p[0] = lerp(from.r, to.r, t);
      p[1] = lerp(from.g, to.g, t);
      p[2] = lerp(from.b, to.b, t);
    }
  }
}

void Bitmap::blend_rect(double x, double y, double w, double h, Rgb colour, double alpha) {
  for (int row = std::max(0, int(std::floor(y))); row < std::min(height_, int(std::ceil(y + h)));
       ++row) {
    double cover_y = overlap(y, y + h, row);
    for (int col = std::max(0, int(std::floor(x))); col < std::min(width_, int(std::ceil(x + w)));
         ++col)
      blend(col, row, colour, alpha * cover_y * overlap(x, x + w, col));
  }
}

void Bitmap::blend_circle(double cx, double cy, double r, Rgb colour, double alpha) {
  for (int row = std::max(0, int(cy - r - 1)); row <= std::min(height_ - 1, int(cy + r + 1));
       ++row) {
    for (int col = std::max(0, int(cx - r - 1)); col <= std::min(width_ - 1, int(cx + r + 1));
         ++col) {
      double d = std::hypot(col + 0.5 - cx, row + 0.5 - cy);
      blend(col, row, colour, alpha * clamp01(r - d + 0.5));
    }
  }
}

void Bitmap::blend_triangle(double ax, double ay, double bx, double by, double cx, double cy,
                            Rgb colour, double alpha) {
  // Signed distance of a point from each edge, positive on the inside whatever the turning order.
  double turn = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax) >= 0 ? 1 : -1;
  auto inside = [turn](double x0, double y0, double x1, double y1, double px, double py) {
    double len = std::hypot(x1 - x0, y1 - y0);
    return len == 0 ? 0 : turn * ((x1 - x0) * (py - y0) - (y1 - y0) * (px - x0)) / len;
  };
  int left = std::max(0, int(std::floor(std::min({ax, bx, cx}))));
  int right = std::min(width_ - 1, int(std::ceil(std::max({ax, bx, cx}))));
  int top = std::max(0, int(std::floor(std::min({ay, by, cy}))));
  int bottom = std::min(height_ - 1, int(std::ceil(std::max({ay, by, cy}))));
  for (int row = top; row <= bottom; ++row) {
    for (int col = left; col <= right; ++col) {
      double px = col + 0.5;
      double py = row + 0.5;
      double d = std::min({inside(ax, ay, bx, by, px, py), inside(bx, by, cx, cy, px, py),
                           inside(cx, cy, ax, ay, px, py)});
      blend(col, row, colour, alpha * clamp01(d + 0.5));
    }
  }
}

int Bitmap::digits_width(std::string_view text, int scale) {
  return text.empty() ? 0 : (static_cast<int>(text.size()) * kAdvance - 1) * scale;
}

void Bitmap::draw_digits(std::string_view text, int centre_x, int top, int scale, Rgb colour,
                         double alpha) {
  int x = centre_x - digits_width(text, scale) / 2;
  for (char c : text) {
    const Glyph& glyph = glyph_of(c);
    for (int row = 0; row < 7; ++row)
      for (int col = 0; col < 5; ++col)
        if (glyph[row] & (0b10000 >> col))
          blend_rect(x + col * scale, top + row * scale, scale, scale, colour, alpha);
    x += kAdvance * scale;
  }
}

std::string Bitmap::png() const {
  // Each row: filter type 1, then every byte less the same colour's byte of the pixel to its
  // left, which turns a gradient's rows into runs of small repeated values.
  const std::size_t stride = static_cast<std::size_t>(width_) * 3;
  std::string raw((stride + 1) * height_, '\0');
  char* at = raw.data();
  for (int row = 0; row < height_; ++row) {
    const std::uint8_t* line = &rgb_[row * stride];
    *at++ = '\1';
    for (std::size_t i = 0; i < stride; ++i)
      *at++ = static_cast<char>(line[i] - (i >= 3 ? line[i - 3] : 0));
  }
  std::string packed;
  if (!deflate_rle(raw, packed)) return {};

  std::string header;
  put_u32(header, static_cast<std::uint32_t>(width_));
  put_u32(header, static_cast<std::uint32_t>(height_));
  header += std::string{'\x08', '\x02', '\0', '\0',
                        '\0'};  // 8 bits, RGB, deflate, filtered, progressive off

  std::string out = "\x89PNG\r\n\x1a\n";
  put_chunk(out, "IHDR", header);
  put_chunk(out, "IDAT", packed);
  put_chunk(out, "IEND", "");
  return out;
}

}  // namespace vantri::sandbox
