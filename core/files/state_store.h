// The transfer state file: one JSON document in the application data directory, replaced
// atomically with a backup of the last valid state, every access under `state_file_lock`. A save
// carries either the whole document or only what changed since the last read or save.
#pragma once

#include <nlohmann/json.hpp>

#include "core/files/files_state.h"

namespace vantri {

Task<CommandResult> get_download_state(FilesContext ctx);
Task<CommandResult> save_download_state(FilesContext ctx, nlohmann::json state);
// Applies a change of the lists (see StoredLists::apply) to the lists kept since the last read or
// save and writes the whole document, as save_download_state does; a refused change writes nothing.
Task<CommandResult> save_download_changes(FilesContext ctx, nlohmann::json changes);

}  // namespace vantri
