// SVG drawings for thumbnails, sprite sheets, covers and the avatar.
#include "images.h"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "http_server.h"
#include "service.h"

namespace vantri::sandbox {
namespace {

struct Gradient {
  const char* from;
  const char* to;
};
constexpr Gradient kGradients[] = {
    {"#7c3aed", "#4f46e5"}, {"#f97316", "#f43f5e"}, {"#10b981", "#0d9488"}, {"#3b82f6", "#06b6d4"},
    {"#ec4899", "#e11d48"}, {"#f59e0b", "#ea580c"}, {"#9333ea", "#db2777"}, {"#14b8a6", "#0891b2"}};

const Gradient& gradient_of(const std::string& key) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : key) h = (h ^ c) * 16777619u;
  return kGradients[h % 8];
}

std::string timecode(double seconds) {
  auto s = static_cast<long>(seconds);
  return fmt::format("{}:{:02}", s / 60, s % 60);
}

std::string defs(const std::string& id) {
  const Gradient& g = gradient_of(id);
  return fmt::format(
      R"svg(<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="{}"/>)svg"
      R"svg(<stop offset="1" stop-color="{}"/></linearGradient></defs>)svg",
      g.from, g.to);
}

constexpr const char* kSvgOpen = R"svg(<svg xmlns="http://www.w3.org/2000/svg" )svg";

}  // namespace

SpriteLayout sprite_layout(double duration) {
  SpriteLayout layout;
  layout.interval_seconds = duration <= 200 ? 2 : static_cast<int>(std::ceil(duration / 100));
  layout.count =
      std::clamp(static_cast<int>(std::ceil(duration / layout.interval_seconds)), 1, 100);
  return layout;
}

std::string thumbnail_svg(const std::string& id, const std::string& title, double duration) {
  std::string shown = title.size() > 28 ? title.substr(0, 27) + "…" : title;
  return fmt::format(
      R"svg({}width="320" height="180" viewBox="0 0 320 180">{}<rect width="320" height="180" fill="url(#g)"/>)svg"
      R"svg(<circle cx="160" cy="80" r="28" fill="rgba(0,0,0,0.25)"/><path d="M151 66 L151 94 L175 80 Z" fill="white"/>)svg"
      R"svg(<text x="160" y="140" font-family="sans-serif" font-size="15" fill="white" text-anchor="middle">{}</text>)svg"
      R"svg(<text x="160" y="162" font-family="monospace" font-size="12" fill="rgba(255,255,255,0.8)" text-anchor="middle">{}</text></svg>)svg",
      kSvgOpen, defs(id), html_escape(shown), timecode(duration));
}

std::string sprite_svg(const std::string& id, int count, int columns, int interval_seconds) {
  int rows = (count + columns - 1) / columns;
  std::string out =
      fmt::format(R"svg({}width="{}" height="{}" viewBox="0 0 {} {}">{})svg", kSvgOpen,
                  columns * 160, rows * 90, columns * 160, rows * 90, defs(id));
  for (int n = 0; n < count; ++n) {
    int x = (n % columns) * 160;
    int y = (n / columns) * 90;
    double fraction = count > 1 ? static_cast<double>(n) / (count - 1) : 0;
    out += fmt::format(
        R"svg(<g transform="translate({},{})"><rect width="160" height="90" fill="url(#g)"/>)svg"
        R"svg(<rect width="160" height="90" fill="rgba(0,0,0,{:.2f})"/>)svg"
        R"svg(<text x="80" y="52" font-family="sans-serif" font-weight="bold" font-size="30" fill="white" text-anchor="middle">{}</text>)svg"
        R"svg(<text x="80" y="76" font-family="monospace" font-size="12" fill="white" text-anchor="middle">{}</text>)svg"
        R"svg(<rect x="0" y="86" width="{:.1f}" height="4" fill="white"/></g>)svg",
        x, y, 0.45 * fraction, n + 1, timecode(static_cast<double>(n) * interval_seconds),
        160.0 * (n + 1) / count);
  }
  return out + "</svg>";
}

std::string cover_svg(const std::string& id, const std::string& name) {
  std::string initial = name.empty() ? "?" : name.substr(0, 1);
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
    if (start && c != ' ' && initials.size() < 2) initials += c;
    start = c == ' ';
  }
  return fmt::format(
      R"svg({}width="128" height="128" viewBox="0 0 128 128">{}<circle cx="64" cy="64" r="64" fill="url(#g)"/>)svg"
      R"svg(<text x="64" y="78" font-family="sans-serif" font-weight="bold" font-size="44" fill="white" text-anchor="middle">{}</text></svg>)svg",
      kSvgOpen, defs(name), html_escape(initials));
}

void register_image_routes(HttpServer& server, Service& service) {
  auto send_svg = [](httplib::Response& res, std::string svg) {
    res.set_header("Cache-Control", "max-age=3600");
    res.set_content(std::move(svg), "image/svg+xml");
  };
  auto not_found = [](httplib::Response& res) {
    res.status = 404;
    res.set_content("Not found", "text/plain");
  };
  server.Get(R"svg(/media/thumbnails/([^/]+)\.svg)svg",
             [&service, send_svg, not_found](const httplib::Request& req, httplib::Response& res) {
               std::lock_guard lock(service.mu);
               const Video* v = service.library.video(req.matches[1]);
               if (!v) return not_found(res);
               send_svg(res, thumbnail_svg(v->id, v->filename, v->duration));
             });
  server.Get(R"svg(/media/sprites/([^/]+)\.svg)svg",
             [&service, send_svg, not_found](const httplib::Request& req, httplib::Response& res) {
               std::lock_guard lock(service.mu);
               const Video* v = service.library.video(req.matches[1]);
               if (!v) return not_found(res);
               SpriteLayout layout = sprite_layout(v->duration);
               send_svg(res, sprite_svg(v->id, layout.count, SpriteLayout::kColumns,
                                        layout.interval_seconds));
             });
  server.Get(R"svg(/media/covers/([^/]+)\.svg)svg",
             [&service, send_svg, not_found](const httplib::Request& req, httplib::Response& res) {
               std::lock_guard lock(service.mu);
               Project* p = service.library.project(req.matches[1]);
               if (!p) return not_found(res);
               send_svg(res, cover_svg(p->id, p->name));
             });
  server.Get("/media/avatar.svg",
             [&service, send_svg](const httplib::Request&, httplib::Response& res) {
               std::lock_guard lock(service.mu);
               send_svg(res, avatar_svg(service.library.profile.display_name));
             });
}

}  // namespace vantri::sandbox
