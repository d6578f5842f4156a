// Chunk requests in flight per transfer, standing upload pauses, and the abort of a session.
#pragma once

#include <string>

#include "core/transfer/transfer_state.h"

namespace vantri {

Task<CommandResult> start_upload_transfer(TransferContext ctx, std::string transfer_id);
Task<CommandResult> pause_upload(TransferContext ctx, std::string transfer_id);
Task<CommandResult> pause_all_uploads(TransferContext ctx);
Task<CommandResult> abort_upload(TransferContext ctx, std::string upload_id, std::string api_url,
                                 std::string session_token);

}  // namespace vantri
