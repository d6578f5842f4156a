// Fault rules, their matching and count-down, and the pacing of throttled transfers.
#include "faults.h"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "http_server.h"

namespace vantri::sandbox {

// Validates JSON fault rules, keeps them in a list and merges those that match a request into a
// single RequestFaults. add checks a rule completely before taking the registry's mutex, and take
// walks the rules in the order they were added, under that same mutex, so concurrent requests
// cannot use up the same count twice. Glob matching on the path decides which rules apply. The
// slot returned here is separate for each thread and keeps its value until something overwrites
// it, which matters on a thread that serves several requests in turn. Throttle stands apart from
// the registry and only needs a rate.
RequestFaults& current_faults() {
  thread_local RequestFaults faults;
  return faults;
}

// The whole text must match, not just a prefix. With "/a*c" and "/abcbc", the star first takes "b"
// and "c" matches at index 3, but text is left over, so the star is widened until the last "c"
// matches at index 5. Only the latest star is ever retried, which is enough because an earlier one
// gains nothing by taking more.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative wildcard match with back-tracking to the last '*'.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // The star swallows one more character and the pattern resumes just behind it; mark only
      // moves forward, so the loop ends.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Result<Json> FaultRegistry::add(const Json& rule_json) {
  FaultRule rule;
  auto path = json_string(rule_json, "path");
  if (!path || path->empty() || (*path)[0] != '/') {
    return std::unexpected("path is required and must start with '/'");
  }
  rule.path = *path;
  rule.method = json_string(rule_json, "method").value_or("*");
  // take compares methods exactly, so a rule given as "get" must be stored as "GET" to match.
  std::transform(rule.method.begin(), rule.method.end(), rule.method.begin(), ::toupper);
  auto kind = json_string(rule_json, "kind").value_or("status");
  if (kind == "status") {
    rule.kind = FaultKind::Status;
    auto status = json_u64(rule_json, "status");
    if (!status || *status < 100 || *status > 599) {
      return std::unexpected("status fault needs an HTTP status between 100 and 599");
    }
    rule.status = static_cast<int>(*status);
    rule.message = json_string(rule_json, "message").value_or("");
  } else if (kind == "respond") {
    rule.kind = FaultKind::Respond;
    // 200 stands in only when the key is absent. A status that is present but yields no number
    // leaves this empty and is refused below, rather than quietly becoming 200.
    std::optional<std::uint64_t> status = 200;
    if (rule_json.contains("status")) status = json_u64(rule_json, "status");
    if (!status || *status < 200 || *status > 599) {
      return std::unexpected("respond needs an HTTP status between 200 and 599");
    }
    rule.status = static_cast<int>(*status);
    if (!rule_json.contains("body")) return std::unexpected("respond needs a body");
    rule.body = rule_json["body"];
    rule.content_type = json_string(rule_json, "contentType").value_or("");
  } else if (kind == "drop") {
    rule.kind = FaultKind::Drop;
    rule.after_bytes = json_u64(rule_json, "afterBytes").value_or(0);
    if (auto a = rule_json.find("afterHandler"); a != rule_json.end()) {
      if (!a->is_boolean()) return std::unexpected("afterHandler must be true or false");
      rule.after_handler = a->get<bool>();
      // take can fill only one of the two drop forms from a rule, so a rule naming both is refused
      // instead of losing one.
      if (rule.after_handler && rule_json.contains("afterBytes")) {
        return std::unexpected("a drop is either afterBytes or afterHandler");
      }
    }
  } else if (kind == "delay") {
    rule.kind = FaultKind::Delay;
    auto ms = json_u64(rule_json, "delayMs");
    if (!ms) return std::unexpected("delay fault needs delayMs");
    rule.delay_ms = static_cast<std::int64_t>(*ms);
  } else if (kind == "throttle") {
    rule.kind = FaultKind::Throttle;
    auto rate = json_u64(rule_json, "bytesPerSecond");
    if (!rate || *rate == 0) return std::unexpected("throttle fault needs bytesPerSecond > 0");
    rule.bytes_per_second = *rate;
  } else if (kind == "corrupt") {
    rule.kind = FaultKind::Corrupt;
    auto offset = json_u64(rule_json, "offset");
    if (!offset) return std::unexpected("corrupt fault needs offset (a byte position)");
    rule.corrupt_offset = *offset;
    // The direction names the body: an object served (GET) or a part as stored (PUT).
    auto direction = json_string(rule_json, "direction");
    if (!direction || (*direction != "download" && *direction != "upload")) {
      return std::unexpected("corrupt fault needs direction \"download\" or \"upload\"");
    }
    const std::string method = *direction == "download" ? "GET" : "PUT";
    if (rule.method != "*" && rule.method != method) {
      return std::unexpected(
          fmt::format("a corrupt {} rule applies to {} requests", *direction, method));
    }
    // Narrowing "*" to the one method is what lets to_json recover the direction later, since the
    // rule stores no direction of its own.
    rule.method = method;
  } else {
    return std::unexpected("kind must be one of status, respond, drop, delay, throttle, corrupt");
  }
  if (rule_json.contains("count")) {
    auto count = rule_json["count"];
    // -1 is handled first because the unsigned read below cannot express it; other counts must lie
    // between 1 and 999,999.
    if (count.is_number_integer() && count.get<int>() == -1) {
      rule.remaining = -1;
    } else if (auto n = json_u64(rule_json, "count"); n && *n > 0 && *n < 1'000'000) {
      rule.remaining = static_cast<int>(*n);
    } else {
      return std::unexpected("count must be a positive integer, or -1 for until cleared");
    }
  }
  // Locked only now, so a refused rule uses up no id and never holds up requests in take.
  std::lock_guard lock(mu_);
  rule.id = "fault-" + std::to_string(next_id_++);
  rules_.push_back(rule);
  return to_json(rule);
}

