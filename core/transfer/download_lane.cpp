// The per-video-id lanes of download calls.
#include "core/transfer/download_lane.h"

#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "core/transfer/download_registration.h"

namespace vantri {

struct DownloadLane::Turn {
  std::mutex mu;
  bool superseded = false;           // guarded by mu
  std::optional<DownloadTask> task;  // guarded by mu
  detail::Notifier ended;            // the one successor waits on it
};

namespace {

using LaneKey = std::pair<const AppState*, std::string>;

struct LaneTable {
  std::mutex mu;
  std::map<LaneKey, std::shared_ptr<DownloadLane::Turn>> latest;
};

LaneTable& lanes() {
  static LaneTable table;
  return table;
}

}  // namespace

DownloadLane::DownloadLane(const AppState* state, std::string video_id, std::shared_ptr<Turn> turn)
    : state_(state), video_id_(std::move(video_id)), turn_(std::move(turn)) {}

Task<DownloadLane> DownloadLane::enter(const AppState& state, std::string video_id) {
  auto mine = std::make_shared<Turn>();
  std::shared_ptr<Turn> previous;
  {
    auto& table = lanes();
    std::lock_guard lock(table.mu);
    previous = std::exchange(table.latest[LaneKey(&state, video_id)], mine);
  }
  DownloadLane lane(&state, std::move(video_id), mine);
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
    auto& table = lanes();
    std::lock_guard lock(table.mu);
    auto it = table.latest.find(LaneKey(state_, video_id_));
    if (it != table.latest.end() && it->second == turn_) table.latest.erase(it);
  }
  turn_->ended.notify();
}

bool DownloadLane::superseded() const {
  std::lock_guard lock(turn_->mu);
  return turn_->superseded;
}

void DownloadLane::attach(const DownloadTask& task) {
  std::lock_guard lock(turn_->mu);
  turn_->task = task;
  if (turn_->superseded) cancel_download(task);
}

}  // namespace vantri
