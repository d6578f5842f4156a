// libcurl's multi interface driven by one engine thread per client. Coroutines hand requests to
// the engine and suspend; the engine's callbacks fill each transfer's state and resume the waiting
// coroutine on its own executor. Body pieces are handed over in a bounded buffer: when the reader
// falls behind, the transfer is paused in curl until the reader catches up.
#include "core/host/http.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/error.hpp>

#include "core/host/os/text.h"

namespace vantri::http {

namespace {

// A reader that has not taken the buffered body yet makes curl pause at this size.
constexpr std::size_t kBodyBufferLimit = 1 << 20;
constexpr long kReceiveBufferSize = 256 * 1024;
constexpr long kSendBufferSize = 256 * 1024;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

using Resume = std::move_only_function<void(asio::error_code)>;

// Suspends until `arm` (given a resume function) or a cancellation of the awaiting task resumes
// us. `arm` either stores the resume function or calls it at once. `on_cancel` runs when the
// task's abort handle fires while we wait; the wait then ends with operation_aborted.
// The callers pass named lambdas: g++ 12 destroys lambda temporaries of a co_await twice.
template <class Arm, class OnCancel>
Task<void> suspend(const Arm& arm_ref, const OnCancel& cancel_ref) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(asio::error_code)>(
      [arm = arm_ref, on_cancel = cancel_ref](auto handler) mutable {
        using Handler = decltype(handler);
        using Executor = asio::associated_executor_t<Handler>;
        // Everything that belongs to the runtime (the handler, its executor) lives here and is
        // taken out when the wait completes, so a copy of `complete` that the engine thread drops
        // later never touches a runtime that may be gone by then.
        struct Waiting {
          explicit Waiting(Handler h)
              : handler(std::move(h)), executor(asio::get_associated_executor(*handler)) {}
          std::optional<Handler> handler;
          std::optional<Executor> executor;
          std::atomic<bool> fired{false};
        };
        auto waiting = std::make_shared<Waiting>(std::move(handler));
        auto slot = asio::get_associated_cancellation_slot(*waiting->handler);
        auto complete = [waiting, slot](asio::error_code ec) mutable {
          if (waiting->fired.exchange(true)) return;
          Executor ex = std::move(*waiting->executor);
          waiting->executor.reset();
          asio::post(ex, [waiting, slot, ec]() mutable {
            if (slot.is_connected()) slot.clear();
            Handler h = std::move(*waiting->handler);
            waiting->handler.reset();
            std::move(h)(ec);
          });
        };
        if (slot.is_connected()) {
          slot.assign([complete, on_cancel](asio::cancellation_type) mutable {
            // The abort completes the wait first: the engine, told next, may wake the waiter at
            // once, and that wake-up must find the wait already ended as aborted.
            complete(asio::error::operation_aborted);
            on_cancel();
          });
        }
        arm(Resume(complete));
      },
      asio::use_awaitable);
}

}  // namespace

// The state of one request, shared by the engine thread and the task that reads the response.
// Everything below `mu` is guarded by it; `easy`, the header list and the body source position
// are touched by the engine thread only (and by `send` before the engine knows the transfer).
struct Transfer {
  std::mutex mu;
  Head head;
  bool head_ready = false;
  std::string body;     // received, not yet taken by the reader
  bool paused = false;  // curl was told to wait for the reader
  bool done = false;
  std::optional<Error> error;
  Resume waiter;

  // Engine side.
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  Request request;
  std::uint64_t body_position = 0;
  std::optional<std::string> body_read_error;
  Head pending_head;  // the response whose header lines are arriving
  std::chrono::steady_clock::time_point last_activity;
  // A metered transfer's share of its direction's speed limit, while the engine runs it; when the
  // share is spent the transfer is paused in curl (`throttled`) until the share refills.
  std::optional<SpeedShare> share;
  bool throttled = false;
  std::chrono::milliseconds read_timeout{0};
  bool follow_redirects = true;
  // Bulk mode: body pieces go straight to the sink on the engine thread (engine thread only).
  Response::Sink sink;
  bool sink_installed = false;  // guarded by `mu`
  bool sink_stopped = false;    // guarded by `mu`

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (header_list) curl_slist_free_all(header_list);
  }

  // Wakes the reader, if one waits. Called without `mu` held.
  void notify() {
    Resume w;
    {
      std::lock_guard lock(mu);
      w = std::move(waiter);
    }
    if (w) w(asio::error_code());
  }
};

