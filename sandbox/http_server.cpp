// Listener, per-connection threads and the buffered socket stream handed to httplib.
#include "http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace vantri::sandbox {
namespace {

// Accepts IPv4 connections and serves each on its own detached thread through httplib's request
// processing. start binds the socket and launches the acceptor, which registers each new
// descriptor before its thread begins; the thread wraps it in a SocketConnection and handles
// requests until the peer, a handler or the server ends the loop. The waiting loops watch
// stopping_ in short slices. open_fds_ and active_, guarded by mu_, let stop_serving cut the
// sockets and wait for the last thread.
constexpr std::size_t kReadBuffer = 512 * 1024;
// Roughly the longest a waiting thread takes to notice that the server is stopping.
constexpr int kSliceMs = 100;
constexpr int kIoTimeoutMs = 60'000;
constexpr int kKeepAliveMs = 10'000;
constexpr int kMaxRequestsPerConnection = 10'000;

// Used by a single connection thread. It does not own the descriptor: serve_connection closes it
// once this object is gone. The bytes of buf_ from off_ up to len_ have been received but not yet
// handed out.
class SocketConnection final : public httplib::Stream, public Connection {
 public:
  SocketConnection(int fd, const std::atomic<bool>& stopping)
      : fd_(fd), stopping_(stopping), buf_(kReadBuffer) {}

  // Buffered bytes must be checked first: they have left the kernel, so a poll would not report
  // them.
  bool is_readable() const override { return off_ < len_ || wait(POLLIN, kIoTimeoutMs); }
  bool is_writable() const override { return !aborted_ && wait(POLLOUT, kIoTimeoutMs); }

  ssize_t read(char* ptr, size_t size) override {
    if (aborted_) return -1;
    // The socket is touched only when the buffer is empty, otherwise newer bytes would overtake
    // buffered ones.
    if (off_ == len_) {
      // Large reads go straight into the caller's buffer; small ones refill ours so that the
      // library's 4 KiB reads cost a memcpy instead of a system call each.
      if (size >= buf_.size()) return recv_some(ptr, size);
      ssize_t n = recv_some(buf_.data(), buf_.size());
      if (n <= 0) return n;
      off_ = 0;
      len_ = static_cast<size_t>(n);
    }
    // May return less than asked: a request for 4,096 bytes with 1,000 left in the buffer yields
    // 1,000.
    size_t k = std::min(size, len_ - off_);
    std::memcpy(ptr, buf_.data() + off_, k);
    off_ += k;
    return static_cast<ssize_t>(k);
  }

  ssize_t write(const char* ptr, size_t size) override {
    size_t done = 0;
    while (done < size) {
      if (aborted_) return -1;
      // MSG_NOSIGNAL turns a write to a closed peer into an error; without it SIGPIPE would by
      // default end the whole process.
      ssize_t n = ::send(fd_, ptr + done, size - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // The socket is non-blocking, so a full send buffer shows up as EAGAIN and is waited out
      // here. A timeout or a stopping server makes the write fail.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait(POLLOUT, kIoTimeoutMs)) {
        continue;
      }
      return -1;
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address(&::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address(&::getsockname, ip, port);
  }
  socket_t socket() const override { return fd_; }

  void abort() override {
    // Shut down but not closed: the descriptor number must stay taken until serve_connection has
    // removed it from open_fds_.
    aborted_ = true;
    ::shutdown(fd_, SHUT_RDWR);
  }
  void close_after_response() override { close_after_ = true; }
  bool sleep_ms(std::int64_t ms) override {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (stopping_.load()) return false;
      auto now = std::chrono::steady_clock::now();
      if (now >= until) return true;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          until - now, std::chrono::milliseconds(kSliceMs)));
    }
  }

  // Bytes already buffered may be the start of the next request, so they count before the shorter
  // keep-alive wait begins.
  bool wait_for_request() const { return off_ < len_ || wait(POLLIN, kKeepAliveMs); }
  bool finished() const { return aborted_ || close_after_; }

