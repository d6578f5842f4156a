// The state the transfer engine keeps for the life of the process: running downloads and their
// lanes, standing pause requests, chunk requests in flight, open upload files and the counters
// that number them. One instance, inside the application's state; nothing of it is persisted.
//
// Locking contract: each Locked member is guarded by its own asynchronous mutex. No operation
// holds two of them at the same time: take one, do the work, release it before taking the next.
// The counters are lock-free atomics. `download_lanes` has its own plain mutex, held only for a
// few map operations and never across a suspension point.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/host/async.h"
#include "core/host/command.h"
#include "core/host/os/env.h"
#include "core/transfer/download_lane.h"
#include "core/transfer/download_task.h"
#include "core/transfer/upload_file_handle.h"

namespace vantri {

struct TransferState {
  // Running downloads by video id.
  Locked<std::unordered_map<std::string, DownloadTask>> download_tasks;
  // Standing pause requests for downloads.
  Locked<std::unordered_set<std::string>> paused_downloads;
  // Chunk requests in flight: transfer id -> (request number -> abort handle of its task).
  Locked<std::unordered_map<std::string, std::unordered_map<std::uint64_t, AbortHandle>>>
      upload_requests;
  // Standing pause requests for uploads.
  Locked<std::unordered_set<std::string>> paused_uploads;
  // Open upload files by handle id.
  Locked<std::unordered_map<std::string, UploadFileHandle>> upload_handles;

  std::atomic<std::uint64_t> download_pause_epoch{0};
  std::atomic<std::uint64_t> next_upload_handle{0};
  std::atomic<std::uint64_t> next_upload_request{0};

  // One download call per video id at a time (download_lane.h).
  DownloadLanes download_lanes;

  // The engine's file calls: the real system unless a test puts a failing one in front. Set
  // before any command runs; never changed afterwards.
  os::Env* env = &os::system_env();
};

using TransferContext = CommandContext<TransferState>;

}  // namespace vantri
