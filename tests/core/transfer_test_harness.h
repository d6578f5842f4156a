// What the transfer engine's tests share: one TransferState and runtime per test, an application
// handle that records the events it is given, and helpers that run a command to its end or start it
// and hand back its future.
#pragma once

#include <random>
#include <string>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "core/host/runtime.h"
#include "core/transfer/transfer_state.h"
#include "tests/core/support/fake_app.h"
#include "tests/core/support/test_server.h"

namespace vantri::test {

// One runtime for the whole test process, as in the application, where it outlives the engine
// threads of the shared HTTP clients (those are never torn down, and may still be letting go of
// a task's executor just after they resumed it).
// Reproducible pseudo-random content for transfer fixtures.
inline std::string random_bytes(std::size_t n, unsigned seed = 7) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

inline Runtime& test_runtime() {
  static Runtime* runtime = new Runtime(4);
  return *runtime;
}

// A fresh TransferState and event recorder per test. The harness waits for every task it started
// before its state goes, so that even a test that stops early leaves nothing running against it.
class EngineHarness {
 public:
  TransferState state;
  FakeApp app;

  EngineHarness() = default;
  EngineHarness(const EngineHarness&) = delete;
  EngineHarness& operator=(const EngineHarness&) = delete;
  ~EngineHarness() {
    std::unique_lock lock(running_->mu);
    running_->idle.wait_for(lock, std::chrono::seconds(60), [&] { return running_->count == 0; });
  }

  TransferContext ctx() { return CommandContext{state, app, test_runtime().executor()}; }

  template <class T>
  std::future<T> start(Task<T> task) {
    {
      std::lock_guard lock(running_->mu);
      ++running_->count;
    }
    return asio::co_spawn(test_runtime().executor(), counted(std::move(task), running_),
                          asio::use_future);
  }
  template <class T>
  T run(Task<T> task) {
    return start(std::move(task)).get();
  }

  // Holds the lock of one TransferState member until release() (or the holder goes), from a task of
  // its own, to stop a command at exactly that step.
  template <class T>
  class Hold {
   public:
    Hold(EngineHarness& h, const Locked<T>& member) {
      std::promise<void> taken;
      auto ready = taken.get_future();
      done_ = h.start(hold(member, std::move(taken), release_.get_future().share()));
      ready.get();
    }
    ~Hold() { release(); }
    void release() {
      if (released_) return;
      released_ = true;
      release_.set_value();
      done_.get();
    }

   private:
    static Task<int> hold(Locked<T> member, std::promise<void> taken,
                          std::shared_future<void> until) {
      auto access = co_await member.lock();
      taken.set_value();
      // The runtime has threads to spare; blocking one here is the simplest faithful hold.
      until.wait();
      co_return 0;
    }
    std::promise<void> release_;
    std::future<int> done_;
    bool released_ = false;
  };

 private:
  struct Running {
    std::mutex mu;
    std::condition_variable idle;
    int count = 0;
  };
  struct Finished {
    std::shared_ptr<Running> running;
    ~Finished() {
      std::lock_guard lock(running->mu);
      if (--running->count == 0) running->idle.notify_all();
    }
  };
  template <class T>
  static Task<T> counted(Task<T> task, std::shared_ptr<Running> running) {
    Finished finished{std::move(running)};
    co_return co_await std::move(task);
  }

  std::shared_ptr<Running> running_ = std::make_shared<Running>();
};

// The start of a "bytes=N-" request header.
inline std::optional<std::uint64_t> range_start(const RecordedRequest& r) {
  auto range = r.header("range");
  if (!range || !range->starts_with("bytes=") || !range->ends_with("-")) return std::nullopt;
  return std::stoull(range->substr(6, range->size() - 7));
}

// Answers like a well-behaved file server: 200 for the whole file, 206 from the requested byte,
// 416 with the size when the range starts at or past the end.
inline Reply serve_file(const RecordedRequest& r, const std::string& content) {
  auto start = range_start(r);
  if (!start) return Reply::with(200, content);
  if (*start >= content.size()) {
    return Reply::with(416, {}, {{"Content-Range", fmt::format("bytes */{}", content.size())}});
  }
  return Reply::with(206, content.substr(*start),
                     {{"Content-Range",
                       fmt::format("bytes {}-{}/{}", *start, content.size() - 1, content.size())}});
}

// Polls `condition` every few milliseconds for up to `limit`; true as soon as it holds.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

}  // namespace vantri::test
