/*
 * Forwards file operations to the matching system calls and turns a failed result into the errno
 * it left, read straight after the call, before anything else can overwrite it. Methods that take
 * a path check it for NUL bytes first, since c_str() would end the name there. Short reads and
 * writes are passed on as they are, so looping until all bytes are done is left to the caller.
 */
#include "core/host/os/env.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace vantri::os {

std::string errno_text(Errno err) {
  return std::system_category().message(err);
}

SysResult<UniqueFd> Env::open(const std::string& path, int flags, mode_t mode) {
  if (has_nul(path)) return std::unexpected(EINVAL);
  for (;;) {
    const int fd = ::open(path.c_str(), flags, mode);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

SysResult<std::size_t> Env::read(int fd, void* buf, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd, buf, n);
    // Zero counts as success and means end of file, so a caller's read loop has to stop on it.
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

SysResult<std::size_t> Env::pread(int fd, void* buf, std::size_t n, std::uint64_t offset) {
  for (;;) {
    // Reads at `offset` without moving the descriptor's own position, so a sequential read() is
    // not disturbed.
    const ssize_t got = ::pread(fd, buf, n, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

SysResult<std::size_t> Env::write(int fd, const void* buf, std::size_t n) {
  for (;;) {
    const ssize_t put = ::write(fd, buf, n);
    if (put >= 0) return static_cast<std::size_t>(put);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

SysResult<void> Env::fsync(int fd) {
  if (::fsync(fd) != 0) return std::unexpected(errno);
  return {};
}

SysResult<void> Env::ftruncate(int fd, std::uint64_t length) {
  while (::ftruncate(fd, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  return {};
}

// Takes ownership: release() empties `fd` before its destructor runs, so the number is not closed
// twice, when another open may already have reused it. An empty `fd` succeeds.
SysResult<void> Env::close(UniqueFd fd) {
  // Not retried on EINTR: the descriptor is gone either way on Linux.
  if (fd && ::close(fd.release()) != 0 && errno != EINTR) return std::unexpected(errno);
  return {};
}

SysResult<struct stat> Env::stat(const std::string& path, bool follow_links) {
  if (has_nul(path)) return std::unexpected(EINVAL);
  struct stat st {};
  const int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return std::unexpected(errno);
  return st;
}

SysResult<struct stat> Env::fstat(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  return st;
}

SysResult<void> Env::rename(const std::string& from, const std::string& to) {
  if (has_nul(from) || has_nul(to)) return std::unexpected(EINVAL);
  if (std::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(errno);
  return {};
}

SysResult<void> Env::unlink(const std::string& path) {
  if (has_nul(path)) return std::unexpected(EINVAL);
  if (::unlink(path.c_str()) != 0) return std::unexpected(errno);
  return {};
}

// Built on the first call, once even when threads race for it; Env has no fields, so sharing one
// needs no lock.
Env& system_env() {
  static Env env;
  return env;
}

}  // namespace vantri::os
