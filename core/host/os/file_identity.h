// Which file a path or descriptor names, beyond its size and times: the device and inode pair as
// text ("{device}:{inode}"). Upload checks compare it with the value seen when the upload was
// queued, so a file replaced by another one at the same path (a copy moved over it) is noticed
// even when the size and modification time match. Text, because both numbers may exceed what the
// page's numbers hold exactly.
#pragma once

#include <sys/stat.h>

#include <string>

#include <fmt/format.h>

namespace vantri::os {

inline std::string file_identity(const struct stat& st) {
  return fmt::format("{}:{}", static_cast<unsigned long long>(st.st_dev),
                     static_cast<unsigned long long>(st.st_ino));
}

}  // namespace vantri::os
