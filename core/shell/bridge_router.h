// Routes one bridge call from the page: the core's commands go to the dispatcher, the session
// token operations to the keyring on the runtime, and platform operations ("<facility>.<name>")
// to the backend after the window's permission check. Anything else is not found.
//
// Thread safety: route() runs on the main thread (it may call the platform). The reply may come
// from any thread, exactly once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/commands/command_table.h"
#include "core/shell/platform.h"
#include "core/shell/session_token.h"

namespace vantri::shell {

class BridgeRouter {
 public:
  // `automation`: the application runs under a test driver; adds the automation-only queries,
  // and with `automation_chooser` every file or folder chooser answers from that file
  // (automation_chooser.h). Outside automation mode the chooser file is ignored.
  BridgeRouter(AppContext core, Platform& platform, SessionTokens& tokens, std::string window_label,
               bool automation,
               std::optional<std::filesystem::path> automation_chooser = std::nullopt);

  void route(std::string_view name, nlohmann::json args, Reply reply);

 private:
  void route_token(std::string_view name, const nlohmann::json& args, Reply reply);
  void route_automation(std::string_view name, Reply reply);
  void route_platform(std::string_view name, const nlohmann::json& args, Reply reply);

  AppContext core_;
  Platform& platform_;
  SessionTokens& tokens_;
  std::string window_label_;
  bool automation_;
  std::optional<std::filesystem::path> automation_chooser_;
};

}  // namespace vantri::shell
