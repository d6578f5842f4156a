// The application's start-up: builds the shell, the shared state, the bridge and runs the event
// loop until the window is gone. The entry point only calls run().
#pragma once

#include <functional>

#include "core/shell/window_shell.h"

namespace vantri::shell {

struct RunOptions {
  // Started under a test driver (`--automation`).
  bool automation = false;
  // For benchmarks: observes the page once it has loaded.
  std::function<void(PageProbe&)> on_page_loaded;
};

// True when the command line asks for automation mode.
bool automation_requested(int argc, char** argv);

// Returns the process's exit status.
int run(const RunOptions& options);

}  // namespace vantri::shell
