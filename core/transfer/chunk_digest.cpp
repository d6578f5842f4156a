// The hashing thread every chunk shares, and the hand-over of pieces from the engine's thread.
#include "core/transfer/chunk_digest.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

namespace vantri {

namespace {

// Buffers per chunk: with pieces of at most a quarter MiB (the HTTP layer's send buffer), a
// chunk's hashing may fall about 2 MiB behind before the engine waits, which covers the moments
// the hashing thread waits for a core.
constexpr std::size_t kBuffers = 8;

// How long a piece may wait for other chunks' pieces to be hashed with it: less than the time a
// chunk takes to fill its buffers at any speed a link reaches.
constexpr auto kGathering = std::chrono::milliseconds(1);

}  // namespace

// Takes the front job of every chunk that has one and hashes them side by side, round after
// round. It lives as long as the process: chunks come and go all the time.
class ChunkHasher {
 public:
  static ChunkHasher& shared() {
    static ChunkHasher* hasher = new ChunkHasher();  // never destroyed; its thread waits
    return *hasher;
  }

  std::mutex mu;
  std::condition_variable work;      // a job was queued
  std::condition_variable space;     // a buffer came back, or a chunk went idle
  std::vector<ChunkDigest*> chunks;  // guarded by mu
  bool sleeping = false;             // the thread waits for pieces, guarded by mu
  int waiting = 0;                   // threads waiting on `space`, guarded by mu

 private:
  ChunkHasher() : thread_([this] { run(); }) { thread_.detach(); }

  void run() {
    std::vector<ChunkDigest*> round;
    std::vector<std::deque<ChunkDigest::Job>> taken;
    std::vector<host::Md5Stream*> streams;
    std::vector<std::span<const std::byte>> pieces;
    std::vector<ChunkDigest*> drained;
    std::unique_lock lock(mu);
    for (;;) {
      sleeping = true;
      work.wait(lock, [&] { return with_jobs() > 0; });
      // Chunks hashed together share the cost of a round, so wait a moment for the others'
      // pieces unless one chunk already falls behind or waits to finish.
      const auto deadline = std::chrono::steady_clock::now() + kGathering;
      work.wait_until(lock, deadline, [&] { return round_is_full(); });
      sleeping = false;
      // Everything queued is taken; the pieces go in layers, the first piece of each chunk side
      // by side, then the second, each layer's buffers handed back as soon as it is hashed.
      round.clear();
      taken.clear();
      for (ChunkDigest* c : chunks) {
        if (c->jobs_.empty()) continue;
        c->busy_ = true;
        round.push_back(c);
        taken.push_back(std::move(c->jobs_));
        c->jobs_.clear();
      }
      lock.unlock();
      for (std::size_t layer = 0;; ++layer) {
        streams.clear();
        pieces.clear();
        bool any = false;
        for (std::size_t i = 0; i < round.size(); ++i) {
          if (layer >= taken[i].size()) continue;
          any = true;
          ChunkDigest::Job& job = taken[i][layer];
          if (job.restart) {
            round[i]->md5_.reset();
          } else {
            streams.push_back(&round[i]->md5_);
            pieces.push_back(std::as_bytes(std::span(job.bytes)));
          }
        }
        if (!any) break;
        host::md5_update_side_by_side(streams, pieces);
        lock.lock();
        for (std::size_t i = 0; i < round.size(); ++i) {
          if (layer < taken[i].size() && !taken[i][layer].restart) {
            round[i]->spare_.push_back(std::move(taken[i][layer].bytes));
          }
        }
        if (waiting > 0) space.notify_all();
        lock.unlock();
      }
      lock.lock();
      drained.clear();
      for (ChunkDigest* c : round) {
        c->busy_ = false;
        if (c->finishing_ && c->jobs_.empty()) drained.push_back(c);
      }
      if (waiting > 0) space.notify_all();
      // A chunk that is drained and finishing is not dropped before its task wakes from
      // finish(), so notifying it under the lock is safe; its waiter runs on its own executor.
      for (ChunkDigest* c : drained) c->drained_.notify();
    }
  }

  std::size_t with_jobs() const {
    return static_cast<std::size_t>(std::count_if(
        chunks.begin(), chunks.end(), [](ChunkDigest* c) { return !c->jobs_.empty(); }));
  }

  bool round_is_full() const {
    for (ChunkDigest* c : chunks) {
      if (c->jobs_.size() > 1 || (c->finishing_ && !c->jobs_.empty())) return true;
    }
    return with_jobs() == chunks.size();
  }

  std::thread thread_;
};

ChunkDigest::ChunkDigest() : spare_(kBuffers) {
  ChunkHasher& hasher = ChunkHasher::shared();
  std::lock_guard lock(hasher.mu);
  hasher.chunks.push_back(this);
}

ChunkDigest::~ChunkDigest() {
  ChunkHasher& hasher = ChunkHasher::shared();
  std::unique_lock lock(hasher.mu);
  ++hasher.waiting;
  hasher.space.wait(lock, [this] { return !busy_; });
  --hasher.waiting;
  std::erase(hasher.chunks, this);
}

void ChunkDigest::feed(std::uint64_t position, std::string_view piece) {
  ChunkHasher& hasher = ChunkHasher::shared();
  std::unique_lock lock(hasher.mu);
  if (position == 0 && fed_ > 0) {
    jobs_.push_back(Job{.restart = true});
    fed_ = 0;
    in_order_ = true;
  }
  if (position != fed_) {
    in_order_ = false;
    return;
  }
  ++hasher.waiting;
  hasher.space.wait(lock, [this] { return !spare_.empty(); });
  --hasher.waiting;
  std::string buffer = std::move(spare_.back());
  spare_.pop_back();
  buffer.assign(piece);
  jobs_.push_back(Job{.bytes = std::move(buffer)});
  fed_ += piece.size();
  const bool wake = hasher.sleeping;
  lock.unlock();
  if (wake) hasher.work.notify_one();
}

Task<std::optional<std::string>> ChunkDigest::finish(std::uint64_t length) {
  ChunkHasher& hasher = ChunkHasher::shared();
  bool idle;
  {
    std::lock_guard lock(hasher.mu);
    finishing_ = true;
    idle = jobs_.empty() && !busy_;
  }
  if (idle) drained_.notify();
  co_await drained_.wait();
  std::lock_guard lock(hasher.mu);
  if (!in_order_ || fed_ != length) co_return std::nullopt;
  co_return md5_.hex();
}

}  // namespace vantri
