// Synchronous bodies of the file commands that examine or change one path, for callers that are
// not on the runtime (such as a child process of a test). The commands in file_queries.h and
// file_validation.h resolve with exactly these results.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/host/os/env.h"
#include "core/host/result.h"

namespace vantri::files {

// The directory-entry objects of every regular file below `root` (see read_dir_recursive).
nlohmann::json list_regular_files(const std::string& root);

// true when a file was removed, false when nothing was at the path, or the failure text.
Result<bool> delete_file(const std::string& path);

// The result object of validate_file_for_upload.
nlohmann::json check_upload_source(os::Env& env, const std::string& path,
                                   std::optional<std::uint64_t> expected);

// The size of a downloaded file as verify_download_file sees it: none when nothing is there,
// the failure text when the file's metadata cannot be read for another reason.
Result<std::optional<std::uint64_t>> downloaded_size(os::Env& env, const std::string& path);

}  // namespace vantri::files
