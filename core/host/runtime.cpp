/*
 * Sizes the thread pool and shuts it down, at the latest on destruction.
 */
#include "core/host/runtime.h"

#include <algorithm>
#include <thread>

namespace vantri {

namespace {
unsigned pool_size(unsigned requested) {
  if (requested > 0) return requested;
  // hardware_concurrency() may return 0 when the count is unknown; the minimum covers that too.
  return std::max(2u, std::thread::hardware_concurrency());
}
}  // namespace

Runtime::Runtime(unsigned threads) : pool_(pool_size(threads)) {}

Runtime::~Runtime() {
  stop();
}

void Runtime::join() {
  pool_.join();
}

void Runtime::stop() {
  pool_.stop();
  pool_.join();
}

}  // namespace vantri
