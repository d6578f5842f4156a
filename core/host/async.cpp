#include "core/host/async.h"

#include <asio/async_result.hpp>

namespace vantri {

namespace {

// Suspends the calling coroutine and hands a resume function to `store`, which either keeps it
// for later or calls it at once. Resumption always goes through the coroutine's own executor.
template <class Store>
Task<void> suspend_with(Store store) {
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [store = std::move(store)](auto handler) mutable {
        auto resume = [handler = std::move(handler)]() mutable {
          auto ex = asio::get_associated_executor(handler);
          asio::post(ex, std::move(handler));
        };
        store(std::move(resume));
      },
      asio::use_awaitable);
}

}  // namespace

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  {
    std::lock_guard lk(mu_);
    if (!locked_) {
      locked_ = true;
      co_return Guard(this);
    }
  }
  auto enqueue = [this](std::move_only_function<void()> resume) {
    std::unique_lock lk(mu_);
    if (!locked_) {
      // Released while we were getting ready to wait.
      locked_ = true;
      lk.unlock();
      resume();
      return;
    }
    waiters_.push_back(std::move(resume));
  };
  co_await suspend_with(enqueue);
  // Ownership was handed over by unlock() (or taken above) before we were resumed.
  co_return Guard(this);
}

void AsyncMutex::unlock() {
  std::move_only_function<void()> next;
  {
    std::lock_guard lk(mu_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  next();
}

namespace detail {

Task<void> Notifier::wait() {
  {
    std::lock_guard lk(mu_);
    if (ready_) co_return;
  }
  auto park = [this](std::move_only_function<void()> resume) {
    std::unique_lock lk(mu_);
    if (ready_) {
      lk.unlock();
      resume();
      return;
    }
    waiter_ = std::move(resume);
  };
  co_await suspend_with(park);
}

void Notifier::notify() {
  std::move_only_function<void()> waiter;
  {
    std::lock_guard lk(mu_);
    ready_ = true;
    waiter = std::move(waiter_);
  }
  if (waiter) waiter();
}

}  // namespace detail

void AbortHandle::abort() const {
  if (!control_) return;
  control_->aborted.store(true);
  // The signal belongs to the task's strand; emit it there, and only while the task runs.
  asio::post(control_->strand, [control = control_] {
    if (!control->finished) control->signal.emit(asio::cancellation_type::terminal);
  });
}

}  // namespace vantri
