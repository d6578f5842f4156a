// File operations built on an Env, each in one place: writing a whole buffer, reading a whole
// regular file, flushing a directory, and replacing a file atomically and durably. Failures are
// the system's error text, ready to be quoted in a command's message.
//
// Special files never block the caller: opens use O_NONBLOCK and anything that is not a regular
// file is refused, so a FIFO put where a file is expected answers an error instead of a hang.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "core/host/os/env.h"
#include "core/host/result.h"

namespace vantri::os {

// Writes all of `data` to `fd`, repeating short writes; a write that takes nothing is an I/O
// error.
Result<void> write_all(Env& env, int fd, std::string_view data);

// Opens `path` read-only without blocking and without following a final link when
// `follow_links` is false; fails with "Not a regular file" for anything but a regular file.
Result<UniqueFd> open_regular_file(Env& env, const std::string& path, bool follow_links = true);

// Reads a whole regular file. A file larger than `limit` bytes fails ("File too large"), so a
// huge file never exhausts memory.
Result<std::string> read_regular_file(Env& env, const std::string& path, std::size_t limit);

// Flushes the directory's entries (renames, creations) to the storage device. File systems that
// cannot flush a directory (EINVAL) count as success: there is nothing more to do on them.
Result<void> flush_directory(Env& env, const std::string& dir);

struct ReplaceOptions {
  mode_t mode = 0600;
  // Flush the new content and the directory entry to the storage device before returning.
  bool durable = true;
};

// Replaces `target` with `content`: writes a fresh `target`.tmp (a stale one, or a link or
// special file in its place, is removed first; the new one is created exclusively and never
// through a link), flushes it, renames it over `target` and flushes the directory. When the
// rename is refused while `target` exists, `target` is removed and the rename tried once more;
// a failing removal reads "{rename}; fallback remove failed: {remove}". Any failure before the
// rename leaves `target` as it was.
Result<void> replace_file(Env& env, const std::string& target, std::string_view content,
                          const ReplaceOptions& options = {});

// Writes `content` to `path` created fresh (exclusively, never through a link; whatever was at
// `path` is removed first), optionally flushed. For copies such as a backup.
Result<void> write_fresh_file(Env& env, const std::string& path, std::string_view content,
                              mode_t mode, bool flush);

}  // namespace vantri::os
