// Runs a coroutine to completion on a runtime and returns its value, for tests.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "core/host/async.h"
#include "core/host/runtime.h"

namespace vantri::test {

template <class T>
T run_task(Runtime& runtime, Task<T> task) {
  return asio::co_spawn(runtime.executor(), std::move(task), asio::use_future).get();
}

}  // namespace vantri::test
