#include "core/host/os/download_owner.h"

#include <sys/xattr.h>

#include <array>

namespace vantri::os {

namespace {

constexpr const char* kAttribute = "user.vantri.video";
// Video ids are short; a longer value is not one of ours.
constexpr std::size_t kMaxOwner = 256;

}  // namespace

bool mark_download_owner(int fd, const std::string& video_id) {
  return ::fsetxattr(fd, kAttribute, video_id.data(), video_id.size(), 0) == 0;
}

std::optional<std::string> download_owner(const std::string& path) {
  std::array<char, kMaxOwner> value{};
  ssize_t n = ::getxattr(path.c_str(), kAttribute, value.data(), value.size());
  if (n <= 0) return std::nullopt;
  return std::string(value.data(), static_cast<std::size_t>(n));
}

}  // namespace vantri::os
