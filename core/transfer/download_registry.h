// Running downloads by video id, standing pause requests, and the pause commands.
#pragma once

#include <string>

#include "core/host/command.h"

namespace vantri {

Task<CommandResult> start_download_transfer(CommandContext ctx, std::string video_id);
Task<CommandResult> pause_download(CommandContext ctx, std::string video_id);
Task<CommandResult> pause_all_downloads(CommandContext ctx);

}  // namespace vantri
