// Bitmaps for thumbnails and sprite sheets; SVG drawings for covers and the avatar.
#include "images.h"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "bitmap.h"
#include "http_server.h"
#include "service.h"

namespace vantri::sandbox {
namespace {

// Draws PNG thumbnails and sprite sheets and SVG covers and avatars, and registers the routes that
// serve them. Colours come from a hash of the id or name, so a picture keeps its look between
// requests without anything being stored. The drawing functions work from their arguments alone;
// the routes look up the data under service.mu. PNG routes copy what they need and draw after
// releasing the lock, while SVG routes build their short text with it held.
struct Gradient {
  const char* from;
  const char* to;
};
constexpr Gradient kGradients[] = {
    {"#7c3aed", "#4f46e5"}, {"#f97316", "#f43f5e"}, {"#10b981", "#0d9488"}, {"#3b82f6", "#06b6d4"},
    {"#ec4899", "#e11d48"}, {"#f59e0b", "#ea580c"}, {"#9333ea", "#db2777"}, {"#14b8a6", "#0891b2"}};

// Mixes each byte in by xor and multiply; unsigned overflow wraps, which is well defined. The
// remainder picks the entry, so the 8 must follow the size of kGradients, and changing the order
// of that table recolours existing pictures.
const Gradient& gradient_of(const std::string& key) {
  std::uint32_t h = 2166136261u;
  // Read as unsigned char so that bytes above 127 hash alike whether or not the platform's char is
  // signed.
  for (unsigned char c : key) h = (h ^ c) * 16777619u;
  return kGradients[h % 8];
}

// Fractions are cut off and there is no hours field: 125.9 gives "2:05" and 3,725 gives "62:05".
std::string timecode(double seconds) {
  auto s = static_cast<long>(seconds);
  return fmt::format("{}:{:02}", s / 60, s % 60);
}

// The gradient's id "g" is what the url(#g) fills in cover_svg and avatar_svg refer to, so the
// three must change together.
std::string defs(const std::string& id) {
  const Gradient& g = gradient_of(id);
  return fmt::format(
      R"svg(<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="{}"/>)svg"
      R"svg(<stop offset="1" stop-color="{}"/></linearGradient></defs>)svg",
      g.from, g.to);
}

// Expects "#" and six hex digits, with the channels at offsets 1, 3 and 5: "#7c3aed" becomes 124,
// 58, 237. stoi throws on text that does not start with a hex digit.
Rgb rgb_of(const char* hex) {
  auto channel = [hex](int at) {
    return static_cast<std::uint8_t>(std::stoi(std::string(hex + at, 2), nullptr, 16));
  };
  return {channel(1), channel(3), channel(5)};
}

void fill_frame(Bitmap& b, const Gradient& g, int x, int y, int w, int h) {
  b.fill_gradient(x, y, w, h, rgb_of(g.from), rgb_of(g.to));
}

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};

constexpr const char* kSvgOpen = R"svg(<svg xmlns="http://www.w3.org/2000/svg" )svg";

}  // namespace

SpriteLayout sprite_layout(double duration) {
  SpriteLayout layout;
  // Up to 200 seconds the step is 2; beyond that it grows so that 100 frames still span the video.
  // A duration of 201 gives a step of 3 and 67 frames.
  layout.interval_seconds = duration <= 200 ? 2 : static_cast<int>(std::ceil(duration / 100));
  // The lower bound gives a video of zero length one frame, so the sheet is never empty.
  layout.count =
      std::clamp(static_cast<int>(std::ceil(duration / layout.interval_seconds)), 1, 100);
  return layout;
}

std::string thumbnail_png(const std::string& id, double duration) {
  Bitmap b(320, 180);
  fill_frame(b, gradient_of(id), 0, 0, 320, 180);
  // Later shapes cover earlier ones: the dark disc goes down first, then the white play sign on
  // it.
  b.blend_circle(160, 80, 28, kBlack, 0.25);
  b.blend_triangle(151, 66, 151, 94, 175, 80, kWhite, 1);
  b.draw_digits(timecode(duration), 160, 136, 2, kWhite, 0.85);
  return b.png();
}

std::string sprite_png(const std::string& id, int count, int columns, int interval_seconds) {
  // Rounds up so that a part-filled last row gets its space: 67 frames in 10 columns need 7 rows,
  // a sheet of 1600 by 630. columns must not be zero.
  int rows = (count + columns - 1) / columns;
  Bitmap b(columns * 160, rows * 90);
  const Gradient& g = gradient_of(id);
  for (int n = 0; n < count; ++n) {
    // Frame 23 in 10 columns lands in column 3 of row 2, at x 480 and y 180.
    int x = (n % columns) * 160;
    int y = (n / columns) * 90;
    // Runs from 0 for the first frame to 1 for the last; a single frame takes 0, as the division
    // would otherwise be by zero.
    double fraction = count > 1 ? static_cast<double>(n) / (count - 1) : 0;
    fill_frame(b, g, x, y, 160, 90);
    // Laid on before the digits and the bar, so that these stay fully white on the darkest frames.
    b.blend_rect(x, y, 160, 90, kBlack, 0.45 * fraction);
    b.draw_digits(std::to_string(n + 1), x + 80, y + 14, 4, kWhite, 1);
    b.draw_digits(timecode(static_cast<double>(n) * interval_seconds), x + 80, y + 62, 2, kWhite,
                  1);
    // 160.0 keeps the division in floating point: the first of 67 frames gets a bar about 2.4
    // wide, and the last gets the full 160.
    b.blend_rect(x, y + 86, 160.0 * (n + 1) / count, 4, kWhite, 1);
  }
  return b.png();
}

