// The process-wide state handed to commands. One instance per process, created before the event
// loop starts and never replaced.
//
// Locking contract: each map or set below is guarded by its own asynchronous mutex. No operation
// ever holds two of these locks at the same time; take one, do the work, release it. The counters
// are lock-free atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "core/host/async.h"
#include "core/transfer/download_task.h"
#include "core/transfer/upload_file_handle.h"

namespace vantri {

struct AppState {
  // Running downloads by video id.
  Locked<std::unordered_map<std::string, DownloadTask>> download_tasks;
  // Standing pause requests for downloads.
  Locked<std::unordered_set<std::string>> paused_downloads;
  // Chunk requests in flight: transfer id -> (request number -> abort handle of its task).
  Locked<std::unordered_map<std::string, std::unordered_map<std::uint64_t, AbortHandle>>>
      upload_requests;
  // Standing pause requests for uploads.
  Locked<std::unordered_set<std::string>> paused_uploads;
  // Serialises every read and write of the transfer state file.
  Locked<std::monostate> state_file_lock;
  // Open upload files by handle id.
  Locked<std::unordered_map<std::string, UploadFileHandle>> upload_handles;

  std::atomic<std::uint64_t> download_pause_epoch{0};
  std::atomic<std::uint64_t> next_upload_handle{0};
  std::atomic<std::uint64_t> next_upload_request{0};
};

}  // namespace vantri
