// Checks of a local file against what a transfer expects: before an upload resumes, and after a
// download against the size its link declares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/files/files_state.h"

namespace vantri {

Task<CommandResult> validate_file_for_upload(FilesContext ctx, std::string file_path,
                                             std::optional<std::uint64_t> expected_size);
Task<CommandResult> verify_download_file(FilesContext ctx, std::string local_path,
                                         std::optional<std::string> stream_url);

}  // namespace vantri
