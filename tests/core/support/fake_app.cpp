/*
 * Emitted events are kept in arrival order under one lock and events() returns a copy, so a test
 * can look while commands still emit; a directory passed in by the caller is not removed.
 */
#include "tests/core/support/fake_app.h"

namespace vantri::test {

FakeApp::FakeApp() : owned_(std::make_unique<TempDir>()), dir_(owned_->path()) {}

FakeApp::FakeApp(std::filesystem::path data_dir) : dir_(std::move(data_dir)) {}

void FakeApp::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  std::lock_guard lock(mu_);
  events_.push_back({std::string(event), payload});
}

Result<std::filesystem::path> FakeApp::app_data_dir() const {
  if (resolver_error) return fail(*resolver_error);
  return dir_;
}

std::vector<RecordedEvent> FakeApp::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

}  // namespace vantri::test
