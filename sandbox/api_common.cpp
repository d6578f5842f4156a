// Answer envelopes, CORS matching and small helpers shared by the sandbox routes.
#include "api_common.h"

#include <openssl/rand.h>

#include <fmt/format.h>
#include <cctype>
#include <charconv>
#include <ctime>
#include <stdexcept>

namespace vantri::sandbox {

// dump() with its default settings throws on a string that is not valid UTF-8, so text from
// outside must be valid before it goes into `body`.
void send_json(httplib::Response& res, const Json& body, int status) {
  res.status = status;
  res.set_content(body.dump(), "application/json; charset=utf-8");
}

// `data_text` is pasted in without parsing, so it must already be one complete JSON value. The
// envelope adds 24 bytes, which the 32 reserved cover without a second allocation.
void send_data_text(httplib::Response& res, std::string_view data_text, int status) {
  std::string body;
  body.reserve(data_text.size() + 32);
  body += R"({"success":true,"data":)";
  body += data_text;
  body += '}';
  res.status = status;
  res.set_content(std::move(body), "application/json; charset=utf-8");
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    // Where char is signed, a UTF-8 byte from 0x80 up would be negative, pass the
    // control-character test and index kHex out of range. The unsigned copy keeps such bytes on
    // the pass-through branch.
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  out += '"';
}

void send_data(httplib::Response& res, const Json& data, int status, const Json& extra) {
  Json body = Json::object();
  body["success"] = true;
  body["data"] = data;
  // Runs last, so a key in `extra` named "data" or "success" replaces the one set above.
  for (const auto& [key, value] : extra.items()) body[key] = value;
  send_json(res, body, status);
}

void send_error(httplib::Response& res, int status, std::string_view error,
                std::string_view message) {
  Json body = {{"success", false}, {"error", error}};
  body["message"] = message.empty() ? error : message;
  // An id already present on this thread is kept, so the answer carries the same id as anything
  // else that used it; otherwise 8 random bytes give the 16 digits.
  if (current_request_id().empty()) current_request_id() = random_hex(8);
  body["requestId"] = current_request_id();
  send_json(res, body, status);
}

std::string& current_request_id() {
  // One string per thread, so concurrent handlers need no lock. It outlives a single request and
  // keeps its value until someone assigns through the returned reference.
  thread_local std::string id;
  return id;
}

Result<Json> parse_json_object(const httplib::Request& req) {
  // An empty body counts as an object without keys, so routes whose fields are all optional need
  // no special case.
  if (req.body.empty()) return Json::object();
  // The `false` turns parse exceptions off; bad input comes back as a discarded value instead.
  Json parsed = Json::parse(req.body, nullptr, false);
  if (parsed.is_discarded()) return std::unexpected("Request body is not valid JSON");
  if (!parsed.is_object()) return std::unexpected("Request body must be a JSON object");
  return parsed;
}

std::optional<std::uint64_t> json_u64(const Json& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  // Must come before the integer test, which is also true for unsigned values: 2^63 and above
  // would not fit the int64 read there.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) {
    auto v = it->get<std::int64_t>();
    if (v < 0) return std::nullopt;
    return static_cast<std::uint64_t>(v);
  }
  if (it->is_number_float()) {
    double v = it->get<double>();
    // The range is checked before the cast, because converting an out-of-range double is
    // undefined; NaN fails here as well. The bound lies just under 2^64. Casting back then rejects
    // fractions: 3.0 gives 3, while 3.5 becomes 3 and no longer matches.
    if (!(v >= 0 && v < 1.8e19) || v != static_cast<double>(static_cast<std::uint64_t>(v))) {
      return std::nullopt;
    }
    return static_cast<std::uint64_t>(v);
  }
  if (it->is_string()) {
    const auto& s = it->get_ref<const std::string&>();
    std::uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole string must be digits that fit: "12" gives 12, while "12x", "-1", " 12", an empty
    // string and an overflowing number give nothing.
    if (ec != std::errc() || ptr != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
  }
  return std::nullopt;
}

std::optional<std::string> json_string(const Json& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> number_sent_as_text(const Json& obj,
                                               std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    auto it = obj.find(key);
    if (it == obj.end()) continue;
    bool text = it->is_string();
    if (it->is_array()) {
      // One text element is enough to refuse the array; an empty array passes. Missing keys were
      // skipped above, so whether a key is required is for the caller to check.
      for (const auto& item : *it) text = text || item.is_string();
    }
    if (text) {
      return fmt::format("Invalid input: {} must be a number, not text ({})", key, it->dump());
    }
  }
  return std::nullopt;
}

std::string iso_time(Clock::time_point t) {
  // The count is split into whole seconds for the calendar and a remainder for the fraction: 1500
  // ms gives 1 s and 500, printed as 1970-01-01T00:00:01.500Z.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms % 1000);
}

std::int64_t unix_seconds(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
    // The generator only fails when the system has no entropy source at all; a sandbox
    // cannot run meaningfully then.
    throw std::runtime_error("random generator unavailable");
  }
  std::string out;
  out.reserve(bytes * 2);
  // Two digits per byte with a leading zero, so 0x0a gives "0a" and the length stays exactly 2 *
  // bytes.
  for (unsigned char c : raw) out += fmt::format("{:02x}", c);
  return out;
}

std::string url_encode(std::string_view text) {
  std::string out;
  // Works byte by byte, and unsigned because isalnum is undefined for negative values. A space
  // becomes %20 and a two-byte character two escapes. '/' and '&' are escaped too, so pass one
  // component, not a whole URL.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// A single pass over the input, so the '&' of an entity just written is not escaped again. Both
// quote kinds are covered, which lets the result stand inside a quoted attribute.
std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

CorsPolicy::CorsPolicy(std::vector<std::string> patterns) : patterns_(std::move(patterns)) {}

std::vector<std::string> CorsPolicy::default_patterns() {
  return {"vantri://app", "http://localhost:*", "http://127.0.0.1:*"};
}

bool CorsPolicy::allows(std::string_view origin) const {
  // A request without an origin is refused even when the list holds "*".
  if (origin.empty()) return false;
  for (const auto& p : patterns_) {
    if (p == "*" || p == origin) return true;
    if (p.ends_with(":*")) {
      std::string_view host = std::string_view(p).substr(0, p.size() - 2);
      if (origin == host) return true;
      if (origin.starts_with(host) && origin.size() > host.size() + 1 &&
          origin[host.size()] == ':') {
        auto port = origin.substr(host.size() + 1);
        bool digits = !port.empty() && port.size() <= 5;
        for (char c : port) digits = digits && c >= '0' && c <= '9';
        if (digits) return true;
      }
    }
  }
  return false;
}

}  // namespace vantri::sandbox
