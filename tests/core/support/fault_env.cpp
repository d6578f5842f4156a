/*
 * Each overridden call first asks rule_for() for an injected errno and goes on to the real Env
 * only when there is none. Calls that carry just a descriptor find their path in paths_, which
 * open() fills and close() empties. The lock covers the bookkeeping and not the real call, so a
 * slow read on one thread does not hold up the others.
 */
#include "tests/core/support/fault_env.h"

#include <cerrno>

namespace vantri::test {

void FaultEnv::fail(Op op, std::string path_end, int err) {
  std::lock_guard lock(mu_);
  rules_.push_back({op, std::move(path_end), err});
}

void FaultEnv::disk_full(std::string path_end, std::uint64_t bytes) {
  std::lock_guard lock(mu_);
  full_end_ = std::move(path_end);
  space_left_ = bytes;
}

// hits_ and paths_ stay, so failures() still reports earlier hits and files already open can match
// rules added later.
void FaultEnv::heal() {
  std::lock_guard lock(mu_);
  rules_.clear();
  full_end_.clear();
}

int FaultEnv::failures(Op op) const {
  std::lock_guard lock(mu_);
  auto it = hits_.find(op);
  return it == hits_.end() ? 0 : it->second;
}

int FaultEnv::rule_for(Op op, const std::string& path) {
  std::lock_guard lock(mu_);
  // Rules are tried in the order they were added, so a second fail() for the same operation and
  // ending does not replace the first one's errno.
  for (const Rule& r : rules_) {
    if (r.op == op && path.ends_with(r.path_end)) {
      ++hits_[op];
      return r.err;
    }
  }
  return 0;
}

std::string FaultEnv::path_of(int fd) {
  std::lock_guard lock(mu_);
  auto it = paths_.find(fd);
  // A descriptor that did not come from open() here has an empty path, which only a rule with an
  // empty ending matches.
  return it == paths_.end() ? std::string() : it->second;
}

os::SysResult<UniqueFd> FaultEnv::open(const std::string& path, int flags, mode_t mode) {
  if (int err = rule_for(Op::open, path)) return std::unexpected(err);
  auto fd = Env::open(path, flags, mode);
  if (fd) {
    std::lock_guard lock(mu_);
    paths_[fd->get()] = path;
  }
  return fd;
}

os::SysResult<std::size_t> FaultEnv::read(int fd, void* buf, std::size_t n) {
  if (int err = rule_for(Op::read, path_of(fd))) return std::unexpected(err);
  return Env::read(fd, buf, n);
}

os::SysResult<std::size_t> FaultEnv::pread(int fd, void* buf, std::size_t n, std::uint64_t offset) {
  if (int err = rule_for(Op::pread, path_of(fd))) return std::unexpected(err);
  return Env::pread(fd, buf, n, offset);
}

os::SysResult<std::size_t> FaultEnv::write(int fd, const void* buf, std::size_t n) {
  const std::string path = path_of(fd);
  if (int err = rule_for(Op::write, path)) return std::unexpected(err);
  {
    std::lock_guard lock(mu_);
    if (!full_end_.empty() && path.ends_with(full_end_)) {
      if (space_left_ == 0) {
        ++hits_[Op::write];
        return std::unexpected(ENOSPC);
      }
      // With 4096 bytes left, a write of 5000 is cut to 4096 and reports a short count; the
      // caller's next write then gets ENOSPC above.
      if (n > space_left_) n = static_cast<std::size_t>(space_left_);
      space_left_ -= n;
    }
  }
  return Env::write(fd, buf, n);
}

os::SysResult<void> FaultEnv::fsync(int fd) {
  if (int err = rule_for(Op::fsync, path_of(fd))) return std::unexpected(err);
  return Env::fsync(fd);
}

os::SysResult<void> FaultEnv::close(UniqueFd fd) {
  const std::string path = path_of(fd.get());
  {
    std::lock_guard lock(mu_);
    // The entry goes before the descriptor is closed: once closed, its number may be reused at
    // once by another thread's open(), whose fresh entry would then be erased.
    paths_.erase(fd.get());
  }
  if (int err = rule_for(Op::close, path)) {
    fd.reset();  // closed all the same, as the system does
    return std::unexpected(err);
  }
  return Env::close(std::move(fd));
}

os::SysResult<struct stat> FaultEnv::stat(const std::string& path, bool follow_links) {
  if (int err = rule_for(Op::stat, path)) return std::unexpected(err);
  return Env::stat(path, follow_links);
}

os::SysResult<void> FaultEnv::rename(const std::string& from, const std::string& to) {
  if (int err = rule_for(Op::rename, from)) return std::unexpected(err);
  return Env::rename(from, to);
}

os::SysResult<void> FaultEnv::unlink(const std::string& path) {
  if (int err = rule_for(Op::unlink, path)) return std::unexpected(err);
  return Env::unlink(path);
}

}  // namespace vantri::test
