// What the dispatcher hands to every command body: the one AppState, the running application and
// the runtime's executor for tasks that a command spawns. All three outlive every command.
#pragma once

#include <asio/any_io_executor.hpp>

#include "core/host/app_handle.h"
#include "core/host/app_state.h"
#include "core/host/async.h"
#include "core/host/result.h"

namespace vantri {

struct CommandContext {
  AppState& state;
  AppHandle& app;
  asio::any_io_executor executor;
};

}  // namespace vantri
