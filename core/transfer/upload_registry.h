// Chunk requests in flight per transfer, standing upload pauses, and the abort of a session.
#pragma once

#include <string>

#include "core/host/command.h"

namespace vantri {

Task<CommandResult> start_upload_transfer(CommandContext ctx, std::string transfer_id);
Task<CommandResult> pause_upload(CommandContext ctx, std::string transfer_id);
Task<CommandResult> pause_all_uploads(CommandContext ctx);
Task<CommandResult> abort_upload(CommandContext ctx, std::string upload_id, std::string api_url,
                                 std::string session_token);

}  // namespace vantri
