// One resumable HTTP download per call into one local file, with progress events.
#pragma once

#include <optional>
#include <string>

#include "core/transfer/transfer_state.h"

namespace vantri {

struct DownloadArgs {
  std::string url;
  std::string local_path;
  std::string video_id;
  std::optional<bool> overwrite;
};

Task<CommandResult> download_file_resumable(TransferContext ctx, DownloadArgs args);

}  // namespace vantri
