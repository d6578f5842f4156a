// One transfer per video id at a time. A download call enters the lane of its video id before it
// looks at the file; a call that enters while an earlier one for the same id is still running
// cancels that earlier call (it resolves "paused", as after a pause) and waits until it has ended
// completely, so two transfers never write one file at the same time and the new call reads the
// file's size only after the last byte of the earlier one is on disk. This also covers a pause
// followed at once by a resume: the paused task may still be winding down when the resume starts.
//
// The lanes live in the transfer state (DownloadLanes) behind a plain mutex that is held only
// for a few map operations, never across a suspension point.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/host/async.h"
#include "core/transfer/download_task.h"

namespace vantri {

class DownloadLane;

// The latest call per video id. Thread-safe.
class DownloadLanes {
 public:
  struct Turn;

 private:
  friend class DownloadLane;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Turn>> latest_;  // guarded by mu_
};

class DownloadLane {
 public:
  // Takes the lane of `video_id`: cancels the call that held it and waits for that call to end.
  // `lanes` must outlive the lane.
  static Task<DownloadLane> enter(DownloadLanes& lanes, std::string video_id);

  DownloadLane(DownloadLane&& other) noexcept = default;
  DownloadLane& operator=(DownloadLane&&) = delete;
  DownloadLane(const DownloadLane&) = delete;
  DownloadLane& operator=(const DownloadLane&) = delete;
  // Leaves the lane; the next call waiting for it goes on.
  ~DownloadLane();

  // A later call for the same id took the lane while this one waited or ran.
  bool superseded() const;

  // Names this call's transfer task, so that a later call can cancel it. Cancels it at once when
  // a later call already came.
  void attach(const DownloadTask& task);

 private:
  using Turn = DownloadLanes::Turn;
  DownloadLane(DownloadLanes* lanes, std::string video_id, std::shared_ptr<Turn> turn);

  DownloadLanes* lanes_;
  std::string video_id_;
  std::shared_ptr<Turn> turn_;
};

}  // namespace vantri