class Engine {
 public:
  explicit Engine(const ClientOptions& options) : options_(options) {
    multi_ = curl_multi_init();
    if (!multi_) return;
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, options.max_idle_connections);
    thread_ = std::thread([this] { loop(); });
  }

  ~Engine() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    if (multi_) curl_multi_wakeup(multi_);
    if (thread_.joinable()) thread_.join();
    for (auto& [easy, transfer] : active_) {
      detach(*transfer);
      fail(*transfer, Error{Error::Kind::transport, "The HTTP client was shut down"});
    }
    active_.clear();
    if (multi_) curl_multi_cleanup(multi_);
  }

  bool ok() const { return multi_ != nullptr; }

  void start(std::shared_ptr<Transfer> t) {
    post([t = std::move(t)](Engine& e) {
      t->last_activity = std::chrono::steady_clock::now();
      CURLMcode rc = curl_multi_add_handle(e.multi_, t->easy);
      if (rc != CURLM_OK) {
        e.fail(*t, Error{Error::Kind::transport, curl_multi_strerror(rc)});
        return;
      }
      if (t->request.metered) t->share.emplace(*t->request.metered, t->last_activity);
      e.active_.emplace(t->easy, t);
    });
  }

  // Ends the transfer early; its reader, if any, is resumed.
  void cancel(std::shared_ptr<Transfer> t) {
    post([t = std::move(t)](Engine& e) {
      if (e.active_.erase(t->easy) > 0) {
        e.detach(*t);
        e.fail(*t, Error{Error::Kind::transport, "Request cancelled"});
      }
    });
  }

  // Switches the transfer to bulk mode. Runs on the engine thread, so the body already buffered
  // reaches the sink before any later piece.
  void install_sink(std::shared_ptr<Transfer> t, Response::Sink sink) {
    post([t = std::move(t), sink = std::move(sink)](Engine& e) mutable {
      std::string buffered;
      bool was_paused;
      {
        std::lock_guard lock(t->mu);
        buffered.swap(t->body);
        was_paused = std::exchange(t->paused, false);
      }
      bool go_on = buffered.empty() || sink(buffered);
      t->sink = std::move(sink);
      bool active = e.active_.contains(t->easy);
      if (!go_on && active) {
        e.active_.erase(t->easy);
        e.detach(*t);
      }
      {
        std::lock_guard lock(t->mu);
        t->sink_installed = true;
        if (!go_on) {
          t->sink_stopped = true;
          t->done = true;
        }
      }
      if (go_on && active && was_paused) {
        t->last_activity = std::chrono::steady_clock::now();
        curl_easy_pause(t->easy, CURLPAUSE_CONT);
      }
      t->notify();
    });
  }

  // The reader took the buffered body: let a paused transfer go on.
  void resume_body(std::shared_ptr<Transfer> t) {
    post([t = std::move(t)](Engine& e) {
      if (!e.active_.contains(t->easy)) return;
      t->last_activity = std::chrono::steady_clock::now();
      curl_easy_pause(t->easy, CURLPAUSE_CONT);
    });
  }

 private:
  // Takes a transfer that has left `active_` out of curl and out of its speed limit's share.
  void detach(Transfer& t) {
    curl_multi_remove_handle(multi_, t.easy);
    t.share.reset();
    t.throttled = false;
  }

  // Refills the shares of metered transfers and lets go on those whose share is there again.
  void refill_shares() {
    auto now = std::chrono::steady_clock::now();
    for (auto& [easy, transfer] : active_) {
      auto& t = *transfer;
      if (!t.share) continue;
      t.share->refill(now);
      if (t.throttled && t.share->may_go()) {
        t.throttled = false;
        t.last_activity = now;
        curl_easy_pause(easy, CURLPAUSE_CONT);  // may hand over what curl holds at once
      }
    }
  }

  // How long the engine may sleep: until the first throttled transfer may go on, at most 200 ms
  // so that read time-outs are noticed.
  long sleep_ms() const {
    auto ms = std::chrono::milliseconds(200);
    for (const auto& [easy, transfer] : active_) {
      if (transfer->throttled) ms = std::min(ms, std::max(transfer->share->wait(), 1ms));
    }
    return static_cast<long>(ms.count());
  }

  void post(std::move_only_function<void(Engine&)> command) {
    {
      std::lock_guard lock(mu_);
      commands_.push_back(std::move(command));
    }
    curl_multi_wakeup(multi_);
  }

  void fail(Transfer& t, Error error) {
    {
      std::lock_guard lock(t.mu);
      if (t.done) return;
      t.done = true;
      t.error = std::move(error);
    }
    t.notify();
  }

  void finish(Transfer& t, CURLcode code) {
    bool stopped_by_sink;
    {
      std::lock_guard lock(t.mu);
      stopped_by_sink = t.sink_stopped;
    }
    if (code == CURLE_OK || stopped_by_sink) {
      {
        std::lock_guard lock(t.mu);
        t.done = true;
        if (!t.head_ready) {
          t.head = std::move(t.pending_head);
          t.head_ready = true;
        }
      }
      t.notify();
      return;
    }
    if (code == CURLE_ABORTED_BY_CALLBACK && t.body_read_error) {
      fail(t, Error{Error::Kind::body_source, *t.body_read_error});
      return;
    }
    std::string text = t.error_buffer[0] ? t.error_buffer : curl_easy_strerror(code);
    fail(t, Error{Error::Kind::transport, std::move(text)});
  }

  void check_read_timeouts() {
    auto now = std::chrono::steady_clock::now();
    for (auto it = active_.begin(); it != active_.end();) {
      auto& t = *it->second;
      bool waiting_for_reader;
      {
        std::lock_guard lock(t.mu);
        waiting_for_reader = t.paused;
      }
      if (t.read_timeout.count() > 0 && !waiting_for_reader && !t.throttled &&
          now - t.last_activity > t.read_timeout) {
        auto transfer = it->second;
        it = active_.erase(it);
        detach(*transfer);
        fail(*transfer,
             Error{Error::Kind::transport, fmt::format("Read timeout: no data received for {} ms",
                                                       transfer->read_timeout.count())});
      } else {
        ++it;
      }
    }
  }

  void loop() {
    for (;;) {
      std::vector<std::move_only_function<void(Engine&)>> commands;
      {
        std::lock_guard lock(mu_);
        if (stopping_) return;
        commands.swap(commands_);
      }
      for (auto& c : commands) c(*this);
      refill_shares();

      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        auto it = active_.find(msg->easy_handle);
        if (it == active_.end()) continue;
        auto transfer = it->second;
        active_.erase(it);
        detach(*transfer);
        finish(*transfer, msg->data.result);
      }
      check_read_timeouts();
      curl_multi_poll(multi_, nullptr, 0, sleep_ms(), nullptr);
    }
  }

  ClientOptions options_;
  CURLM* multi_ = nullptr;
  std::thread thread_;
  std::mutex mu_;
  bool stopping_ = false;
  std::vector<std::move_only_function<void(Engine&)>> commands_;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;  // engine thread only
};

