// Small POSIX file helpers shared by the file services. Every failure is the system's error text,
// ready to be passed on in a command's message.
//
// Paths are byte strings; a path holding a NUL byte cannot name any file and is refused with
// "Invalid argument" before it reaches the system (which would silently cut it short).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "core/host/result.h"

namespace vantri::files {

// The system's text for an errno value (thread-safe).
std::string errno_text(int err);

inline bool has_nul(std::string_view path) {
  return path.find('\0') != std::string_view::npos;
}

struct StatError {
  int err = 0;  // errno, EINVAL for a path with a NUL byte
  std::string text() const { return errno_text(err); }
};

// stat() or lstat() of `path`.
std::expected<struct stat, StatError> stat_path(const std::string& path, bool follow_links);

// Reads a whole regular file. Anything that is not a regular file fails, and so does a file
// larger than `limit` bytes ("File too large"), so a huge or special file never exhausts memory
// nor blocks the caller.
Result<std::string> read_regular_file(const std::string& path, std::size_t limit);

// Creates or truncates `path` (mode 0600), writes `content` whole, optionally flushes the data
// to the storage device, and closes the file, checking every step.
Result<void> write_file(const std::string& path, std::string_view content, bool flush);

// Flushes the directory's entries (renames, creations) to the storage device. File systems that
// cannot flush a directory (EINVAL) count as success: there is nothing more to do on them.
Result<void> flush_directory(const std::string& dir);

}  // namespace vantri::files
