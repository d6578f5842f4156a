// Fault injection: rules that make the next requests of a route fail, answer with a staged
// body, stall, slow down, lose their connection (before or after the route did its work) or
// have one byte of a storage body changed, so that tests can drive the application's retry,
// resume and integrity paths. Each rule is counted down by
// the requests it hits and disappears at zero; all can be cleared. FaultRegistry is thread-safe
// (one internal mutex).
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_common.h"

namespace vantri::sandbox {

enum class FaultKind { Status, Respond, Drop, Delay, Throttle, Corrupt };

struct FaultRule {
  std::string id;
  std::string method;  // "*" matches every method
  std::string path;    // '*' matches any run of characters, '/' included
  FaultKind kind = FaultKind::Status;
  int status = 503;
  std::string message;  // error text of a Status fault; a default per status when empty
  Json body;            // Respond: a JSON value is sent as JSON, a string as it is
  std::string content_type;
  std::uint64_t after_bytes = 0;
  bool after_handler = false;  // Drop: the route runs, then its answer is lost
  std::int64_t delay_ms = 0;
  std::uint64_t bytes_per_second = 0;
  // Corrupt: the byte changed, counted from the start of the object (a download, "GET") or of
  // the part (an upload as stored, "PUT").
  std::uint64_t corrupt_offset = 0;
  int remaining = 1;  // -1: until cleared
  int hits = 0;
};

// A staged answer: status, body and its content type, sent instead of the route's own.
struct StagedAnswer {
  int status = 200;
  std::string body;
  std::string content_type;
};

// What the matching rules ask of one request.
struct RequestFaults {
  std::optional<int> status;
  std::string message;
  std::optional<StagedAnswer> answer;
  std::optional<std::uint64_t> drop_after_bytes;
  bool drop_after_handler = false;
  std::int64_t delay_ms = 0;
  std::uint64_t bytes_per_second = 0;
  std::optional<std::uint64_t> corrupt_offset;
  bool any() const {
    return status || answer || drop_after_bytes || drop_after_handler || delay_ms > 0 ||
           bytes_per_second > 0 || corrupt_offset;
  }
};

// The faults of the request that the calling handler thread is serving.
RequestFaults& current_faults();

bool glob_match(std::string_view pattern, std::string_view text);

class FaultRegistry {
 public:
  // Adds a rule from its JSON form (see sandbox/README.md); answers the rule as stored.
  Result<Json> add(const Json& rule_json);
  void clear();
  Json list() const;
  // Counts down every rule that matches and answers what they ask of this request.
  RequestFaults take(std::string_view method, std::string_view path);

 private:
  static Json to_json(const FaultRule& rule);
  mutable std::mutex mu_;
  std::vector<FaultRule> rules_;
  std::uint64_t next_id_ = 1;
};

// Paces a transfer to a byte rate: call after each piece with the bytes moved so far.
class Throttle {
 public:
  explicit Throttle(std::uint64_t bytes_per_second);
  bool active() const { return rate_ > 0; }
  // Sleeps until `total_bytes` are due; answers false when the server is stopping.
  bool pace(std::uint64_t total_bytes);

 private:
  std::uint64_t rate_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace vantri::sandbox
