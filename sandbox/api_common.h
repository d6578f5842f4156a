// Shared pieces of every sandbox route: the answer envelopes of the service's API, the CORS
// policy, request-body parsing, clock and id helpers. Pure functions; thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace vantri::sandbox {

template <class T>
using Result = std::expected<T, std::string>;

using Clock = std::chrono::system_clock;
using Json = nlohmann::json;

// Writes `{"success": true, "data": data}` plus any extra top-level keys (cursor keys stand
// beside `data`).
void send_data(httplib::Response& res, const Json& data, int status = 200,
               const Json& extra = Json::object());
// Writes `{"success": false, "error": error, "message": message, "requestId": id}` with the
// id of the request being served.
void send_error(httplib::Response& res, int status, std::string_view error,
                std::string_view message = {});

// The id of the request that the calling handler thread is serving: 16 lower-case hex digits,
// as the service and the object store put in their error answers (X-Request-Id, RequestId).
std::string& current_request_id();
void send_json(httplib::Response& res, const Json& body, int status = 200);
// The same envelope around `data_text`, a JSON text written directly (for the largest listings,
// where building a JSON tree first costs more than the answer).
void send_data_text(httplib::Response& res, std::string_view data_text, int status = 200);

// Appends `text` to `out` as a JSON string literal (quotes, escapes; UTF-8 passes through).
void append_json_string(std::string& out, std::string_view text);

// The request body as a JSON object, or an error text for a body that is not one.
Result<Json> parse_json_object(const httplib::Request& req);

// Reads an unsigned integer given as a JSON number or as a decimal string.
std::optional<std::uint64_t> json_u64(const Json& obj, std::string_view key);
std::optional<std::string> json_string(const Json& obj, std::string_view key);

// The application sends the protocol's counts, sizes and indexes as JSON numbers. Answers the
// refusal text for the first of `keys` that came as text (an array key: any element), or
// nothing.
std::optional<std::string> number_sent_as_text(const Json& obj,
                                               std::initializer_list<std::string_view> keys);

// ISO-8601 UTC with milliseconds, as the service writes its date-times.
std::string iso_time(Clock::time_point t);
std::int64_t unix_seconds(Clock::time_point t);

// Random lower-case hex text of 2 * bytes characters (from the OpenSSL generator).
std::string random_hex(std::size_t bytes);

std::string url_encode(std::string_view text);

// Origins allowed to read answers from a browser page: exact origins, or a scheme and host
// followed by ":*" for any port.
class CorsPolicy {
 public:
  explicit CorsPolicy(std::vector<std::string> patterns);
  bool allows(std::string_view origin) const;
  static std::vector<std::string> default_patterns();

 private:
  std::vector<std::string> patterns_;
};

std::string html_escape(std::string_view text);

}  // namespace vantri::sandbox
