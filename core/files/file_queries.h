// Local-disk queries and actions for transfers: file information, recursive listings, revealing a
// file in the file manager, deleting an unfinished download, the digests of a file on disk.
#pragma once

#include <string>

#include "core/files/files_state.h"

namespace vantri {

Task<CommandResult> get_file_info(FilesContext ctx, std::string path);
Task<CommandResult> read_dir_recursive(FilesContext ctx, std::string path);
Task<CommandResult> open_path(FilesContext ctx, std::string path);
Task<CommandResult> delete_download_file(FilesContext ctx, std::string path);
// Reads the file once and answers {xxh64, md5, size}: what Verify compares with the digests a
// download recorded. Fails with "Cannot read file: {path}: {system error}".
Task<CommandResult> hash_file(FilesContext ctx, std::string path);

}  // namespace vantri
