// The steps a download call takes around its transfer task so that the pause commands can find
// and stop it: the pause-all epoch, registration, the early pause check and removal. Used by
// download.cpp; the control commands themselves are in download_registry.h.
//
// Every step takes at most one of TransferState's locks and releases it before returning.
#pragma once

#include <cstdint>
#include <string>

#include "core/host/async.h"
#include "core/transfer/download_task.h"
#include "core/transfer/transfer_state.h"

namespace vantri {

// Marks the task as paused, then aborts it. The flag is stored first so that a task that runs on
// for one more body item sees it and stops there by itself.
void cancel_download(const DownloadTask& task);

// The pause-all counter as a download sees it before it starts preparing.
std::uint64_t download_epoch_snapshot(const TransferState& state);

// Inserts `task` under `video_id`. An entry already there is replaced; its task keeps running.
Task<void> register_download(TransferState& state, const std::string& video_id, DownloadTask task);

// Cancels the registered task of `video_id` when a pause request stands for it or a pause-all
// ran since `epoch_snapshot`. Closes the window between the snapshot and the registration.
Task<void> early_pause_check(TransferState& state, const std::string& video_id,
                             std::uint64_t epoch_snapshot);

// Removes whatever entry `video_id` has.
Task<void> remove_download(TransferState& state, const std::string& video_id);

}  // namespace vantri
