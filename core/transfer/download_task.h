// The registry record of one running download.
#pragma once

#include <atomic>
#include <memory>

#include "core/host/async.h"

namespace vantri {

struct DownloadTask {
  // Cancels the transfer task; dropping it does not.
  AbortHandle abort_handle;
  // Set before every cancel; the transfer task reads it once per body item.
  std::shared_ptr<std::atomic<bool>> pause_requested;
};

}  // namespace vantri
