// The command table: the commands that the file services and the transfer engine list, joined,
// and the dispatcher that maps a name from the bridge to its body. Each accepted call runs as its
// own task and the dispatcher returns at once; the reply comes later, from a runtime thread,
// exactly once.
#pragma once

#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/commands/app_state.h"

namespace vantri {

using Reply = std::move_only_function<void(CommandResult)>;

// False when `name` is not one of the commands (exact, case-sensitive); nothing runs then.
// Otherwise the arguments are decoded (a missing or mistyped argument is replied as an error
// naming the command and the key, and the body does not run) and the body is started.
bool dispatch(const AppContext& ctx, std::string_view name, nlohmann::json args, Reply reply);

bool is_command(std::string_view name);

// The table as the bridge's callers see it, from the same declarations the decoder uses:
// {"commands": [{"name": ..., "args": [{"key": ..., "type": "string"|"u64"|"boolean"|"any",
// "optional": bool}, ...]}, ...]}, in table order.
nlohmann::ordered_json describe_commands();

}  // namespace vantri
