// Local-disk queries and actions for transfers: file information, recursive listings, revealing a
// file in the file manager, deleting an unfinished download, the digests of a file on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/files/files_state.h"

namespace vantri {

Task<CommandResult> get_file_info(FilesContext ctx, std::string path);
Task<CommandResult> read_dir_recursive(FilesContext ctx, std::string path);
// The same listing in pages of kListingPage entries, so that no answer is large: without a
// listing id the folder is walked and its first page given; with one, the page from `offset`.
// Resolves with {listingId, total, entries, nextOffset (null after the last page)}.
inline constexpr std::size_t kListingPage = 2000;
Task<CommandResult> read_dir_page(FilesContext ctx, std::string path,
                                  std::optional<std::string> listing_id,
                                  std::optional<std::uint64_t> offset);
Task<CommandResult> open_path(FilesContext ctx, std::string path);
Task<CommandResult> delete_download_file(FilesContext ctx, std::string path);
// Reads the file once and answers {xxh64, md5, size}: what Verify compares with the digests a
// download recorded. Fails with "Cannot read file: {path}: {system error}".
Task<CommandResult> hash_file(FilesContext ctx, std::string path);

}  // namespace vantri
