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
// chunk's hashing may fall about a MiB behind before the engine waits.
constexpr std::size_t kBuffers = 4;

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

 private:
  ChunkHasher() : thread_([this] { run(); }) { thread_.detach(); }

  void run() {
    std::vector<ChunkDigest*> round;
    std::vector<ChunkDigest::Job> jobs;
    std::vector<host::Md5Stream*> streams;
    std::vector<std::span<const std::byte>> pieces;
    std::vector<ChunkDigest*> drained;
    std::unique_lock lock(mu);
    for (;;) {
      round.clear();
      jobs.clear();
      work.wait(lock, [&] { return with_jobs() > 0; });
      // Chunks hashed together share the cost of a round, so wait a moment for the others'
      // pieces unless one chunk already falls behind or waits to finish.
      const auto deadline = std::chrono::steady_clock::now() + kGathering;
      work.wait_until(lock, deadline, [&] { return round_is_full(); });
      for (ChunkDigest* c : chunks) {
        if (c->jobs_.empty()) continue;
        c->busy_ = true;
        round.push_back(c);
        jobs.push_back(std::move(c->jobs_.front()));
        c->jobs_.pop_front();
      }
      lock.unlock();
      streams.clear();
      pieces.clear();
      for (std::size_t i = 0; i < round.size(); ++i) {
        if (jobs[i].restart) {
          round[i]->md5_.reset();
        } else {
          streams.push_back(&round[i]->md5_);
          pieces.push_back(std::as_bytes(std::span(jobs[i].bytes)));
        }
      }
      host::md5_update_side_by_side(streams, pieces);
      lock.lock();
      drained.clear();
      for (std::size_t i = 0; i < round.size(); ++i) {
        ChunkDigest* c = round[i];
        c->busy_ = false;
        if (!jobs[i].restart) c->spare_.push_back(std::move(jobs[i].bytes));
        if (c->finishing_ && c->jobs_.empty()) drained.push_back(c);
      }
      space.notify_all();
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
  hasher.space.wait(lock, [this] { return !busy_; });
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
  hasher.space.wait(lock, [this] { return !spare_.empty(); });
  std::string buffer = std::move(spare_.back());
  spare_.pop_back();
  buffer.assign(piece);
  jobs_.push_back(Job{.bytes = std::move(buffer)});
  fed_ += piece.size();
  lock.unlock();
  hasher.work.notify_one();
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
