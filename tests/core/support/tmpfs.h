// A small tmpfs mounted for one test, to fill a real disk. Mounting needs root (CAP_SYS_ADMIN);
// where that is not given, mount() says why and the test skips with that reason.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace vantri::test {

class Tmpfs {
 public:
  // Mounts a tmpfs of `bytes` at a fresh directory; null with `why_not` set when it cannot.
  static std::unique_ptr<Tmpfs> mount(std::size_t bytes, std::string& why_not);
  ~Tmpfs();
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Gives the file system a new size (space returns, or runs out), keeping its files.
  bool resize(std::size_t bytes);

 private:
  explicit Tmpfs(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace vantri::test
