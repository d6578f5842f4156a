// Speed limits for the bulk bodies of transfers: one limit for what comes in (downloads) and one
// for what goes out (uploads), each shared by every running transfer of that direction at once,
// whichever client carries it. A transfer takes part through a SpeedShare: its share of the limit
// is the limit divided by the running transfers of its direction, so it changes as transfers start
// and end, and a new limit reaches running transfers at their next refill without restarting them.
//
// Thread safety: the limits and the count of running transfers are atomics, so set_speed_limit may
// be called from any thread; one SpeedShare belongs to the thread that drives its transfer.
//
//   http::set_speed_limit(http::Direction::receive, 20 * 1024 * 1024);
//   SpeedShare share(http::Direction::receive);   // counted while it lives
//   share.refill(now);
//   if (share.may_go()) { ...take n bytes...; share.spend(n); }
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace vantri::http {

enum class Direction { receive, send };

// Bytes per second for every metered transfer of the direction together; 0 means none.
void set_speed_limit(Direction direction, std::uint64_t bytes_per_second);
std::uint64_t speed_limit(Direction direction);

class SpeedShare {
 public:
  using Clock = std::chrono::steady_clock;

  SpeedShare(Direction direction, Clock::time_point now);
  ~SpeedShare();
  SpeedShare(const SpeedShare&) = delete;
  SpeedShare& operator=(const SpeedShare&) = delete;

  // Adds this transfer's share of the limit for the time since the last refill. Bytes taken
  // beyond the allowance are owed and paid back first, so the average holds however large the
  // pieces are; an allowance left unused is kept only for a short while.
  void refill(Clock::time_point now);
  // Whether the transfer may take more bytes now: no limit, or an allowance left.
  bool may_go() const;
  void spend(std::size_t bytes);
  // How long until may_go() turns true at the present share; zero when it is true already.
  std::chrono::milliseconds wait() const;

 private:
  double rate() const;  // this transfer's bytes per second now; 0 when unlimited

  Direction direction_;
  Clock::time_point refilled_;
  double allowance_ = 0;
};

}  // namespace vantri::http