namespace {

// Header lines of every response in a redirect chain arrive here; the last block that is not an
// interim (1xx) answer or a followed redirect is the response.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  t.last_activity = std::chrono::steady_clock::now();
  if (line.starts_with("HTTP/")) {
    t.pending_head = Head{};
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      int status = 0;
      auto code = trim(line.substr(sp + 1)).substr(0, 3);
      std::from_chars(code.data(), code.data() + code.size(), status);
      t.pending_head.status = status;
    }
    return n;
  }
  auto content = trim(line);
  if (content.empty()) {
    int status = t.pending_head.status;
    bool interim = status >= 100 && status < 200;
    bool redirect =
        t.follow_redirects &&
        (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
        t.pending_head.header("location").has_value();
    if (!interim && !redirect) {
      {
        std::lock_guard lock(t.mu);
        t.head = t.pending_head;
        t.head_ready = true;
      }
      t.notify();
    }
    return n;
  }
  auto colon = content.find(':');
  if (colon != std::string_view::npos) {
    t.pending_head.headers.emplace_back(os::ascii_lower(trim(content.substr(0, colon))),
                                        std::string(trim(content.substr(colon + 1))));
  }
  return n;
}

// Whether a metered transfer has spent its share for now; it is then paused until the engine
// sees the share refilled.
bool throttle(Transfer& t) {
  if (!t.share || t.share->may_go()) return false;
  t.throttled = true;
  return true;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t n = size * count;
  t.last_activity = std::chrono::steady_clock::now();
  if (t.request.metered == Direction::receive && throttle(t)) return CURL_WRITEFUNC_PAUSE;
  if (t.sink) {
    if (t.sink(std::string_view(data, n))) {
      if (t.share) t.share->spend(n);
      return n;
    }
    std::lock_guard lock(t.mu);
    t.sink_stopped = true;
    return 0;  // ends the transfer with a write error, which finish() reads as a stop
  }
  {
    std::lock_guard lock(t.mu);
    if (t.body.size() >= kBodyBufferLimit) {
      t.paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    t.body.append(data, n);
  }
  if (t.share) t.share->spend(n);
  t.notify();
  return n;
}

std::size_t on_send(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t room = size * count;
  t.last_activity = std::chrono::steady_clock::now();
  if (auto* text = std::get_if<std::string>(&t.request.body)) {
    auto left = text->size() - std::min<std::uint64_t>(t.body_position, text->size());
    auto n = std::min<std::uint64_t>(room, left);
    std::memcpy(buffer, text->data() + t.body_position, n);
    t.body_position += n;
    return n;
  }
  auto& file = std::get<FileRangeBody>(t.request.body);
  auto left = file.length - std::min(t.body_position, file.length);
  auto want = std::min<std::uint64_t>(room, left);
  if (want == 0) return 0;
  if (t.request.metered == Direction::send && throttle(t)) return CURL_READFUNC_PAUSE;
  for (;;) {
    ssize_t got =
        ::pread(file.file->get(), buffer, want, static_cast<off_t>(file.offset + t.body_position));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      t.body_read_error = std::error_code(errno, std::generic_category()).message();
      return CURL_READFUNC_ABORT;
    }
    if (got == 0) {
      t.body_read_error = "unexpected end of file";
      return CURL_READFUNC_ABORT;
    }
    if (file.tap)
      file.tap(t.body_position, std::string_view(buffer, static_cast<std::size_t>(got)));
    t.body_position += static_cast<std::uint64_t>(got);
    if (t.share) t.share->spend(static_cast<std::size_t>(got));
    return static_cast<std::size_t>(got);
  }
}

