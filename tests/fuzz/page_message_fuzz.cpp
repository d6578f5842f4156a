// Fuzz target: a message posted by the page, as the window shell handles it: decoded with the
// bridge secret, routed (core command, session-token operation, platform operation behind the
// permission check, automation query) and answered with the reply text. The platform is a quiet
// stand-in that answers at once; core commands and token operations go to an executor that is
// never run, so their bodies never execute and nothing outside the process is touched. Every
// reply must be a JSON object with exactly one of "ok" and "error", the error a string.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/io_context.hpp>

#include "core/commands/app_state.h"
#include "core/shell/bridge_protocol.h"
#include "core/shell/bridge_router.h"

namespace {

using nlohmann::json;
using namespace vantri;
using namespace vantri::shell;

// The secret the seed corpus carries.
constexpr std::string_view kSecret = "fuzz-secret";

class NoApp final : public AppHandle {
 public:
  void emit(std::string_view, const nlohmann::ordered_json&) override {}
  Result<std::filesystem::path> app_data_dir() const override { return fail("no data directory"); }
};

class QuietPlatform final : public Platform {
 public:
  void choose_open(const OpenDialogOptions&, Done done) override { done(nullptr); }
  void choose_save(const SaveDialogOptions&, Done done) override { done(nullptr); }
  void show_message(const MessageOptions&, Done done) override { done(false); }
  void open_url(const std::string&, Done done) override { done(nullptr); }
  std::optional<json> window_query(std::string_view operation) override {
    if (operation == "window.title") return json("Vantri");
    return std::nullopt;
  }
  void close_window() override {}
  void destroy_window() override {}
  void toggle_maximize() override {}
  void start_dragging() override {}
  bool send_notification(const DesktopNotification&) override { return false; }
  void set_listened(std::string_view, bool) override {}
  json opened_urls() const override { return json::array(); }
  json refused_downloads() const override { return json::array(); }
  void request_close() override {}
};

class NoStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> load() override { return std::nullopt; }
  Result<void> store(const std::string&) override { return {}; }
  Result<void> clear() override { return {}; }
};

void check_reply(const std::string& reply) {
  const auto parsed = json::parse(reply, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || parsed.size() != 1 ||
      (!parsed.contains("ok") && !(parsed.contains("error") && parsed["error"].is_string()))) {
    std::fprintf(stderr, "malformed reply: %s\n", reply.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static QuietPlatform platform;
  static SessionTokens tokens(nullptr, std::make_unique<NoStore>());
  static NoApp app;
  static AppState state;

  const std::string_view message(reinterpret_cast<const char*>(data), size);
  auto call = decode_call(message, kSecret);
  if (!call) {
    check_reply(encode_reply(fail(call.error())));
    return 0;
  }
  auto io = std::make_unique<asio::io_context>();
  BridgeRouter router(CommandContext{state, app, io->get_executor()}, platform, tokens, "main",
                      /*automation=*/true);
  router.route(call->name, std::move(call->args),
               [](CommandResult result) { check_reply(encode_reply(result)); });
  io.reset();
  return 0;
}
