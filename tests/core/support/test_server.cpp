/*
 * One thread accepts connections and starts a thread per connection, which runs serve(): read a
 * request, record it, ask the handler, send the reply, and repeat until the connection ends. The
 * handler runs without the lock and on several threads at once if there are several connections,
 * so it must guard state of its own. mu_ guards the recorded requests, the connection threads and
 * the open descriptors. Waits are cut into short steps that look at stopping_, which lets the
 * destructor join every thread soon.
 */
#include "tests/core/support/test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "core/host/http.h"

namespace vantri::test {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a client that has
    // gone away an error here instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  // serve() stores names in lower case, so only the name asked for is folded. With repeated
  // headers the first one is returned.
  auto key = lower(name);
  for (const auto& [k, v] : headers) {
    if (k == key) return v;
  }
  return std::nullopt;
}

Reply Reply::with(int status, std::string body,
                  std::vector<std::pair<std::string, std::string>> headers) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

TestServer::TestServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    throw std::runtime_error("test server cannot listen");
  }
  // The address was bound with port 0, so the system chose a free port; it has to be read back for
  // url().
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

TestServer::~TestServer() {
  // Set before the listening socket is shut down, so that accept_loop() returns on the failed
  // accept instead of trying again.
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  ::close(listen_fd_);
  // After this join no connection can be added, so the swap below takes them all.
  acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    threads.swap(connections_);
  }
  // Joined without holding mu_, because each serve() needs that lock in forget() before it can
  // end.
  for (auto& t : threads) t.join();
}

std::string TestServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<RecordedRequest> TestServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::size_t TestServer::request_count() const {
  std::lock_guard lock(mu_);
  return requests_.size();
}

void TestServer::accept_loop() {
  while (!stopping_) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(mu_);
    // Listed before its thread starts, so forget() finds the entry however quickly the connection
    // ends.
    open_fds_.push_back(fd);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void TestServer::serve(int fd) {
  std::string buffer;
  char chunk[65536];
  auto forget = [this, fd] {
    // The number leaves the list and is closed under one lock, so the destructor cannot shut down
    // a number the system has already given to something else.
    std::lock_guard lock(mu_);
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
    ::close(fd);
  };
  // Waits for more input; false at the end of the connection or when the server stops.
  auto receive = [&]() {
    for (;;) {
      if (stopping_) return false;
      pollfd p{fd, POLLIN, 0};
      int ready = ::poll(&p, 1, 100);
      if (ready == 0) continue;
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
  };
  auto sleep = [this](std::chrono::milliseconds d) {
    // Sleeps in steps of at most 20 ms, so a wait may overrun by part of a step: 50 ms takes three
    // steps, about 60 ms. A zero wait returns at once.
    auto until = std::chrono::steady_clock::now() + d;
    while (!stopping_ && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(
          std::min<std::chrono::milliseconds>(d, std::chrono::milliseconds(20)));
    }
  };

  for (;;) {
    std::size_t end;
    // The buffer outlives one request: bytes received past the blank line are the body or the
    // start of the next request.
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!receive()) return forget();
    }
    RecordedRequest request;
    std::string_view head(buffer.data(), end);
    auto line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    auto sp1 = request_line.find(' ');
    auto sp2 = request_line.find(' ', sp1 + 1);
    request.method = std::string(request_line.substr(0, sp1));
    // For "GET /o?x=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
    // index 4.
    request.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
    std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      auto next = head.find("\r\n", pos);
      // The head was cut before the blank line, so its last header line has no line break and runs
      // to the end.
      if (next == std::string_view::npos) next = head.size();
      auto line = head.substr(pos, next - pos);
      auto colon = line.find(':');
      if (colon != std::string_view::npos) {
        request.headers.emplace_back(lower(line.substr(0, colon)),
                                     std::string(trim(line.substr(colon + 1))));
      }
      pos = next + 2;
    }
    buffer.erase(0, end + 4);
    std::size_t body_length = 0;
    if (auto cl = request.header("content-length")) body_length = std::stoull(*cl);
    while (buffer.size() < body_length) {
      if (!receive()) return forget();
    }
    request.body = buffer.substr(0, body_length);
    buffer.erase(0, body_length);
    {
      std::lock_guard lock(mu_);
      // Recorded before the handler answers, so a client that has its reply can already find its
      // request in requests().
      requests_.push_back(request);
    }

    Reply reply = handler_(request);
    sleep(reply.delay);
    std::string out =
        "HTTP/1.1 " + std::to_string(reply.status) + " " +
        (reply.reason.empty() ? std::string(http::reason_phrase(reply.status)) : reply.reason) +
        "\r\n";
    for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
    // Without a length only the end of the connection tells the client where the body stops.
    bool close_after = reply.close || !reply.content_length;
    if (reply.content_length && request.method != "HEAD") {
      out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    }
    if (close_after) out += "Connection: close\r\n";
    out += "\r\n";
    if (!send_all(fd, out)) return forget();
    sleep(reply.stall);
    if (request.method != "HEAD") {
      std::string_view body = reply.body;
      bool dropped = false;
      // The Content-Length already sent names the full size, so the client can tell that the body
      // was cut. A limit equal to the body's size drops nothing.
      if (reply.drop_after < body.size()) {
        body = body.substr(0, reply.drop_after);
        dropped = true;
      }
      // A body of 10 bytes with pieces of 4 goes out as 4, 4 and 2, with two pauses; 0 sends it in
      // one piece.
      std::size_t piece = reply.trickle_bytes ? reply.trickle_bytes : body.size();
      while (!body.empty()) {
        auto n = std::min(piece, body.size());
        if (!send_all(fd, body.substr(0, n))) return forget();
        body.remove_prefix(n);
        if (!body.empty()) sleep(reply.trickle_interval);
        if (stopping_) return forget();
      }
      if (dropped) {
        // An abrupt end: reset rather than a clean close, as a broken link would.
        linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        return forget();
      }
    }
    if (close_after) {
      ::shutdown(fd, SHUT_WR);
      return forget();
    }
  }
}

std::uint16_t unused_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace vantri::test
