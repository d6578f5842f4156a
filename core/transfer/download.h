// One resumable HTTP download per call into one local file, with progress events.
#pragma once

#include <optional>
#include <string>

#include "core/host/command.h"

namespace vantri {

struct DownloadArgs {
  std::string url;
  std::string local_path;
  std::string video_id;
  std::optional<bool> overwrite;
};

Task<CommandResult> download_file_resumable(CommandContext ctx, DownloadArgs args);

}  // namespace vantri
