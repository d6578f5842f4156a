// The media hash list of a downloaded folder: an `ascmhl/` history inside the folder, in the open
// ASC MHL format (version 2.0), that any tool of that format can check. Each call adds one
// generation: `ascmhl/NNNN_<folder>_<YYYY-MM-DD>_<HHMMSS>Z.mhl`, listing every given file with its
// size, modification time, MD5 and xxHash64, and the chain file `ascmhl/ascmhl_chain.xml` that
// names every generation with the C4 ID of its bytes. A history another tool began is extended,
// never rewritten: its generation files stay as they are and the chain keeps their entries.
//
// Each digest carries an action measured against the history: "original" for a file (or a digest
// kind) the history has not seen, "verified" when it equals the latest one recorded for that path,
// "failed" when it differs.
//
// Both files are written crash-safely (a flushed temporary file renamed into place), generation
// first, so a crash leaves at worst a generation the chain does not name yet. Writes into any
// folder are serialised inside the process. Everything here blocks: run it off the runtime's
// threads (write_media_hash_list does).
//
//   auto written = mhl::write_generation(env, "/media/Project", files, mhl::Creator{}, now);
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/files/files_state.h"
#include "core/host/os/env.h"
#include "core/host/result.h"

namespace vantri {

namespace mhl {

// One file to list, as the download knew it. The digests are taken as they are only when the file
// on disk still has the given size (and the given modification time, when one is given);
// otherwise, or when one is missing, the writer reads the file and hashes it itself.
struct ListedFile {
  std::string path;  // relative to the folder, '/' between names
  std::optional<std::uint64_t> size;
  std::optional<std::int64_t> mtime_ms;  // milliseconds since the epoch
  std::optional<std::string> xxh64;      // 16 hex digits
  std::optional<std::string> md5;        // 32 hex digits
};

// Who wrote a generation: the `creatorinfo` of the hash list.
struct Creator {
  std::string tool = "Vantri";
  std::string version;
  std::string hostname;  // empty: the machine's own name
};

struct Written {
  int sequence = 0;
  std::string file;                 // "ascmhl/<generation file name>"
  std::size_t hashed = 0;           // files whose digests the writer computed itself
  std::vector<std::string> failed;  // paths whose digest differs from the history's last one
};

// The files of a command's `files` argument: an array of objects with "path" and optionally
// "size", "mtime" (milliseconds), "xxh64" and "md5". Says which entry is wrong, and how.
Result<std::vector<ListedFile>> parse_listed_files(const nlohmann::json& files);

// Adds a generation for `files` to the history in `root`/ascmhl (created when missing). `root` is
// an absolute path to a folder; every listed path must name a regular file inside it. Nothing is
// written when any file is refused or cannot be read.
Result<Written> write_generation(os::Env& env, const std::string& root,
                                 const std::vector<ListedFile>& files, const Creator& creator,
                                 std::chrono::system_clock::time_point now);

// The C4 ID of `bytes`: "c4" and the SHA-512 digest as 88 base-58 digits.
std::string c4_id(std::string_view bytes);

}  // namespace mhl

// The command: writes a generation for `files` into `root`'s history, as the application (its
// name and build version) and this machine, and answers {"generation", "file", "hashed",
// "failed"}.
Task<CommandResult> write_media_hash_list(FilesContext ctx, std::string root, nlohmann::json files);

}  // namespace vantri
