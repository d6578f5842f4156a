// The chunk's hashing thread and the hand-over of pieces from the engine's thread.
#include "core/transfer/chunk_digest.h"

#include <utility>

namespace vantri {

namespace {

// Buffers per chunk: with pieces of at most a quarter MiB (the HTTP layer's send buffer), the
// hashing may fall about a MiB behind before the engine waits.
constexpr std::size_t kBuffers = 4;

}  // namespace

ChunkDigest::ChunkDigest() : spare_(kBuffers), worker_([this] { run(); }) {}

ChunkDigest::~ChunkDigest() {
  {
    std::lock_guard lock(mu_);
    quit_ = true;
  }
  cv_.notify_all();
  worker_.join();
}

void ChunkDigest::feed(std::uint64_t position, std::string_view piece) {
  std::unique_lock lock(mu_);
  if (position == 0 && fed_ > 0) {
    jobs_.push_back(Job{.restart = true});
    fed_ = 0;
    in_order_ = true;
  }
  if (position != fed_) {
    in_order_ = false;
    return;
  }
  cv_.wait(lock, [this] { return !spare_.empty() || quit_; });
  if (quit_) return;
  std::string buffer = std::move(spare_.back());
  spare_.pop_back();
  buffer.assign(piece);
  jobs_.push_back(Job{.bytes = std::move(buffer)});
  fed_ += piece.size();
  lock.unlock();
  cv_.notify_all();
}

void ChunkDigest::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return !jobs_.empty() || quit_; });
    if (quit_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    busy_ = true;
    lock.unlock();
    if (job.restart) {
      md5_.reset();
    } else {
      md5_.update(job.bytes);
    }
    lock.lock();
    busy_ = false;
    if (!job.restart) spare_.push_back(std::move(job.bytes));
    const bool drained = finishing_ && jobs_.empty();
    cv_.notify_all();
    if (drained) {
      lock.unlock();
      drained_.notify();
      lock.lock();
    }
  }
}

Task<std::optional<std::string>> ChunkDigest::finish(std::uint64_t length) {
  bool idle;
  {
    std::lock_guard lock(mu_);
    finishing_ = true;
    idle = jobs_.empty() && !busy_;
  }
  if (idle) drained_.notify();
  co_await drained_.wait();
  std::lock_guard lock(mu_);
  if (!in_order_ || fed_ != length) co_return std::nullopt;
  co_return md5_.hex();
}

}  // namespace vantri
