// Local-disk queries and actions for transfers: file information, recursive listings, revealing a
// file in the file manager, deleting an unfinished download.
#pragma once

#include <string>

#include "core/host/command.h"

namespace vantri {

Task<CommandResult> get_file_info(CommandContext ctx, std::string path);
Task<CommandResult> read_dir_recursive(CommandContext ctx, std::string path);
Task<CommandResult> open_path(CommandContext ctx, std::string path);
Task<CommandResult> delete_download_file(CommandContext ctx, std::string path);

}  // namespace vantri
