/*
 * Sorts each call from the page by its name and sees that it is answered. Core commands go to
 * dispatch, session token operations are posted to the executor, and the rest run against the
 * platform on the calling thread, after a permission check unless they belong to automation. The
 * reply travels with the call: whichever branch takes it either answers at once or moves it into
 * the work that will, and then returns.
 */
#include "core/shell/bridge_router.h"

#include <memory>
#include <utility>

#include <fmt/format.h>
#include <asio/post.hpp>

#include "core/host/args.h"
#include "core/shell/app_config.h"
#include "core/shell/automation_chooser.h"
#include "core/shell/permissions.h"
#include "core/shell/url_policy.h"

namespace vantri::shell {

namespace {

// Shared by the router's branches, so that an unknown name reads the same wherever it is turned
// down.
std::string not_found(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

bool is_token_operation(std::string_view name) {
  return name == "load_session_token" || name == "store_session_token" ||
         name == "clear_session_token";
}

// Unwraps a decoded argument or replies with its error and leaves the enclosing function.
#define VANTRI_PLATFORM_ARG(var, expr)               \
  auto var##_r = (expr);                             \
  if (!var##_r) return reply(fail(var##_r.error())); \
  auto var = std::move(*var##_r)

Result<MessageKind> message_kind(const std::optional<std::string>& kind) {
  // A missing kind counts as info; any other text than the three is an error, not a fallback.
  if (!kind || *kind == "info") return MessageKind::info;
  if (*kind == "warning") return MessageKind::warning;
  if (*kind == "error") return MessageKind::error;
  return fail(fmt::format("Invalid args for dialog.message: kind must be info, warning or error"));
}

}  // namespace

// Without automation the chooser path is dropped here, so route_platform need only test
// automation_chooser_ to know whether to open a real dialog.
BridgeRouter::BridgeRouter(AppContext core, Platform& platform, SessionTokens& tokens,
                           std::string window_label, bool automation,
                           std::optional<std::filesystem::path> automation_chooser)
    : core_(core),
      platform_(platform),
      tokens_(tokens),
      window_label_(std::move(window_label)),
      automation_(automation),
      automation_chooser_(automation ? std::move(automation_chooser) : std::nullopt) {}

void BridgeRouter::route(std::string_view name, nlohmann::json args, Reply reply) {
  // The order decides which checks apply: core commands and token operations are taken before
  // check_permission and never reach it. In a session without automation, an "automation." name
  // gets no special treatment and goes through the permission check like any other dotted name.
  if (is_command(name)) {
    dispatch(core_, name, std::move(args), std::move(reply));
    return;
  }
  if (is_token_operation(name)) return route_token(name, args, std::move(reply));
  if (automation_ && name.starts_with("automation."))
    return route_automation(name, std::move(reply));
  // Platform operations all have a dot in their name, so a name without one is unknown by now and
  // is reported as not found, not as a missing permission.
  if (name.find('.') == std::string_view::npos) return reply(fail(not_found(name)));
  if (auto allowed = check_permission(window_label_, name); !allowed) {
    return reply(fail(allowed.error()));
  }
  route_platform(name, args, std::move(reply));
}

void BridgeRouter::route_token(std::string_view name, const nlohmann::json& args, Reply reply) {
  // Taken out of args before the post, because name and args are only borrowed and may be gone
  // when the posted work runs; it owns its copies. The router is captured as a plain pointer and
  // has to outlive that work. A bad token argument is answered right here, without a post.
  std::optional<std::string> token;
  if (name == "store_session_token") {
    VANTRI_PLATFORM_ARG(value, Args(name, args).string("token"));
    token = std::move(value);
  }
  // The keyring is a D-Bus round trip: never on the main thread.
  asio::post(core_.executor, [this, op = std::string(name), token = std::move(token),
                              reply = std::move(reply)]() mutable {
    if (op == "load_session_token") {
      auto loaded = tokens_.load();
      if (!loaded) return reply(fail(loaded.error()));
      // No stored token is a success with null, which the page can tell from a failed load.
      return reply(*loaded ? nlohmann::json(**loaded) : nlohmann::json(nullptr));
    }
    // The token is read only for the store operation, the one case that filled it above. Whatever
    // is left is a clear, as is_token_operation lets just three names through.
    auto done = op == "store_session_token" ? tokens_.store(*token) : tokens_.clear();
    if (!done) return reply(fail(done.error()));
    reply(nullptr);
  });
}

// Only a test driver's session has these: they observe or stand in for what the driver cannot
// reach (the system's URL handler, the window manager's close button).
void BridgeRouter::route_automation(std::string_view name, Reply reply) {
  if (name == "automation.opened_urls") return reply(platform_.opened_urls());
  if (name == "automation.refused_downloads") return reply(platform_.refused_downloads());
  if (name == "automation.request_close") {
    platform_.request_close();
    return reply(nullptr);
  }
  // An unknown automation name ends here and does not go on to the permission check.
  reply(fail(not_found(name)));
}

// Each branch decodes its arguments before it acts, so a bad one is answered with an error and has
// no other effect. forward() moves the reply away and must come last: a VANTRI_PLATFORM_ARG after
// it would answer through a moved-from reply.
void BridgeRouter::route_platform(std::string_view name, const nlohmann::json& args, Reply reply) {
  const Args a(name, args);
  // A reply is a platform completion as it is (same signature).
  auto forward = [&reply]() -> Done { return std::move(reply); };

  // One branch serves both names; the comparison passes true for listen and false for unlisten.
  if (name == "event.listen" || name == "event.unlisten") {
    VANTRI_PLATFORM_ARG(event, a.string("event"));
    platform_.set_listened(event, name == "event.listen");
    return reply(nullptr);
  }
  if (name == "dialog.open") {
    VANTRI_PLATFORM_ARG(multiple, a.opt_bool("multiple"));
    VANTRI_PLATFORM_ARG(directory, a.opt_bool("directory"));
    VANTRI_PLATFORM_ARG(title, a.opt_string("title"));
    // Comes after the decoding, so a test driver gets the same argument errors as a real dialog
    // would give. The directory flag and the title play no part in the file's answer.
    if (automation_chooser_) {
      return reply(chooser_answer_from_file(*automation_chooser_, multiple.value_or(false)));
    }
    return platform_.choose_open(
        OpenDialogOptions{multiple.value_or(false), directory.value_or(false), std::move(title)},
        forward());
  }
  if (name == "dialog.save") {
    VANTRI_PLATFORM_ARG(title, a.opt_string("title"));
    VANTRI_PLATFORM_ARG(default_path, a.opt_string("defaultPath"));
    // Saving has one target, so the answer is the file's first path, or null for an empty list or
    // a cancel.
    if (automation_chooser_) return reply(chooser_answer_from_file(*automation_chooser_, false));
    return platform_.choose_save(SaveDialogOptions{std::move(title), std::move(default_path)},
                                 forward());
  }
  if (name == "dialog.message") {
    VANTRI_PLATFORM_ARG(title, a.opt_string("title"));
    VANTRI_PLATFORM_ARG(message, a.string("message"));
    VANTRI_PLATFORM_ARG(kind_text, a.opt_string("kind"));
    VANTRI_PLATFORM_ARG(ok_label, a.opt_string("okLabel"));
    VANTRI_PLATFORM_ARG(cancel_label, a.opt_string("cancelLabel"));
    // message_kind returns a Result like the argument readers, so the same macro turns an unknown
    // kind into an error reply.
    VANTRI_PLATFORM_ARG(kind, message_kind(kind_text));
    return platform_.show_message(
        MessageOptions{title.value_or(""), std::move(message), kind, ok_label.value_or("OK"),
                       cancel_label.value_or("Cancel")},
        forward());
  }
  if (name == "shell.open") {
    VANTRI_PLATFORM_ARG(url, a.string("url"));
    // The permission covers only the operation's name; the URL itself is judged here, before it
    // reaches the platform.
    if (auto ok = check_openable_url(url); !ok) return reply(fail(ok.error()));
    return platform_.open_url(url, forward());
  }
  if (name == "window.close") {
    platform_.close_window();
    return reply(nullptr);
  }
  if (name == "window.destroy") {
    platform_.destroy_window();
    return reply(nullptr);
  }
  if (name == "window.toggle_maximize") {
    platform_.toggle_maximize();
    return reply(nullptr);
  }
  if (name == "window.start_dragging") {
    platform_.start_dragging();
    return reply(nullptr);
  }
  if (name == "notification.send") {
    VANTRI_PLATFORM_ARG(id, a.string("id"));
    VANTRI_PLATFORM_ARG(title, a.string("title"));
    VANTRI_PLATFORM_ARG(body, a.opt_string("body"));
    VANTRI_PLATFORM_ARG(tab, a.opt_string("tab"));
    if (id.empty()) {
      return reply(fail("invalid args `id` for command `notification.send`: the id is empty"));
    }
    // A missing body is sent as empty text, while a missing tab is passed on as missing.
    return reply(platform_.send_notification(
        DesktopNotification{std::move(id), std::move(title), body.value_or(""), std::move(tab)}));
  }
  if (name == "app.name") return reply(identity().product_name);
  if (name == "app.version") return reply(identity().version);
  if (name == "app.identifier") return reply(identity().app_id);
  // Stands after the window operations above, so it sees only the names they did not take. An
  // empty answer falls through to the not-found reply, even though the name has passed the
  // permission check.
  if (name.starts_with("window.")) {
    if (auto value = platform_.window_query(name)) return reply(std::move(*value));
  }
  // A window query this backend does not answer.
  reply(fail(not_found(name)));
}

}  // namespace vantri::shell
