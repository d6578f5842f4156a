// Coroutine building blocks on the Asio runtime: an asynchronous mutex, a locked value, and
// spawned tasks with an abort handle and a join.
//
// Thread safety: every type here may be used from any runtime thread. A task's cancellation is
// its abort handle: `abort()` marks the task and cancels whatever it is suspended on; the task
// stops at its next suspension point (`co_await`), exactly like dropping a future in an executor
// that polls tasks.
//
//   auto task = spawn(executor, transfer(...));
//   task.abort_handle().abort();            // from any thread
//   JoinResult<Outcome> r = co_await task.join();
//   if (!r && r.error().cancelled) ...
#pragma once

#include <atomic>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

namespace vantri {

template <class T>
using Task = asio::awaitable<T>;

// A FIFO mutex for coroutines: waiters suspend without blocking their thread and are resumed in
// arrival order. A guard may be held across suspension points.
class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }
    void release() {
      if (m_) std::exchange(m_, nullptr)->unlock();
    }

   private:
    AsyncMutex* m_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  Task<Guard> lock();

 private:
  void unlock();

  std::mutex mu_;
  bool locked_ = false;
  std::deque<std::move_only_function<void()>> waiters_;
};

// A value behind its own asynchronous mutex, shared by reference count so that a spawned task
// can keep it alive. `co_await locked.lock()` gives exclusive access until the guard goes.
template <class T>
class Locked {
 public:
  class Access {
   public:
    Access(AsyncMutex::Guard g, T* v) : guard_(std::move(g)), value_(v) {}
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    AsyncMutex::Guard guard_;
    T* value_;
  };

  Locked() : inner_(std::make_shared<Inner>()) {}

  Task<Access> lock() const {
    auto guard = co_await inner_->mutex.lock();
    co_return Access(std::move(guard), &inner_->value);
  }

 private:
  struct Inner {
    AsyncMutex mutex;
    T value{};
  };
  std::shared_ptr<Inner> inner_;
};

// Why a joined task produced no value.
struct JoinError {
  bool cancelled = false;  // stopped through its abort handle
  std::string message;     // description of the failure when it threw instead
};

template <class T>
using JoinResult = std::expected<T, JoinError>;

namespace detail {

// Resumes one waiting coroutine from any thread.
class Notifier {
 public:
  Task<void> wait();
  void notify();

 private:
  std::mutex mu_;
  bool ready_ = false;
  std::move_only_function<void()> waiter_;
};

struct TaskControl {
  explicit TaskControl(asio::any_io_executor ex) : strand(asio::make_strand(ex)) {}
  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal signal;  // touched only on `strand`
  bool finished = false;             // touched only on `strand`
  std::atomic<bool> aborted{false};
};

}  // namespace detail

// Cancels a spawned task; copies share the task. Dropping it does not cancel anything.
class AbortHandle {
 public:
  AbortHandle() = default;
  explicit AbortHandle(std::shared_ptr<detail::TaskControl> c) : control_(std::move(c)) {}
  void abort() const;
  bool is_aborted() const { return control_ && control_->aborted.load(); }

 private:
  std::shared_ptr<detail::TaskControl> control_;
};

template <class T>
class JoinHandle {
 public:
  struct Shared {
    detail::Notifier done;
    std::optional<JoinResult<T>> result;
  };

  JoinHandle(std::shared_ptr<detail::TaskControl> c, std::shared_ptr<Shared> s)
      : control_(std::move(c)), shared_(std::move(s)) {}

  AbortHandle abort_handle() const { return AbortHandle(control_); }

  // Waits for the task to end. Call at most once.
  Task<JoinResult<T>> join() {
    co_await shared_->done.wait();
    co_return std::move(*shared_->result);
  }

 private:
  std::shared_ptr<detail::TaskControl> control_;
  std::shared_ptr<Shared> shared_;
};

// Starts `task` on its own strand of `ex`. The task runs whether or not anyone joins it.
template <class T>
JoinHandle<T> spawn(asio::any_io_executor ex, Task<T> task) {
  auto control = std::make_shared<detail::TaskControl>(ex);
  auto shared = std::make_shared<typename JoinHandle<T>::Shared>();
  asio::co_spawn(control->strand, std::move(task),
                 asio::bind_cancellation_slot(
                     control->signal.slot(), [control, shared](std::exception_ptr error, T value) {
                       control->finished = true;
                       if (!error) {
                         shared->result.emplace(std::move(value));
                       } else {
                         JoinError failure;
                         try {
                           std::rethrow_exception(error);
                         } catch (const std::exception& e) {
                           failure.message = e.what();
                         } catch (...) {
                           failure.message = "unknown failure";
                         }
                         failure.cancelled = control->aborted.load();
                         shared->result.emplace(std::unexpected(std::move(failure)));
                       }
                       shared->done.notify();
                     }));
  return JoinHandle<T>(std::move(control), std::move(shared));
}

}  // namespace vantri