int on_seek(void* user, curl_off_t offset, int origin) {
  auto& t = *static_cast<Transfer*>(user);
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  t.body_position = static_cast<std::uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

std::uint64_t body_length(const Request& r) {
  if (auto* text = std::get_if<std::string>(&r.body)) return text->size();
  if (auto* file = std::get_if<FileRangeBody>(&r.body)) return file->length;
  return 0;
}

// A character HTTP allows in a method or a header name.
bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != '\0' && std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos);
}

bool is_token(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, is_token_char);
}

// Control characters other than a tab. In a header a CR or LF would end the line and start
// another one of the sender's choosing; a NUL would cut the value (or the URL) short.
bool has_control_char(std::string_view s, bool tab_allowed) {
  return std::ranges::any_of(s, [tab_allowed](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && !(tab_allowed && b == '\t')) || b == 0x7F;
  });
}

// Why the request cannot be written as it is, if it cannot. Checked before anything is sent, for
// every request, whichever caller built its values.
std::optional<std::string> malformed(const Request& r) {
  if (!is_token(r.method)) return "Invalid request method";
  if (has_control_char(r.url, false)) return "Invalid URL: control characters are not allowed";
  for (const auto& [name, value] : r.headers) {
    if (!is_token(name)) return "Invalid request header name";
    if (has_control_char(value, true)) {
      return fmt::format("Invalid value for request header {}: control characters are not allowed",
                         name);
    }
  }
  return std::nullopt;
}

