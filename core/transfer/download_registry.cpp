// Running downloads by video id, standing pause requests, and the pause commands. A pause stops
// the transfer task through its abort handle; the download call then resolves with "paused".
#include "core/transfer/download_registry.h"

#include <atomic>
#include <cstddef>

#include "core/transfer/download_registration.h"

namespace vantri {

void cancel_download(const DownloadTask& task) {
  if (task.pause_requested) task.pause_requested->store(true, std::memory_order_seq_cst);
  task.abort_handle.abort();
}

std::uint64_t download_epoch_snapshot(const TransferState& state) {
  return state.download_pause_epoch.load(std::memory_order_seq_cst);
}

Task<void> register_download(TransferState& state, const std::string& video_id, DownloadTask task) {
  auto tasks = co_await state.download_tasks.lock();
  (*tasks)[video_id] = std::move(task);
}

Task<void> early_pause_check(TransferState& state, const std::string& video_id,
                             std::uint64_t epoch_snapshot) {
  bool pause_requested;
  {
    auto paused = co_await state.paused_downloads.lock();
    pause_requested = paused->contains(video_id);
  }
  if (!pause_requested &&
      state.download_pause_epoch.load(std::memory_order_seq_cst) == epoch_snapshot) {
    co_return;
  }
  auto tasks = co_await state.download_tasks.lock();
  if (auto it = tasks->find(video_id); it != tasks->end()) cancel_download(it->second);
}

Task<void> remove_download(TransferState& state, const std::string& video_id) {
  auto tasks = co_await state.download_tasks.lock();
  tasks->erase(video_id);
}

Task<CommandResult> start_download_transfer(TransferContext ctx, std::string video_id) {
  {
    auto paused = co_await ctx.state.paused_downloads.lock();
    paused->erase(video_id);
  }
  co_return nlohmann::json(true);
}

Task<CommandResult> pause_download(TransferContext ctx, std::string video_id) {
  {
    auto paused = co_await ctx.state.paused_downloads.lock();
    paused->insert(video_id);
  }
  bool found = false;
  {
    auto tasks = co_await ctx.state.download_tasks.lock();
    if (auto it = tasks->find(video_id); it != tasks->end()) {
      cancel_download(it->second);
      tasks->erase(it);
      found = true;
    }
  }
  co_return nlohmann::json(found);
}

Task<CommandResult> pause_all_downloads(TransferContext ctx) {
  // The epoch moves before the registry is drained, so a download that registers concurrently
  // is either drained here or sees the new epoch in its early check.
  ctx.state.download_pause_epoch.fetch_add(1, std::memory_order_seq_cst);
  std::size_t count;
  {
    auto tasks = co_await ctx.state.download_tasks.lock();
    count = tasks->size();
    for (const auto& [id, task] : *tasks) cancel_download(task);
    tasks->clear();
  }
  co_return nlohmann::json(count);
}

}  // namespace vantri
