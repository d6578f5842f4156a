/*
 * Wraps POSIX calls so that each failure comes back as a value, not an exception or a bare errno.
 * Paths with a NUL byte are turned away before any system call. Descriptors sit in a UniqueFd, so
 * early returns close them. For a durable replacement, a caller writes with flush set, renames,
 * then flushes the directory.
 */
#include "core/files/posix_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/host/unique_fd.h"

namespace vantri::files {

std::string errno_text(int err) {
  return std::system_category().message(err);
}

std::expected<struct stat, StatError> stat_path(const std::string& path, bool follow_links) {
  if (has_nul(path)) return std::unexpected(StatError{EINVAL});
  struct stat st {};
  // On a dangling link, lstat describes the link itself while stat fails with ENOENT.
  const int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return std::unexpected(StatError{errno});
  return st;
}

Result<std::string> read_regular_file(const std::string& path, std::size_t limit) {
  if (has_nul(path)) return fail(errno_text(EINVAL));
  // O_NONBLOCK: a FIFO put in the file's place must not block the open.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return fail(errno_text(errno));
  // Checking the open descriptor, not the path, ties the type and size to the file actually read.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno_text(errno));
  if (S_ISDIR(st.st_mode)) return fail(errno_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail("Not a regular file");
  if (static_cast<std::size_t>(st.st_size) > limit) return fail(errno_text(EFBIG));

  std::string content;
  content.resize(static_cast<std::size_t>(st.st_size));
  std::size_t used = 0;
  for (;;) {
    if (used == content.size()) {
      // The file may have grown since fstat; keep reading up to the limit.
      if (content.size() > limit) return fail(errno_text(EFBIG));
      // The extra byte reveals a file over the limit. With 10 bytes and a limit of 100, the full
      // buffer grows to min(101, 4096) = 101, the next read returns 0, and the content is cut back
      // to 10.
      content.resize(std::min(limit + 1, std::max<std::size_t>(content.size() * 2, 4096)));
    }
    const ssize_t n = ::read(fd.get(), content.data() + used, content.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > limit) return fail(errno_text(EFBIG));
  content.resize(used);
  return content;
}

Result<void> write_file(const std::string& path, std::string_view content, bool flush) {
  if (has_nul(path)) return fail(errno_text(EINVAL));
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0600));
  if (!fd) return fail(errno_text(errno));
  while (!content.empty()) {
    const ssize_t n = ::write(fd.get(), content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    // A write may take only part: 4 of 10 bytes leaves 6 for the next round.
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  if (flush && ::fsync(fd.get()) != 0) return fail(errno_text(errno));
  // close() reports delayed write errors on some file systems; do not lose them.
  if (::close(fd.release()) != 0) return fail(errno_text(errno));
  return {};
}

Result<void> flush_directory(const std::string& dir) {
  if (has_nul(dir)) return fail(errno_text(EINVAL));
  // Directories can only be opened for reading, which is enough for fsync.
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(errno_text(errno));
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return fail(errno_text(errno));
  return {};
}

}  // namespace vantri::files
