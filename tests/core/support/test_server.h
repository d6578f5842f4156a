// A scripted HTTP/1.1 server on 127.0.0.1 for tests of the core's network code. Every request is
// recorded and answered by the test's handler, which can pick any status and headers, delay,
// stall, trickle the body, or drop the connection part-way.
//
//   TestServer server([](const RecordedRequest& r) { return Reply::with(206, body,
//   {{"Content-Range", "bytes 5-9/10"}}); });
//   ... client GET server.url("/file") ...
//   EXPECT_EQ(server.requests()[0].header("range"), "bytes=5-");
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vantri::test {

struct RecordedRequest {
  std::string method;
  std::string target;                                        // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  std::optional<std::string> header(std::string_view name) const;
};

struct Reply {
  static constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();

  int status = 200;
  std::string reason;  // empty: a standard phrase
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool content_length = true;          // add a Content-Length header for `body`; without it the
                                       // connection closes after the body
  std::chrono::milliseconds delay{0};  // before the status line
  std::chrono::milliseconds stall{0};  // between the headers and the body
  std::size_t drop_after = kNever;     // close the connection after this many body bytes
  std::size_t trickle_bytes = 0;       // send the body in pieces of this size...
  std::chrono::milliseconds trickle_interval{0};  // ...with this pause between them
  bool close = false;                             // close the connection after this answer

  static Reply with(int status, std::string body = {},
                    std::vector<std::pair<std::string, std::string>> headers = {});
};

class TestServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  explicit TestServer(Handler handler);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path = "/") const;
  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;

 private:
  void accept_loop();
  void serve(int fd);

  Handler handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::thread> connections_;
  std::vector<int> open_fds_;
};

// A local port on which nothing listens (bound and closed again).
std::uint16_t unused_port();

}  // namespace vantri::test
