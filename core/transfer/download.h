// One resumable HTTP download per call into one local file, with progress events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/transfer/transfer_state.h"

namespace vantri {

struct DownloadArgs {
  std::string url;
  std::string local_path;
  std::string video_id;
  std::optional<bool> overwrite;
  // The video's size as the service reports it, when known. An answer that would make the file
  // any other size is not the video (a proxy's or a login page, say) and is not kept.
  std::optional<std::uint64_t> expected_size;
};

Task<CommandResult> download_file_resumable(TransferContext ctx, DownloadArgs args);

}  // namespace vantri
