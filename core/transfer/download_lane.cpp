// The per-video-id lanes of download calls.
#include "core/transfer/download_lane.h"

#include <mutex>
#include <optional>
#include <utility>

#include "core/transfer/download_registration.h"

namespace vantri {

struct DownloadLanes::Turn {
  std::mutex mu;
  bool superseded = false;           // guarded by mu
  std::optional<DownloadTask> task;  // guarded by mu
  detail::Notifier ended;            // the one successor waits on it
};

DownloadLane::DownloadLane(DownloadLanes* lanes, std::string video_id, std::shared_ptr<Turn> turn)
    : lanes_(lanes), video_id_(std::move(video_id)), turn_(std::move(turn)) {}

Task<DownloadLane> DownloadLane::enter(DownloadLanes& lanes, std::string video_id) {
  auto mine = std::make_shared<Turn>();
  std::shared_ptr<Turn> previous;
  {
    std::lock_guard lock(lanes.mu_);
    // Swapping under one lock gives each call exactly one predecessor: if A runs and B and C
    // enter, B waits for A and C for B.
    previous = std::exchange(lanes.latest_[video_id], mine);
  }
  DownloadLane lane(&lanes, std::move(video_id), mine);
  if (previous) {
    {
      std::lock_guard lock(previous->mu);
      previous->superseded = true;
      if (previous->task) cancel_download(*previous->task);
    }
    co_await previous->ended.wait();
  }
  co_return std::move(lane);
}

DownloadLane::~DownloadLane() {
  if (!turn_) return;  // moved from
  {
    std::lock_guard lock(lanes_->mu_);
    auto it = lanes_->latest_.find(video_id_);
    // The entry is erased only while it is still this call's; a successor has already put its own
    // turn there.
    if (it != lanes_->latest_.end() && it->second == turn_) lanes_->latest_.erase(it);
  }
  turn_->ended.notify();
}

bool DownloadLane::superseded() const {
  std::lock_guard lock(turn_->mu);
  return turn_->superseded;
}

void DownloadLane::attach(const DownloadTask& task) {
  // enter() sets superseded and looks for the task under this same mutex. Whichever comes second
  // sees the other's mark, so a task attached late is still cancelled.
  std::lock_guard lock(turn_->mu);
  turn_->task = task;
  if (turn_->superseded) cancel_download(task);
}

}  // namespace vantri
