/*
 * Supplies the window's fixed configuration, built once on first use and handed out by reference,
 * and the identity, which is copied out of the settings at each call.
 */
#include "core/shell/app_config.h"

#include "core/host/settings.h"

namespace vantri::shell {

const WindowConfig& main_window_config() {
  static const WindowConfig config{
      .label = "main",
      .title = "Vantri",
      .width = 1100,
      .height = 760,
      .min_width = 900,
      .min_height = 600,
      .resizable = true,
      .decorated = true,
      .centred = false,
      .maximized = false,
      .fullscreen = false,
      .always_on_top = false,
  };
  return config;
}

Identity identity() {
  const Settings& s = settings();
  return Identity{s.app_id, s.product_name, s.version};
}

}  // namespace vantri::shell
