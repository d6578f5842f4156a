// An open upload file and the size it had when it was opened.
#pragma once

#include <cstdint>
#include <memory>

#include "core/host/unique_fd.h"

namespace vantri {

struct UploadFileHandle {
  // Shared so that a chunk request still reading from the file keeps it open after a close.
  std::shared_ptr<const UniqueFd> file;
  std::uint64_t size = 0;
};

}  // namespace vantri