void FaultRegistry::clear() {
  std::lock_guard lock(mu_);
  // next_id_ is left alone, so ids handed out before a clear are not given to later rules.
  rules_.clear();
}

Json FaultRegistry::to_json(const FaultRule& rule) {
  // Indexed by the enum's value: the names must stay in the order of FaultKind.
  static constexpr const char* kNames[] = {"status", "respond",  "drop",
                                           "delay",  "throttle", "corrupt"};
  Json j = {{"id", rule.id},           {"method", rule.method},
            {"path", rule.path},       {"kind", kNames[static_cast<int>(rule.kind)]},
            {"count", rule.remaining}, {"hits", rule.hits}};
  switch (rule.kind) {
    case FaultKind::Status:
      j["status"] = rule.status;
      if (!rule.message.empty()) j["message"] = rule.message;
      break;
    case FaultKind::Respond:
      j["status"] = rule.status;
      j["body"] = rule.body;
      if (!rule.content_type.empty()) j["contentType"] = rule.content_type;
      break;
    case FaultKind::Drop:
      if (rule.after_handler) {
        j["afterHandler"] = true;
      } else {
        j["afterBytes"] = rule.after_bytes;
      }
      break;
    case FaultKind::Delay:
      j["delayMs"] = rule.delay_ms;
      break;
    case FaultKind::Throttle:
      j["bytesPerSecond"] = rule.bytes_per_second;
      break;
    case FaultKind::Corrupt:
      j["offset"] = rule.corrupt_offset;
      j["direction"] = rule.method == "GET" ? "download" : "upload";
      break;
  }
  return j;
}

Json FaultRegistry::list() const {
  std::lock_guard lock(mu_);
  Json out = Json::array();
  for (const auto& r : rules_) out.push_back(to_json(r));
  return out;
}

// Each kind has its own way of combining: the first matching status or respond rule supplies the
// answer, the first drop, throttle and corrupt rules win, and delays add up. Different kinds can
// therefore act on one request together, for example a delay followed by a staged status.
RequestFaults FaultRegistry::take(std::string_view method, std::string_view path) {
  RequestFaults out;
  std::lock_guard lock(mu_);
  for (auto& r : rules_) {
    if (r.remaining == 0) continue;
    if (r.method != "*" && r.method != method) continue;
    if (!glob_match(r.path, path)) continue;
    // A continue inside this switch moves on to the next rule and skips the counting below, so a
    // rule that lost to an earlier one keeps its count for a later request. A break means the rule
    // was used.
    switch (r.kind) {
      case FaultKind::Status:
        // One answer per request; later rules keep their count.
        if (out.status || out.answer) continue;
        out.status = r.status;
        out.message = r.message;
        break;
      case FaultKind::Respond:
        if (out.status || out.answer) continue;
        out.answer =
            StagedAnswer{r.status, r.body.is_string() ? r.body.get<std::string>() : r.body.dump(),
                         !r.content_type.empty() ? r.content_type
                         : r.body.is_string()    ? "text/plain; charset=utf-8"
                                                 : "application/json; charset=utf-8"};
        break;
      case FaultKind::Drop:
        if (out.drop_after_bytes || out.drop_after_handler) continue;
        if (r.after_handler) {
          out.drop_after_handler = true;
        } else {
          out.drop_after_bytes = r.after_bytes;
        }
        break;
      case FaultKind::Delay:
        // Two matching rules of 100 and 250 ms give a delay of 350 ms, and both are counted down.
        out.delay_ms += r.delay_ms;
        break;
      case FaultKind::Throttle:
        if (out.bytes_per_second) continue;
        out.bytes_per_second = r.bytes_per_second;
        break;
      case FaultKind::Corrupt:
        if (out.corrupt_offset) continue;
        out.corrupt_offset = r.corrupt_offset;
        break;
    }
    ++r.hits;
    // A negative count is never lowered, so such a rule stays until clear.
    if (r.remaining > 0) --r.remaining;
  }
  // Removed after the loop, because erasing inside it would invalidate the iteration.
  std::erase_if(rules_, [](const FaultRule& r) { return r.remaining == 0; });
  return out;
}

Throttle::Throttle(std::uint64_t bytes_per_second)
    : rate_(bytes_per_second), start_(std::chrono::steady_clock::now()) {}

// The due time is worked out from the start and the running total, not from the last piece, so
// late wake-ups do not add up. At 1,000 bytes per second, a total of 500 is due 500 ms after
// construction.
bool Throttle::pace(std::uint64_t total_bytes) {
  if (rate_ == 0) return true;
  auto due = start_ + std::chrono::microseconds(total_bytes * 1'000'000 / rate_);
  // Rounded up, so that the wait does not end before the bytes are due.
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
  if (wait.count() <= 0) return true;
  // On a connection's thread the sleep can be cut short by a stopping server; elsewhere the full
  // wait is slept and the answer is true.
  if (auto* conn = current_connection()) return conn->sleep_ms(wait.count());
  std::this_thread::sleep_for(wait);
  return true;
}

}  // namespace vantri::sandbox