// Sets up the easy handle of a transfer; a failure is the client's text.
std::optional<std::string> configure(Transfer& t, const ClientOptions& o) {
  if (auto problem = malformed(t.request)) return problem;
  t.easy = curl_easy_init();
  if (!t.easy) return "Failed to create an HTTP request handle";
  CURL* e = t.easy;
  const Request& r = t.request;
  curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error_buffer);
  curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Only the web's own protocols: a link from a server can never reach local files.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, o.max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, o.max_redirects);
  t.follow_redirects = o.max_redirects > 0;
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
  t.read_timeout = o.read_timeout;
  if (o.total_timeout.count() > 0 && !r.metered) {
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(o.total_timeout.count()));
  } else if (o.total_timeout.count() > 0) {
    // A metered body takes as long as its speed limit makes it: the whole-request limit becomes
    // the longest silence allowed, time spent waiting for the limit not counted.
    if (t.read_timeout.count() == 0 || t.read_timeout > o.total_timeout) {
      t.read_timeout = o.total_timeout;
    }
  }
  if (o.tcp_keepalive.count() > 0) {
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(o.tcp_keepalive.count()));
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, static_cast<long>(o.tcp_keepalive.count()));
  }
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(o.idle_connection_max_age.count()));
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, kSendBufferSize);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);

  bool has_body = !std::holds_alternative<std::monostate>(r.body);
  if (r.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (r.method == "GET" && !has_body) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (has_body) {
    // Every body goes through the read callback with a declared length, so the request carries
    // Content-Length and never chunked encoding.
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body_length(r)));
    curl_easy_setopt(e, CURLOPT_READFUNCTION, on_send);
    curl_easy_setopt(e, CURLOPT_READDATA, &t);
    curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, on_seek);
    curl_easy_setopt(e, CURLOPT_SEEKDATA, &t);
    if (r.method != "PUT") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }

  // The request carries exactly the caller's headers besides Host, Accept and the body length:
  // no "Expect: 100-continue" and no User-Agent.
  t.header_list = curl_slist_append(t.header_list, "Expect:");
  for (const auto& [name, value] : r.headers) {
    // curl drops a header given as "Name:"; "Name;" sends it with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    t.header_list = curl_slist_append(t.header_list, line.c_str());
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list);
  return std::nullopt;
}

// What a reader waits for; every wait also ends when the transfer is done.
enum class Until { head, body, sink_end };

bool reached(const Transfer& t, Until until) {
  switch (until) {
    case Until::head:
      return t.head_ready || t.done;
    case Until::body:
      return !t.body.empty() || t.done;
    case Until::sink_end:
      return t.sink_installed && t.done;
  }
  return true;
}

// Suspends the reader until `until` is reached; an abort of its task cancels the transfer.
Task<void> wait_for(std::shared_ptr<Engine> engine, std::shared_ptr<Transfer> t, Until until) {
  auto arm = [t, until](Resume resume) {
    std::unique_lock lock(t->mu);
    if (reached(*t, until)) {
      lock.unlock();
      resume(asio::error_code());
      return;
    }
    t->waiter = std::move(resume);
  };
  auto on_cancel = [engine, t] { engine->cancel(t); };
  co_await suspend(arm, on_cancel);
}

}  // namespace

