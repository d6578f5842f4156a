// Desktop notifications through the application's GNotification: the desktop shows them under
// the application's name and icon (its desktop entry is named after the application id), and a
// click comes back as the application action "app.show-transfers" with the page's tab, whether
// the desktop delivers it over D-Bus activation or as a signal to the running process.
//
// Main thread only.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <optional>
#include <string>

#include "core/shell/platform.h"

namespace vantri::shell {

class Notifier {
 public:
  // Called when the user clicks a notification, with the tab it was sent with.
  using Activated = std::function<void(std::optional<std::string> tab)>;

  // Adds the click's action to `app`, which must outlive the notifier.
  Notifier(GApplication* app, std::string app_id, Activated activated);
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  void send(const DesktopNotification& notification);

 private:
  static void on_action(GSimpleAction* action, GVariant* parameter, gpointer self);

  GApplication* app_;
  std::string app_id_;
  Activated activated_;
};

}  // namespace vantri::shell
