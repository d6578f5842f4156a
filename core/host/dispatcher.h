// Maps a command name from the bridge to its body. Each accepted call runs as its own task and the
// dispatcher returns at once; the reply comes later, from a runtime thread, exactly once.
#pragma once

#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/host/command.h"

namespace vantri {

using Reply = std::move_only_function<void(CommandResult)>;

// False when `name` is not one of the commands (exact, case-sensitive); nothing runs then.
// Otherwise the arguments are decoded (a missing or mistyped argument is replied as an error
// naming the command and the key, and the body does not run) and the body is started.
bool dispatch(const CommandContext& ctx, std::string_view name, nlohmann::json args, Reply reply);

bool is_command(std::string_view name);

}  // namespace vantri