 private:
  ssize_t recv_some(char* dst, size_t size) {
    for (;;) {
      ssize_t n = ::recv(fd_, dst, size, 0);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait(POLLIN, kIoTimeoutMs)) continue;
      return -1;
    }
  }

  // Polls in short slices so that a stopping server is noticed promptly.
  bool wait(short events, int timeout_ms) const {
    // Time is counted in whole slices, so the 10,000 ms keep-alive wait is at most 100 polls; an
    // interrupted poll counts as a full slice.
    for (int waited = 0; waited < timeout_ms && !stopping_.load(); waited += kSliceMs) {
      pollfd p{fd_, events, 0};
      int r = ::poll(&p, 1, kSliceMs);
      // A hang-up or error also counts as ready, so that the recv or send that follows reports it.
      if (r > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
      if (r < 0 && errno != EINTR) return false;
    }
    return false;
  }

  using NameFn = int (*)(int, sockaddr*, socklen_t*);
  void address(NameFn fn, std::string& ip, int& port) const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ip.clear();
    port = 0;
    // On failure the caller is left with an empty address and port 0.
    if (fn(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(addr.sin_port);
  }

  int fd_;
  // Refers to the server's own flag, so the server must outlive the connection; stop_serving
  // ensures this by waiting for active_ to reach zero.
  const std::atomic<bool>& stopping_;
  std::vector<char> buf_;
  size_t off_ = 0;
  size_t len_ = 0;
  bool aborted_ = false;
  bool close_after_ = false;
};

// Points at an object on the connection thread's stack, and is null on threads that serve no
// connection.
thread_local Connection* tl_connection = nullptr;

}  // namespace

Connection* current_connection() {
  return tl_connection;
}

HttpServer::~HttpServer() {
  stop_serving();
}

Result<int> HttpServer::start(const std::string& host, int port,
                              const std::function<void(int)>& on_bound) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // Takes numeric IPv4 addresses only; a host name such as "localhost" is refused.
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    ::close(fd);
    return std::unexpected("Invalid listen address: " + host);
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
    // Copied before the close, which may change errno.
    std::string err = std::strerror(errno);
    ::close(fd);
    return std::unexpected("Cannot listen on " + host + ":" + std::to_string(port) + ": " + err);
  }
  // Reads the address back, because with port 0 the system has chosen the real port.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  listen_fd_ = fd;
  // The library's body writers stop as soon as this reads as closed.
  svr_sock_ = fd;
  int bound = ntohs(addr.sin_port);
  // The socket is already listening, so clients that connect during this call wait in the backlog
  // until the acceptor runs.
  if (on_bound) on_bound(bound);
  acceptor_ = std::thread([this] { accept_loop(); });
  return bound;
}

void HttpServer::accept_loop() {
  while (!stopping_.load()) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, kSliceMs) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    int one = 1;
    // Answers are written as header and body separately; without this the second write
    // would wait for the peer's delayed acknowledgement.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    {
      std::lock_guard lock(mu_);
      if (stopping_.load()) {
        ::close(fd);
        break;
      }
      open_fds_.insert(fd);
      // Counted before the thread exists, so stop_serving cannot see zero while a connection is
      // about to start.
      ++active_;
    }
    std::thread([this, fd] { serve_connection(fd); }).detach();
  }
}

void HttpServer::serve_connection(int fd) {
  {
    // The inner scope destroys the connection before its descriptor is closed.
    SocketConnection conn(fd, stopping_);
    tl_connection = &conn;
    for (int n = 0; n < kMaxRequestsPerConnection && !stopping_.load(); ++n) {
      if (!conn.wait_for_request()) break;
      bool closed = false;
      bool ok = process_request(conn, false, closed, nullptr);
      if (!ok || closed || conn.finished()) break;
    }
    tl_connection = nullptr;
  }
  ::shutdown(fd, SHUT_RDWR);
  std::lock_guard lock(mu_);
  // Removal, close and countdown happen under one lock, so stop_serving cannot shut down a number
  // that the system has already reused.
  open_fds_.erase(fd);
  ::close(fd);
  if (--active_ == 0) idle_.notify_all();
}

void HttpServer::stop_serving() {
  if (stopping_.exchange(true)) {
    // Already stopping: still wait for the threads, a second caller must not return early.
  }
  // Joined first: after this no new descriptor can be added, and the listening socket can be
  // closed below.
  if (acceptor_.joinable()) acceptor_.join();
  svr_sock_ = INVALID_SOCKET;
  std::unique_lock lock(mu_);
  // Wakes threads blocked in a poll; each still closes its own descriptor.
  for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  idle_.wait(lock, [this] { return active_ == 0; });
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
}

}  // namespace vantri::sandbox
