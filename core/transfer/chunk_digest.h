// The MD5 of a chunk as its bytes are read for sending. The HTTP engine's thread, which every
// chunk in flight shares, only copies each piece it reads into one of a few buffers; a thread of
// the chunk's own hashes them, so the chunks of an upload are hashed side by side and the engine
// goes on sending meanwhile. When the hashing falls behind by all its buffers, the engine waits
// for one: memory stays bounded.
//
// Thread safety: feed() is called from the engine's thread, finish() from the command's task;
// the object may be dropped on either.
//
//   auto digest = std::make_shared<ChunkDigest>();
//   body.tap = [digest](std::uint64_t at, std::string_view piece) { digest->feed(at, piece); };
//   ... send ...
//   std::optional<std::string> md5 = co_await digest->finish(length);
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/host/async.h"
#include "core/host/digest.h"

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
  struct Job {
    bool restart = false;
    std::string bytes;
  };
  void run();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;            // guarded by mu_
  std::vector<std::string> spare_;  // free buffers, guarded by mu_
  std::uint64_t fed_ = 0;           // bytes fed in order since the last start, guarded by mu_
  bool in_order_ = true;            // guarded by mu_
  bool busy_ = false;               // the worker hashes a job outside the lock, guarded by mu_
  bool finishing_ = false;          // guarded by mu_
  bool quit_ = false;               // guarded by mu_
  host::Md5 md5_;                   // the worker's; read by finish() once it is idle
  detail::Notifier drained_;
  std::thread worker_;
};

}  // namespace vantri
