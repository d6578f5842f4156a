// Upload files opened once per upload run and read chunk by chunk through a handle id.
#pragma once

#include <string>

#include "core/transfer/transfer_state.h"

namespace vantri {

Task<CommandResult> open_upload_file(TransferContext ctx, std::string file_path);
Task<CommandResult> close_upload_file(TransferContext ctx, std::string handle_id);

}  // namespace vantri
