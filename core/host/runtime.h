// The multi-threaded async runtime every command and transfer runs on: an Asio thread pool that
// runs C++20 coroutines. Network waits never block a pool thread, and blocking file work (walks,
// state reads and saves, metadata queries) goes to the file services' own BlockingPool
// (blocking.h), so a quick command is never stuck behind it.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/thread_pool.hpp>

namespace vantri {

class Runtime {
 public:
  // threads == 0 picks the number of processors (at least 2).
  explicit Runtime(unsigned threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor() { return pool_.get_executor(); }

  // Waits for queued work to finish, then joins the threads.
  void join();
  // Drops queued work and joins the threads; running tasks end with the process.
  void stop();

 private:
  asio::thread_pool pool_;
};

}  // namespace vantri
