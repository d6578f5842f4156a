// Threads for blocking file-system work, apart from the runtime's: a walk of a large tree, a
// read or save of the state file, a metadata query on a slow disk. A command hands such work to
// a BlockingPool and suspends; the runtime threads stay free for every other command.
//
// Thread safety: run_blocking may be called from any task. The pool joins its threads when it
// goes, after the work queued on it has run.
//
// Lifetime: a finished piece of work hands its result back to the caller's executor, and the
// pool's thread lets go of that executor only after the hand-over. The pool's threads must
// therefore be joined before the runtime the callers run on is destroyed: an owner that destroys
// the runtime first stops it, then calls join().
//
//   auto info = co_await run_blocking(pool, [&] { return env.stat(path, true); });
#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include "core/host/async.h"

namespace vantri {

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t threads) : pool_(threads) {}
  ~BlockingPool() { pool_.join(); }
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  asio::any_io_executor executor() { return pool_.get_executor(); }

  // Waits for the work queued on the pool, then joins its threads. Calling it again does nothing.
  void join() { pool_.join(); }

 private:
  asio::thread_pool pool_;
};

// Runs `work` on a thread of `pool` and resumes the caller on its own executor with the result.
// An exception thrown by `work` comes out of the co_await. The caller's frame stays alive until
// then, so `work` may refer to its locals.
template <class F>
Task<std::invoke_result_t<F&>> run_blocking(BlockingPool& pool, F work) {
  using R = std::invoke_result_t<F&>;
  std::optional<R> result;
  std::exception_ptr error;
  auto run = [&] {
    try {
      result.emplace(work());
    } catch (...) {
      error = std::current_exception();
    }
  };
  // Named, not a temporary inside co_await (see the note in http.h).
  auto initiate = [&run, ex = pool.executor()](auto handler) {
    asio::post(ex, [&run, handler = std::move(handler)]() mutable {
      run();
      auto back = asio::get_associated_executor(handler);
      asio::post(back, std::move(handler));
    });
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(initiate,
                                                                       asio::use_awaitable);
  if (error) std::rethrow_exception(error);
  co_return std::move(*result);
}

}  // namespace vantri
