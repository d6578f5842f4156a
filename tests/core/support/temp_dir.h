// A fresh directory under the system's temporary folder, removed with everything in it when the
// owner goes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vantri::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  // Writes `content` to the file `name` below the directory (parents created) and returns its path.
  std::filesystem::path write(std::string_view name, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

// Writes `content` to `file` (parents created), replacing what was there.
void write_file(const std::filesystem::path& file, std::string_view content);

// The whole content of a file, or an empty string when it cannot be read.
std::string read_file(const std::filesystem::path& file);

}  // namespace vantri::test
