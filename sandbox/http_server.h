// The sandbox's HTTP server: httplib's request parsing and routing on top of the sandbox's own
// listener and connection loop. Owning the connection lets the storage routes read request
// bodies in large pieces (the library reads sockets 4 KiB at a time), lets fault injection cut a
// connection mid-body, and gives every connection its own thread so that long transfers never
// queue behind each other. Routes are registered with the usual httplib::Server calls before
// start(); start() and stop() may be called from any thread, once each.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <httplib.h>

#include "api_common.h"

namespace vantri::sandbox {

// The connection that the calling handler thread is serving. Valid only inside a handler.
class Connection {
 public:
  virtual ~Connection() = default;
  // Cuts the connection at once (the peer sees it end mid-transfer) and ends the loop.
  virtual void abort() = 0;
  // Ends the keep-alive loop after the current answer, e.g. when a request body was not read.
  virtual void close_after_response() = 0;
  // Waits up to `ms`, waking early when the server stops; answers false when it stopped.
  virtual bool sleep_ms(std::int64_t ms) = 0;
};
Connection* current_connection();

class HttpServer : public httplib::Server {
 public:
  HttpServer() = default;
  ~HttpServer() override;
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds host:port (0 picks a free port), calls `on_bound` with the port before the first
  // connection is accepted, then starts accepting; answers the bound port.
  Result<int> start(const std::string& host, int port, const std::function<void(int)>& on_bound);
  // Stops accepting, cuts open connections and waits for their threads to end.
  void stop_serving();
  bool stopping() const { return stopping_.load(); }

 private:
  void accept_loop();
  void serve_connection(int fd);

  int listen_fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mu_;  // guards open_fds_ and active_
  std::condition_variable idle_;
  std::set<int> open_fds_;
  int active_ = 0;
};

}  // namespace vantri::sandbox
