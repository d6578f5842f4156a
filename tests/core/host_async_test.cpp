// The runtime's building blocks: FIFO async mutex, spawned tasks with abort handles and joins.
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <asio/steady_timer.hpp>

#include "core/host/async.h"
#include "core/host/runtime.h"
#include "tests/core/support/run_task.h"

namespace vantri {
namespace {

using namespace std::chrono_literals;

// The timer lives in the coroutine frame, so it stays alive across the suspension. The wait
// suspends only this task and frees its runtime thread, and with `use_awaitable` a cancelled wait
// surfaces as an exception that unwinds the awaiting tasks.
Task<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

TEST(AsyncMutex, GrantsInArrivalOrderAndHoldsAcrossSuspensions) {
  Runtime runtime(4);
  Locked<std::vector<int>> log;
  auto holder = [](Locked<std::vector<int>> l) -> Task<int> {
    auto access = co_await l.lock();
    access->push_back(-1);
    co_await sleep_for(100ms);  // others queue meanwhile
    access->push_back(-2);
    co_return 0;
  };
  auto first = spawn(runtime.executor(), holder(log));
  // Gives the holder time to take the lock. The waiters then start at roughly 30 to 50 ms, inside
  // its 100 ms hold.
  std::this_thread::sleep_for(30ms);
  std::vector<JoinHandle<int>> waiters;
  for (int i = 0; i < 5; ++i) {
    // The state goes in as parameters, which are copied into the coroutine frame. Captures would
    // sit in the temporary lambda, which is gone before the task finishes.
    waiters.push_back(spawn(runtime.executor(), [](Locked<std::vector<int>> l, int n) -> Task<int> {
      auto access = co_await l.lock();
      access->push_back(n);
      co_return n;
    }(log, i)));
    // With four threads, tasks spawned back to back could reach `lock()` in any order. The gap
    // makes the arrival order follow `i`.
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(test::run_task(runtime, first.join()).has_value());
  for (auto& w : waiters) EXPECT_TRUE(test::run_task(runtime, w.join()).has_value());
  auto result = test::run_task(runtime, [](Locked<std::vector<int>> l) -> Task<std::vector<int>> {
    auto access = co_await l.lock();
    co_return *access;
  }(log));
  // -1 next to -2 shows nobody got in while the holder slept, and 0 to 4 shows the queue is served
  // in order.
  EXPECT_EQ(result, (std::vector<int>{-1, -2, 0, 1, 2, 3, 4}));
}

TEST(Spawn, JoinGivesTheValueOrTheFailure) {
  Runtime runtime(2);
  auto ok = spawn(runtime.executor(), []() -> Task<int> { co_return 42; }());
  auto r = test::run_task(runtime, ok.join());
  EXPECT_EQ(r.value(), 42);

  // The unreachable `co_return` makes this lambda a coroutine. Without it the throw would happen
  // in the test's own call, before `spawn` got a task.
  auto thrower = spawn(runtime.executor(), []() -> Task<int> {
    throw std::runtime_error("boom");
    co_return 0;
  }());
  auto f = test::run_task(runtime, thrower.join());
  ASSERT_FALSE(f.has_value());
  EXPECT_FALSE(f.error().cancelled);
  EXPECT_EQ(f.error().message, "boom");
}

TEST(Spawn, AbortStopsATaskAtItsNextSuspensionPoint) {
  Runtime runtime(2);
  auto steps = std::make_shared<std::atomic<int>>(0);
  auto task = spawn(runtime.executor(), [](std::shared_ptr<std::atomic<int>> n) -> Task<int> {
    for (;;) {
      ++*n;
      co_await sleep_for(20ms);
    }
  }(steps));
  while (*steps < 2) std::this_thread::sleep_for(5ms);
  task.abort_handle().abort();
  auto r = test::run_task(runtime, task.join());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().cancelled);
  // Read after the join, so the count should be final. A loop still running would add about five
  // steps in the next 100 ms.
  int seen = *steps;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(*steps, seen);
}

TEST(Spawn, AbortAfterTheEndChangesNothingAndDroppingTheHandleDoesNotCancel) {
  Runtime runtime(2);
  auto done = spawn(runtime.executor(), []() -> Task<int> { co_return 7; }());
  auto r = test::run_task(runtime, done.join());
  done.abort_handle().abort();
  EXPECT_EQ(r.value(), 7);

  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    // The handle is destroyed at the end of this block, while the task is still in its 50 ms
    // sleep. The flag turns true only if the task outlives its handle.
    auto detached =
        spawn(runtime.executor(), [](std::shared_ptr<std::atomic<bool>> f) -> Task<int> {
          co_await sleep_for(50ms);
          *f = true;
          co_return 0;
        }(flag));
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(*flag);
}

}  // namespace
}  // namespace vantri
