/*
 * mount() returns an object only once the file system is mounted, so the destructor can rely on
 * both steps having happened: it detaches the mount, even with files still open, and then removes
 * the directory.
 */
#include "tests/core/support/tmpfs.h"

#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace vantri::test {

std::unique_ptr<Tmpfs> Tmpfs::mount(std::size_t bytes, std::string& why_not) {
  if (::geteuid() != 0) {
    why_not = "mounting a tmpfs needs root; run the suite as root for the real-disk test";
    return nullptr;
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "vantri-tmpfs-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    why_not = std::string("mkdtemp: ") + std::strerror(errno);
    return nullptr;
  }
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("tmpfs", pattern.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    // The error text is built before rmdir, which may change errno.
    why_not =
        std::string("mount tmpfs: ") + std::strerror(errno) + " (the test needs CAP_SYS_ADMIN)";
    ::rmdir(pattern.c_str());
    return nullptr;
  }
  return std::unique_ptr<Tmpfs>(new Tmpfs(pattern));
}

bool Tmpfs::resize(std::size_t bytes) {
  const std::string options = "size=" + std::to_string(bytes);
  // A remount replaces the flags as well as the size, so nosuid and nodev are given again to keep
  // them.
  return ::mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV,
                 options.c_str()) == 0;
}

Tmpfs::~Tmpfs() {
  ::umount2(path_.c_str(), MNT_DETACH);
  ::rmdir(path_.c_str());
}

}  // namespace vantri::test
