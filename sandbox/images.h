// Images the sandbox draws itself: video thumbnails and sprite sheets of numbered frames for the
// scrub preview as PNG bitmaps, as a hosted service serves them (the grid decodes one per card
// that comes into view), and project covers and the profile avatar as SVG. Served without a
// token, as the service's image links work in plain <img> elements.
#pragma once

#include <string>

namespace vantri::sandbox {

class HttpServer;
struct Service;

// How a video's sprite sheet is laid out: at most 100 frames, two seconds apart, farther
// apart for long videos; 160×90 frames in rows of 10.
struct SpriteLayout {
  int count = 1;
  int interval_seconds = 2;
  static constexpr int kColumns = 10;
};
SpriteLayout sprite_layout(double duration);

// 320×180: the video's colours, a play sign and its length. PNG.
std::string thumbnail_png(const std::string& id, double duration);
// `count` frames of 160×90 in rows of `columns`, cells after the last left black; frame n
// (from 0) shows its number n + 1 and time, darkens towards the end, and has a white bar along
// its foot 160 × (n + 1) / count pixels long. PNG.
std::string sprite_png(const std::string& id, int count, int columns, int interval_seconds);
std::string cover_svg(const std::string& id, const std::string& name);
std::string avatar_svg(const std::string& name);

void register_image_routes(HttpServer& server, Service& service);

}  // namespace vantri::sandbox
