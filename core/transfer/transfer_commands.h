// The transfer engine's commands as the command table sees them: names, arguments and starters.
#pragma once

#include <span>

#include "core/host/command.h"
#include "core/transfer/transfer_state.h"

namespace vantri {

std::span<const CommandDef<TransferState>> transfer_commands();

}  // namespace vantri
