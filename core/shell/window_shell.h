// The window shell: the platform's application, its one window with a web view, the application
// scheme that serves the embedded document, and the bridge transport. A backend lives in its own
// folder (gtk/ on Linux) and implements this interface and Platform; run() knows nothing else
// about it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/commands/command_table.h"
#include "core/shell/app_config.h"
#include "core/shell/assets.h"
#include "core/shell/bridge_protocol.h"
#include "core/shell/platform.h"

namespace vantri::shell {

// Lets a benchmark observe the running page (the application itself never sets one).
class PageProbe {
 public:
  virtual ~PageProbe() = default;
  // Runs `function_body` as an async function in the page and calls `done` on the main thread
  // with its result as JSON text, or an error.
  virtual void evaluate(std::string_view function_body,
                        std::move_only_function<void(Result<std::string>)> done) = 0;
  // Ends the application as the user closing the window would.
  virtual void quit() = 0;
};

struct ShellOptions {
  Identity identity;
  WindowConfig window;
  std::filesystem::path data_dir;
  std::span<const EmbeddedAsset> assets;
  // Sent with every response of the application's scheme (content_policy.h).
  std::string content_security_policy;
  BridgeConfig bridge_config;
  std::string bridge_secret;
  // Under a test driver: automation and the remote inspector are allowed, nothing else.
  bool automation = false;
  // Called on the main thread once the start page has loaded.
  std::function<void(PageProbe&)> on_page_loaded;
};

// Called on the main thread for every bridge call that carried the secret.
using BridgeHandler = std::function<void(std::string_view name, nlohmann::json args, Reply reply)>;

class WindowShell {
 public:
  virtual ~WindowShell() = default;

  // The backend's platform operations (dialogs, opener, window) for the bridge router.
  virtual Platform& platform() = 0;

  // Creates the window, loads the start page and runs the event loop. Returns the exit status
  // once the window is gone and the web view's storage has been written out.
  virtual int run(BridgeHandler handler) = 0;

  // Sends an event to the page's listeners. Any thread; dropped when no page of the
  // application is showing.
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
};

// The backend of this platform.
Result<std::unique_ptr<WindowShell>> make_window_shell(ShellOptions options);

}  // namespace vantri::shell
