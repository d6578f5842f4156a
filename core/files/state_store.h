// The transfer state file: one JSON document in the application data directory, replaced
// atomically with a backup of the last valid state, every access under `state_file_lock`.
#pragma once

#include <nlohmann/json.hpp>

#include "core/files/files_state.h"

namespace vantri {

Task<CommandResult> get_download_state(FilesContext ctx);
Task<CommandResult> save_download_state(FilesContext ctx, nlohmann::json state);

}  // namespace vantri
