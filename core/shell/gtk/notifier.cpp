/*
 * Sends desktop notifications and passes clicks on them to a callback. The constructor registers
 * one action with a string parameter; send() makes it the notification's default action with the
 * tab as target, and on_action() turns that target back into an optional tab. An empty string
 * means no tab on the way, so a tab sent as "" also arrives as nullopt.
 */
#include "core/shell/gtk/notifier.h"

#include <memory>
#include <string>
#include <utility>

namespace vantri::shell {

namespace {

// Registered without a prefix; send() puts "app." in front, the scope of actions held by the
// GApplication.
constexpr const char* kAction = "show-transfers";

template <class T>
struct Unref {
  void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using Owned = std::unique_ptr<T, Unref<T>>;

}  // namespace

Notifier::Notifier(GApplication* app, std::string app_id, Activated activated)
    : app_(app), app_id_(std::move(app_id)), activated_(std::move(activated)) {
  Owned<GSimpleAction> action(g_simple_action_new(kAction, G_VARIANT_TYPE_STRING));
  g_signal_connect(action.get(), "activate", G_CALLBACK(on_action), this);
  // The action map takes its own reference, so the action stays registered after `action` releases
  // this one.
  g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action.get()));
}

void Notifier::send(const DesktopNotification& n) {
  Owned<GNotification> notification(g_notification_new(n.title.c_str()));
  if (!n.body.empty()) g_notification_set_body(notification.get(), n.body.c_str());
  // The installed icon of the same name as the application and its desktop entry.
  Owned<GIcon> icon(g_themed_icon_new(app_id_.c_str()));
  g_notification_set_icon(notification.get(), icon.get());
  // An empty tab stands for none: an action's target cannot be absent on every desktop.
  g_notification_set_default_action_and_target(
      notification.get(), (std::string("app.") + kAction).c_str(), "s", n.tab.value_or("").c_str());
  g_application_send_notification(app_, n.id.c_str(), notification.get());
}

void Notifier::on_action(GSimpleAction*, GVariant* parameter, gpointer self) {
  auto* notifier = static_cast<Notifier*>(self);
  std::optional<std::string> tab;
  if (parameter && g_variant_is_of_type(parameter, G_VARIANT_TYPE_STRING)) {
    const char* text = g_variant_get_string(parameter, nullptr);
    if (*text) tab = text;
  }
  notifier->activated_(std::move(tab));
}

}  // namespace vantri::shell
