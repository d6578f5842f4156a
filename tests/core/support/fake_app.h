// The application handle the core's tests give to commands: it records the events it is sent and
// answers a data directory of its own (a fresh temporary one unless given), or a set error.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/host/app_handle.h"
#include "tests/core/support/temp_dir.h"

namespace vantri::test {

struct RecordedEvent {
  std::string name;
  nlohmann::ordered_json payload;  // members in the order the sender added them
};

class FakeApp final : public AppHandle {
 public:
  // A data directory of its own, removed with the handle.
  FakeApp();
  explicit FakeApp(std::filesystem::path data_dir);

  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  Result<std::filesystem::path> app_data_dir() const override;

  const std::filesystem::path& dir() const { return dir_; }
  std::vector<RecordedEvent> events() const;

  // When set, app_data_dir() fails with this text (set it before any command runs).
  std::optional<std::string> resolver_error;

 private:
  std::unique_ptr<TempDir> owned_;
  std::filesystem::path dir_;
  mutable std::mutex mu_;
  std::vector<RecordedEvent> events_;  // guarded by mu_
};

}  // namespace vantri::test
