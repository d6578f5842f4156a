// An os::Env that fails on purpose: chosen operations on chosen files end with a chosen errno,
// and writes can run into a full disk that can be given space again. Everything else goes to the
// real system. Thread-safe.
//
//   FaultEnv env;
//   env.fail(FaultEnv::Op::fsync, "/download-state.json.tmp", EIO);
//   env.disk_full("/copy.bin", 4096);   // ENOSPC once 4096 bytes went to that file
//   state.env = &env;
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/host/os/env.h"

namespace vantri::test {

class FaultEnv final : public os::Env {
 public:
  enum class Op { open, read, pread, write, fsync, close, stat, rename, unlink };

  // Every `op` on a path that ends with `path_end` fails with `err` from now on. For calls on a
  // descriptor the path is the one it was opened with; for rename, the source.
  void fail(Op op, std::string path_end, int err);
  // Writes to files whose path ends with `path_end` may add `bytes` more in all; beyond that a
  // write takes what still fits, and the next one fails with ENOSPC.
  void disk_full(std::string path_end, std::uint64_t bytes);
  // Drops every rule: the disk has space again, nothing fails.
  void heal();

  // How many calls of `op` hit a rule.
  int failures(Op op) const;

  os::SysResult<UniqueFd> open(const std::string& path, int flags, mode_t mode) override;
  os::SysResult<std::size_t> read(int fd, void* buf, std::size_t n) override;
  os::SysResult<std::size_t> pread(int fd, void* buf, std::size_t n, std::uint64_t offset) override;
  os::SysResult<std::size_t> write(int fd, const void* buf, std::size_t n) override;
  os::SysResult<void> fsync(int fd) override;
  os::SysResult<void> close(UniqueFd fd) override;
  os::SysResult<struct stat> stat(const std::string& path, bool follow_links) override;
  os::SysResult<void> rename(const std::string& from, const std::string& to) override;
  os::SysResult<void> unlink(const std::string& path) override;

 private:
  struct Rule {
    Op op;
    std::string path_end;
    int err;
  };
  // The errno of the first rule for `op` on `path`, or 0; counts the hit.
  int rule_for(Op op, const std::string& path);
  std::string path_of(int fd);

  mutable std::mutex mu_;
  std::vector<Rule> rules_;           // guarded by mu_
  std::map<int, std::string> paths_;  // open descriptors, guarded by mu_
  std::map<Op, int> hits_;            // guarded by mu_
  std::string full_end_;              // guarded by mu_; empty: no limit
  std::uint64_t space_left_ = 0;      // guarded by mu_
};

}  // namespace vantri::test
