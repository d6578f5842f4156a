// The core's HTTP layer on libcurl. One request per `send`: the body goes out from memory or
// straight from a file range, the response body comes back piece by piece as the caller asks for
// it, so memory stays bounded whatever the size. Only http and https are spoken, for requests
// and for redirects, so a URL from a server can never make the core touch a local file.
//
// Thread safety: a Client may be used by any number of tasks at once; each Client drives its
// transfers from one engine thread with curl's multi interface, so no runtime thread ever blocks
// on the network. A Response belongs to one task. Cancelling the task that waits on `send` or
// `next_chunk` (its abort handle) stops the transfer at once; destroying a Response ends it.
//
// Note for every coroutine in this code base: g++ 12 destroys lambda and braced-init temporaries
// of a co_await expression twice, so build such arguments as named locals first.
//
//   http::Client& client = http::get_http_client();
//   http::Request request{.method = "GET", .url = url};  // named: see the note above
//   auto response = co_await client.send(std::move(request));
//   if (!response) return fail(response.error().message);
//   while (auto piece = co_await (*response)->next_chunk()) { ... }
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/host/async.h"
#include "core/host/result.h"
#include "core/host/speed_limit.h"
#include "core/host/unique_fd.h"

namespace vantri::http {

using namespace std::chrono_literals;

struct ClientOptions {
  std::chrono::milliseconds total_timeout{0};  // whole request; 0 = no limit
  std::chrono::milliseconds connect_timeout{30s};
  std::chrono::milliseconds read_timeout{0};  // longest wait for each next piece; 0 = none
  std::chrono::seconds tcp_keepalive{0};      // 0 = off
  long max_idle_connections = 10;
  std::chrono::seconds idle_connection_max_age{300};
  long max_redirects = 10;
};

// A body read straight from an open file, `length` bytes from `offset`, with positioned reads as
// the connection asks for data.
struct FileRangeBody {
  std::shared_ptr<const UniqueFd> file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  // Sees each piece as it is read for sending, with its position within the range, on the
  // client's engine thread: a digest of the body costs no second read. When the body is sent
  // again from its start (a redirect), the tap sees position 0 again.
  std::function<void(std::uint64_t position, std::string_view piece)> tap;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // No body, a body from memory, or a file range.
  std::variant<std::monostate, std::string, FileRangeBody> body;
  // The bulk body of a transfer counts against that direction's speed limit (speed_limit.h):
  // `receive` for the response body of a download, `send` for the request body of an upload.
  // Such a request has no whole-request time limit: the client's `total_timeout` becomes the
  // longest silence allowed, waits for the speed limit not counted.
  std::optional<Direction> metered;
};

struct Error {
  enum class Kind {
    transport,    // connection, TLS, protocol, time-out: `message` is the client's own text
    body_source,  // reading the request body from its file failed: `message` is the system's text
  };
  Kind kind = Kind::transport;
  std::string message;
};

struct Head {
  int status = 0;
  // Header names in lower case, values with surrounding blanks removed, in arrival order.
  std::vector<std::pair<std::string, std::string>> headers;

  // First value of the header `name` (lower case), if present.
  std::optional<std::string_view> header(std::string_view name) const;
  // The Content-Length header as a number, when present and a decimal number.
  std::optional<std::uint64_t> content_length() const;
};

class Engine;
struct Transfer;

class Response {
 public:
  Response(std::shared_ptr<Engine> engine, std::shared_ptr<Transfer> transfer, Head head);
  ~Response();
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;

  const Head& head() const { return head_; }

  // The next piece of the body in arrival order, or an empty optional at its end. A read error
  // (a dropped connection, the read time-out) is the client's text.
  Task<std::expected<std::optional<std::string>, Error>> next_chunk();

  // Hands every further piece of the body to `sink`, in order, on the client's engine thread as
  // it arrives: no copy and no thread hand-over per piece, for bulk bodies. Resolves at the end
  // of the body; `sink` returns false to stop the transfer there (then `stopped_by_sink`). The
  // sink must own whatever it touches: after an abort of the awaiting task it may still run
  // until the engine has stopped the transfer. Use instead of next_chunk, not together with it.
  struct StreamEnd {
    bool stopped_by_sink = false;
  };
  using Sink = std::move_only_function<bool(std::string_view)>;
  Task<std::expected<StreamEnd, Error>> stream_to(Sink sink);

  // Reads the body as text up to `limit` bytes and stops there. A body that cannot be read
  // counts as empty from the failing point on.
  Task<std::string> read_text(std::size_t limit);

 private:
  std::shared_ptr<Engine> engine_;
  std::shared_ptr<Transfer> transfer_;
  Head head_;
};

class Client {
 public:
  // Builds a client with its own connection pool and engine thread.
  static Result<std::shared_ptr<Client>> create(const ClientOptions& options);
  ~Client();

  // Sends the request and resolves once the final response's headers are in (redirects are
  // followed). The body, if any, is read through the Response.
  Task<std::expected<std::unique_ptr<Response>, Error>> send(Request request);

  const ClientOptions& options() const { return options_; }

 private:
  Client(ClientOptions options, std::shared_ptr<Engine> engine);
  ClientOptions options_;
  std::shared_ptr<Engine> engine_;
};

// The shared clients, each built once on first use and kept for the life of the process. A client
// that cannot be built is fatal ("Failed to create HTTP client" / "Failed to create B2 HTTP
// client").
Client& get_http_client();
Client& get_b2_http_client();

// The standard reason phrase of an HTTP status, or "<unknown status code>".
std::string_view reason_phrase(int status);
// "{code} {reason}", as the core's messages write a status.
std::string status_text(int status);

}  // namespace vantri::http