std::string cover_svg(const std::string& id, const std::string& name) {
  std::string initial = name.empty() ? "?" : name.substr(0, 1);
  // The initial is escaped after it is cut out; escaping the name first could leave a bare "&"
  // from an entity. The colours follow the id, so renaming a project does not change them.
  return fmt::format(
      R"svg({}width="640" height="480" viewBox="0 0 640 480">{}<rect width="640" height="480" fill="url(#g)"/>)svg"
      R"svg(<circle cx="520" cy="110" r="140" fill="rgba(255,255,255,0.12)"/><circle cx="120" cy="420" r="180" fill="rgba(0,0,0,0.12)"/>)svg"
      R"svg(<text x="320" y="290" font-family="sans-serif" font-weight="bold" font-size="160" fill="white" text-anchor="middle">{}</text></svg>)svg",
      kSvgOpen, defs(id), html_escape(initial));
}

std::string avatar_svg(const std::string& name) {
  std::string initials;
  bool start = true;
  for (char c : name) {
    // Takes the first byte after each run of spaces, two at most: "north sea project" gives "ns".
    if (start && c != ' ' && initials.size() < 2) initials += c;
    start = c == ' ';
  }
  return fmt::format(
      R"svg({}width="128" height="128" viewBox="0 0 128 128">{}<circle cx="64" cy="64" r="64" fill="url(#g)"/>)svg"
      R"svg(<text x="64" y="78" font-family="sans-serif" font-weight="bold" font-size="44" fill="white" text-anchor="middle">{}</text></svg>)svg",
      kSvgOpen, defs(name), html_escape(initials));
}

// The handlers keep a reference to service, so it must outlive the server's use of these routes.
void register_image_routes(HttpServer& server, Service& service) {
  auto send_svg = [](httplib::Response& res, std::string svg) {
    res.set_header("Cache-Control", "max-age=3600");
    res.set_content(std::move(svg), "image/svg+xml");
  };
  // Drawn outside the library's lock: a sprite sheet takes milliseconds to draw and compress.
  auto send_png = [](httplib::Response& res, std::string png) {
    // An empty string is treated as a failed drawing and answered without the cache header, so
    // that the error is not kept for an hour.
    if (png.empty()) {
      res.status = 500;
      res.set_content("Image not drawn", "text/plain");
      return;
    }
    res.set_header("Cache-Control", "max-age=3600");
    res.set_content(std::move(png), "image/png");
  };
  auto not_found = [](httplib::Response& res) {
    res.status = 404;
    res.set_content("Not found", "text/plain");
  };
  // A video's picture of `draw(id, duration)`, drawn outside the library's lock.
  auto png_route = [&service, send_png, not_found](auto draw) {
    return
        [&service, send_png, not_found, draw](const httplib::Request& req, httplib::Response& res) {
          double duration = 0;
          std::string id;
          {
            // The id and duration are copied inside this block, since the video pointer is used
            // only while the lock is held.
            std::lock_guard lock(service.mu);
            const Video* v = service.library.video(req.matches[1]);
            if (!v) return not_found(res);
            id = v->id;
            duration = v->duration;
          }
          send_png(res, draw(id, duration));
        };
  };
  // The captured group is a single path segment without its extension, and is used as the video
  // id.
  server.Get(R"png(/media/thumbnails/([^/]+)\.png)png", png_route(thumbnail_png));
  server.Get(R"png(/media/sprites/([^/]+)\.png)png",
             png_route([](const std::string& id, double duration) {
               // The layout is computed afresh from the duration, so other users of sprite_layout
               // get the same frame count and step for the same video.
               SpriteLayout layout = sprite_layout(duration);
               return sprite_png(id, layout.count, SpriteLayout::kColumns, layout.interval_seconds);
             }));
  server.Get(R"svg(/media/covers/([^/]+)\.svg)svg",
             [&service, send_svg, not_found](const httplib::Request& req, httplib::Response& res) {
               std::lock_guard lock(service.mu);
               Project* p = service.library.project(req.matches[1]);
               if (!p) return not_found(res);
               send_svg(res, cover_svg(p->id, p->name));
             });
  server.Get("/media/avatar.svg",
             [&service, send_svg](const httplib::Request&, httplib::Response& res) {
               // The display name is shared state, so the lock is held until the drawing is built.
               std::lock_guard lock(service.mu);
               send_svg(res, avatar_svg(service.library.profile.display_name));
             });
}

}  // namespace vantri::sandbox
