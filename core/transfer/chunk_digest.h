// The MD5 of a chunk as its bytes are read for sending. The HTTP engine's thread, which every
// chunk in flight shares, only copies each piece it reads into one of a few buffers of the
// chunk's; one hashing thread, shared by every chunk, hashes the chunks' pieces side by side (up
// to eight at once in the lanes of a vector register, md5_lanes.h), and the engine goes on
// sending meanwhile. When a chunk's hashing falls behind by all its buffers, the engine waits for
// one: memory stays bounded.
//
// Thread safety: feed() is called from the engine's thread, finish() from the command's task;
// the object may be dropped on either.
//
//   auto digest = std::make_shared<ChunkDigest>();
//   body.tap = [digest](std::uint64_t at, std::string_view piece) { digest->feed(at, piece); };
//   ... send ...
//   std::optional<std::string> md5 = co_await digest->finish(length);
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/host/async.h"
#include "core/host/md5_lanes.h"

namespace vantri {

class ChunkDigest {
 public:
  ChunkDigest();
  ~ChunkDigest();
  ChunkDigest(const ChunkDigest&) = delete;
  ChunkDigest& operator=(const ChunkDigest&) = delete;

  // A piece read for sending, at `position` within the chunk. Position 0 after earlier pieces is
  // the body sent again from its start (a redirect): only the last sending counts.
  void feed(std::uint64_t position, std::string_view piece);

  // Waits, suspended, until every piece fed is hashed, and answers the hex digest when exactly
  // `length` bytes went out in order; nothing otherwise.
  Task<std::optional<std::string>> finish(std::uint64_t length);

 private:
  friend class ChunkHasher;
  struct Job {
    bool restart = false;
    std::string bytes;
  };

  // Guarded by the hashing thread's lock.
  std::deque<Job> jobs_;
  std::vector<std::string> spare_;  // free buffers
  std::uint64_t fed_ = 0;           // bytes fed in order since the last start
  bool in_order_ = true;
  bool busy_ = false;  // the hashing thread works on a job of this chunk outside the lock
  bool finishing_ = false;

  host::Md5Stream md5_;  // the hashing thread's; read by finish() once the chunk is idle
  detail::Notifier drained_;
};

}  // namespace vantri
