// Running downloads by video id, standing pause requests, and the pause commands.
#pragma once

#include <string>

#include "core/transfer/transfer_state.h"

namespace vantri {

Task<CommandResult> start_download_transfer(TransferContext ctx, std::string video_id);
Task<CommandResult> pause_download(TransferContext ctx, std::string video_id);
Task<CommandResult> pause_all_downloads(TransferContext ctx);

}  // namespace vantri
