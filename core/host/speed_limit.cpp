// The shared limits and each transfer's share of them.
#include "core/host/speed_limit.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace vantri::http {

namespace {

// An allowance is never kept for longer than this: a transfer that waited on its disk or its peer
// does not burst past the limit afterwards.
constexpr double kLongestSaving = 0.05;  // seconds
// The smallest allowance a transfer may gather, so that a very low limit still lets a piece
// through now and then instead of waking for a few bytes.
constexpr double kSmallestSaving = 16 * 1024;

struct DirectionState {
  std::atomic<std::uint64_t> limit{0};
  std::atomic<std::uint32_t> running{0};
};

DirectionState& state(Direction direction) {
  static DirectionState receive;
  static DirectionState send;
  return direction == Direction::receive ? receive : send;
}

}  // namespace

void set_speed_limit(Direction direction, std::uint64_t bytes_per_second) {
  state(direction).limit.store(bytes_per_second, std::memory_order_relaxed);
}

std::uint64_t speed_limit(Direction direction) {
  return state(direction).limit.load(std::memory_order_relaxed);
}

SpeedShare::SpeedShare(Direction direction, Clock::time_point now)
    : direction_(direction), refilled_(now) {
  state(direction_).running.fetch_add(1, std::memory_order_relaxed);
}

SpeedShare::~SpeedShare() {
  state(direction_).running.fetch_sub(1, std::memory_order_relaxed);
}

double SpeedShare::rate() const {
  const auto& s = state(direction_);
  auto limit = s.limit.load(std::memory_order_relaxed);
  if (limit == 0) return 0;
  auto running = std::max<std::uint32_t>(1, s.running.load(std::memory_order_relaxed));
  return static_cast<double>(limit) / running;
}

void SpeedShare::refill(Clock::time_point now) {
  double seconds = std::chrono::duration<double>(now - refilled_).count();
  refilled_ = now;
  double r = rate();
  if (r == 0) {
    allowance_ = 0;  // unlimited: nothing owed, nothing saved for when a limit comes
    return;
  }
  double most = std::max(r * kLongestSaving, kSmallestSaving);
  allowance_ = std::min(allowance_ + r * std::max(seconds, 0.0), most);
}

bool SpeedShare::may_go() const {
  return allowance_ > 0 || rate() == 0;
}

void SpeedShare::spend(std::size_t bytes) {
  if (rate() > 0) allowance_ -= static_cast<double>(bytes);
}

std::chrono::milliseconds SpeedShare::wait() const {
  double r = rate();
  if (r == 0 || allowance_ > 0) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(static_cast<long>(std::ceil((-allowance_ + 1) / r * 1000)));
}

}  // namespace vantri::http
