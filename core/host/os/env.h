// The one door to the operating system's file calls. Everything in the core that opens, reads,
// writes, flushes, renames or removes a file goes through an Env, so that tests can put one in
// front that fails on purpose (a full disk, an I/O error, a failing flush or rename).
//
// Every call returns the value or the errno it failed with; EINTR is retried inside. Paths are
// byte strings: one with a NUL byte cannot name a file and fails with EINVAL before it reaches the
// system (which would silently cut it short).
//
// Thread safety: system_env() may be used from any thread. A replacement must be as well, and
// must outlive every operation that was given it.
//
//   os::Env& env = os::system_env();
//   auto fd = env.open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
//   if (!fd) return fail(os::errno_text(fd.error()));
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/host/unique_fd.h"

namespace vantri::os {

// An errno value.
using Errno = int;
template <class T>
using SysResult = std::expected<T, Errno>;

// The system's text for an errno value (thread-safe).
std::string errno_text(Errno err);

inline bool has_nul(std::string_view path) {
  return path.find('\0') != std::string_view::npos;
}

class Env {
 public:
  virtual ~Env() = default;

  virtual SysResult<UniqueFd> open(const std::string& path, int flags, mode_t mode = 0);
  // One read or write of at most `n` bytes; the count may be short.
  virtual SysResult<std::size_t> read(int fd, void* buf, std::size_t n);
  virtual SysResult<std::size_t> pread(int fd, void* buf, std::size_t n, std::uint64_t offset);
  virtual SysResult<std::size_t> write(int fd, const void* buf, std::size_t n);
  virtual SysResult<void> fsync(int fd);
  // Cuts the file (or extends it with zeros) to `length` bytes.
  virtual SysResult<void> ftruncate(int fd, std::uint64_t length);
  // Closes `fd`, reporting the delayed write errors some file systems give only here.
  virtual SysResult<void> close(UniqueFd fd);
  virtual SysResult<struct stat> stat(const std::string& path, bool follow_links);
  virtual SysResult<struct stat> fstat(int fd);
  virtual SysResult<void> rename(const std::string& from, const std::string& to);
  virtual SysResult<void> unlink(const std::string& path);
};

// The real operating system.
Env& system_env();

}  // namespace vantri::os
