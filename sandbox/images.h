// Images the sandbox draws itself: video thumbnails, sprite sheets of numbered frames for the
// scrub preview, project covers and the profile avatar, all as SVG. Served without a token,
// as the service's image links work in plain <img> elements.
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

std::string thumbnail_svg(const std::string& id, const std::string& title, double duration);
// `count` frames of 160×90 in rows of `columns`; frame n is labelled with its number and time.
std::string sprite_svg(const std::string& id, int count, int columns, int interval_seconds);
std::string cover_svg(const std::string& id, const std::string& name);
std::string avatar_svg(const std::string& name);

void register_image_routes(HttpServer& server, Service& service);

}  // namespace vantri::sandbox
