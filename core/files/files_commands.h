// The file services' commands as the command table sees them: names, arguments and starters.
#pragma once

#include <span>

#include "core/files/files_state.h"
#include "core/host/command.h"

namespace vantri {

std::span<const CommandDef<FilesState>> files_commands();

}  // namespace vantri
