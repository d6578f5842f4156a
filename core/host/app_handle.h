// What a command may ask of the running application: where its data lives and how to tell the
// page about progress. The window shell and the stdio bridge each provide one.
#pragma once

#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/host/result.h"

namespace vantri {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends an event to every listener of the page. Thread-safe; failures are ignored. The payload
  // keeps its members in the order they were added.
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;

  // The per-user application data directory (it need not exist yet).
  virtual Result<std::filesystem::path> app_data_dir() const = 0;
};

// $XDG_DATA_HOME/<app id>, or ~/.local/share/<app id> when XDG_DATA_HOME is unset or relative.
Result<std::filesystem::path> resolve_app_data_dir();

}  // namespace vantri