std::optional<std::string_view> Head::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k == name) return std::string_view(v);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> Head::content_length() const {
  auto v = header("content-length");
  if (!v || v->empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  if (ec != std::errc() || end != v->data() + v->size()) return std::nullopt;
  return n;
}

Response::Response(std::shared_ptr<Engine> engine, std::shared_ptr<Transfer> transfer, Head head)
    : engine_(std::move(engine)), transfer_(std::move(transfer)), head_(std::move(head)) {}

Response::~Response() {
  bool done;
  {
    std::lock_guard lock(transfer_->mu);
    done = transfer_->done;
  }
  if (!done) engine_->cancel(transfer_);
}

Task<std::expected<std::optional<std::string>, Error>> Response::next_chunk() {
  auto t = transfer_;
  for (;;) {
    {
      std::unique_lock lock(t->mu);
      if (!t->body.empty()) {
        std::string piece;
        piece.swap(t->body);
        bool was_paused = std::exchange(t->paused, false);
        lock.unlock();
        if (was_paused) engine_->resume_body(t);
        co_return std::optional<std::string>(std::move(piece));
      }
      if (t->done) {
        if (t->error) co_return std::unexpected(*t->error);
        co_return std::optional<std::string>();
      }
    }
    co_await wait_for(engine_, t, Until::body);
  }
}

Task<std::expected<Response::StreamEnd, Error>> Response::stream_to(Sink sink) {
  auto t = transfer_;
  engine_->install_sink(t, std::move(sink));
  for (;;) {
    {
      std::lock_guard lock(t->mu);
      if (t->sink_installed && t->done) {
        if (t->sink_stopped) co_return StreamEnd{.stopped_by_sink = true};
        if (t->error) co_return std::unexpected(*t->error);
        co_return StreamEnd{};
      }
    }
    co_await wait_for(engine_, t, Until::sink_end);
  }
}

Task<std::string> Response::read_text(std::size_t limit) {
  std::string text;
  while (text.size() < limit) {
    auto piece = co_await next_chunk();
    if (!piece || !*piece) break;
    text.append(**piece);
  }
  if (text.size() > limit) text.resize(limit);
  co_return text;
}

Client::Client(ClientOptions options, std::shared_ptr<Engine> engine)
    : options_(std::move(options)), engine_(std::move(engine)) {}

Client::~Client() = default;

Result<std::shared_ptr<Client>> Client::create(const ClientOptions& options) {
  global_init();
  auto engine = std::make_shared<Engine>(options);
  if (!engine->ok()) return fail("Failed to create the HTTP client's connection pool");
  return std::shared_ptr<Client>(new Client(options, std::move(engine)));
}

Task<std::expected<std::unique_ptr<Response>, Error>> Client::send(Request request) {
  auto t = std::make_shared<Transfer>();
  t->request = std::move(request);
  if (auto problem = configure(*t, options_)) {
    co_return std::unexpected(Error{Error::Kind::transport, std::move(*problem)});
  }
  engine_->start(t);
  for (;;) {
    {
      std::lock_guard lock(t->mu);
      if (t->head_ready) break;
      if (t->done) co_return std::unexpected(*t->error);
    }
    co_await wait_for(engine_, t, Until::head);
  }
  Head head;
  {
    std::lock_guard lock(t->mu);
    head = t->head;
  }
  co_return std::make_unique<Response>(engine_, t, std::move(head));
}

namespace {

Client& shared_client(const ClientOptions& options, const char* fatal_message) {
  auto client = Client::create(options);
  if (!client) {
    std::fprintf(stderr, "%s: %s\n", fatal_message, client.error().c_str());
    std::abort();
  }
  // Kept for the life of the process and never destroyed, so that no exit path races its engine
  // thread; the holder stays reachable so leak checkers see it as owned.
  static auto* kept = new std::vector<std::shared_ptr<Client>>();
  static std::mutex kept_mu;
  std::lock_guard lock(kept_mu);
  kept->push_back(std::move(*client));
  return *kept->back();
}

}  // namespace

Client& get_http_client() {
  static Client& client = shared_client(
      ClientOptions{.total_timeout = 120s, .connect_timeout = 30s}, "Failed to create HTTP client");
  return client;
}

Client& get_b2_http_client() {
  static Client& client =
      shared_client(ClientOptions{.total_timeout = 300s, .connect_timeout = 30s},
                    "Failed to create B2 HTTP client");
  return client;
}

}  // namespace vantri::http
