#include "core/shell/app.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "core/commands/app_state.h"
#include "core/host/app_handle.h"
#include "core/host/runtime.h"
#include "core/host/settings.h"
#include "core/shell/automation_chooser.h"
#include "core/shell/bridge_router.h"
#include "core/shell/content_policy.h"
#include "core/shell/keyring.h"
#include "core/shell/session_token.h"

namespace vantri::shell {

namespace {

// The running application as commands see it: events go to the page, data lives in the
// per-user data directory.
class ShellAppHandle final : public AppHandle {
 public:
  ShellAppHandle(WindowShell& shell, std::filesystem::path data_dir)
      : shell_(shell), data_dir_(std::move(data_dir)) {}
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    shell_.emit(event, payload);
  }
  Result<std::filesystem::path> app_data_dir() const override { return data_dir_; }

 private:
  WindowShell& shell_;
  std::filesystem::path data_dir_;
};

int fatal(std::string_view what) {
  std::fprintf(stderr, "vantri: %.*s\n", static_cast<int>(what.size()), what.data());
  return 1;
}

}  // namespace

bool automation_requested(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) return true;
  }
  return false;
}

int run(const RunOptions& options) {
  // WebKit opens a remote inspector for any page when these are set; only a test driver, which
  // talks to the application through that very channel, may have it.
  if (!options.automation) {
    ::unsetenv("WEBKIT_INSPECTOR_SERVER");
    ::unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  }
  auto data_dir = resolve_app_data_dir();
  if (!data_dir) return fatal(data_dir.error());
  auto secret = make_bridge_secret();
  if (!secret) return fatal(secret.error());

  const Settings& s = settings();
  const Identity id = identity();

  // 1. The application builder: the window shell with its configuration, its permission set and
  // the embedded assets.
  auto shell = make_window_shell(ShellOptions{
      .identity = id,
      .window = main_window_config(),
      .data_dir = *data_dir,
      .assets = embedded_assets(),
      .content_security_policy = content_security_policy(s.api_origin),
      .bridge_config = BridgeConfig{s.api_origin, s.web_name, id.app_id, id.product_name,
                                    id.version, s.b2_host_suffix, s.b2_endpoint_label},
      .bridge_secret = std::move(*secret),
      .automation = options.automation,
      .on_page_loaded = options.on_page_loaded,
  });
  if (!shell) return fatal(shell.error());

  // 2. The platform facilities: the backend's opener, dialogs and window operations, and the
  // keyring for the session token.
  SessionTokens tokens(make_keyring_store(id),
                       std::make_unique<FileSecretStore>(session_token_file(*data_dir)));

  // 3. The shared state, and the runtime its commands run on.
  AppState state;
  Runtime runtime;
  ShellAppHandle app(**shell, *data_dir);

  // 4. The dispatcher behind the bridge, with the permission check of the main window. A test
  // driver may have the choosers answer from a file.
  std::optional<std::filesystem::path> chooser_file;
  if (const char* file = std::getenv(kAutomationChooserVariable); file && *file) {
    chooser_file = file;
  }
  BridgeRouter router(CommandContext{state, app, runtime.executor()}, (*shell)->platform(), tokens,
                      main_window_config().label, options.automation, std::move(chooser_file));

  // 5-6. The event loop; it returns when the window is gone.
  int status = (*shell)->run([&router](std::string_view name, nlohmann::json args, Reply reply) {
    router.route(name, std::move(args), std::move(reply));
  });

  // 7. Running tasks end with the process. File work still on its own threads ends before the
  // runtime it hands its results to is destroyed.
  runtime.stop();
  state.files.blocking.join();
  return status;
}

}  // namespace vantri::shell
