// Assembles the sandbox: data directory, seed, tokens, the HTTP server with its CORS and
// fault-injection hooks, and every route.
#include "sandbox.h"

#include <fmt/format.h>
#include <fstream>
#include <system_error>

#include "control.h"
#include "http_server.h"
#include "images.h"
#include "seed.h"
#include "service.h"

namespace vantri::sandbox {
namespace {

// Start-up prepares the data directory, builds and seeds the service state, adds tokens, then
// registers hooks and routes before the server binds. Each request first meets the pre-routing
// hook, which resets the per-request fault state and either answers at once or lets a route run.
// The post-routing hook then cuts the connection or adds the request id and CORS headers. Hooks
// and routes keep references into the Service, so it must outlive the server.
constexpr const char* kMarker = ".vantri-sandbox";

// Prepares DIR/uploads and DIR/objects. Leftovers of an earlier run are removed only from a
// directory that this program created, recognised by its marker file.
Result<void> prepare_data_dir(const std::filesystem::path& dir) {
  if (dir.empty()) return std::unexpected("--data DIR is required");
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected("Cannot create " + dir.string() + ": " + ec.message());
  // Read before the marker is written below; afterwards any directory would look like ours.
  bool ours = std::filesystem::exists(dir / kMarker, ec);
  bool empty = std::filesystem::is_empty(dir, ec);
  // A foreign directory is refused only if one of the two names is taken. One holding just
  // notes.txt is accepted and marked, and from then on its uploads and objects count as ours.
  if (!ours && !empty) {
    for (const char* sub : {"uploads", "objects"}) {
      if (std::filesystem::exists(dir / sub, ec)) {
        return std::unexpected(
            fmt::format("{} already holds '{}', which this sandbox did not "
                        "make; choose an empty or sandbox-made data directory",
                        dir.string(), sub));
      }
    }
  }
  // Only the two subdirectories are cleared; other files beside them survive a restart.
  if (ours) {
    std::filesystem::remove_all(dir / "uploads", ec);
    std::filesystem::remove_all(dir / "objects", ec);
  }
  // The marker goes in before the subdirectories. If a run ended between the two steps in the
  // other order, the next start would find unmarked uploads and refuse the directory.
  std::ofstream(dir / kMarker)
      << "Data directory of vantri-sandbox; its contents are disposable.\n";
  for (const char* sub : {"uploads", "objects"}) {
    std::filesystem::create_directories(dir / sub, ec);
    // Tests ec rather than the return value, because create_directories also returns false when
    // the directory already exists.
    if (ec) return std::unexpected("Cannot create " + (dir / sub).string() + ": " + ec.message());
  }
  return {};
}

// Text for a fault staged without a message of its own. A status outside the list still gets one:
// 418 gives "Injected failure (418)".
std::string default_fault_message(int status) {
  switch (status) {
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not found";
    case 408:
      return "Request timeout";
    case 429:
      return "Too many requests: rate limit exceeded";
    case 500:
      return "Internal server error";
    case 502:
      return "Bad gateway";
    case 503:
      return "Service unavailable";
    case 504:
      return "Gateway timeout";
    default:
      return fmt::format("Injected failure ({})", status);
  }
}

// Judges by the headers alone, since the pre-routing hook runs before the body is read. A chunked
// request counts as having a body even if its chunks turn out empty.
bool has_body(const httplib::Request& req) {
  return req.has_header("Transfer-Encoding") ||
         (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
}

// The application sends every POST and PATCH of the API as JSON; anything else is a client bug
// that a lenient server would hide.
bool refused_content_type(const Service& s, const httplib::Request& req) {
  if (!s.strict.load() || !req.path.starts_with("/api/")) return false;
  if (req.method != "POST" && req.method != "PATCH") return false;
  std::string type = req.get_header_value("Content-Type");
  // The semicolon lets "application/json; charset=utf-8" through but not
  // "application/json-patch+json". A missing header reads as an empty string and is refused too.
  return !(type == "application/json" || type.starts_with("application/json;"));
}

// Both hooks share ownership of the CORS policy, so it lives as long as they do; the Service is
// held by plain reference.
void install_hooks(HttpServer& server, Service& s, std::shared_ptr<CorsPolicy> cors) {
  using HR = httplib::Server::HandlerResponse;
  server.set_pre_routing_handler([&s, cors](const httplib::Request& req, httplib::Response& res) {
    // Cleared first because preflight and control requests leave before new faults are assigned.
    // The post-routing hook reads this state for them as well, and a leftover drop_after_handler
    // would cut the wrong connection.
    current_faults() = {};
    current_request_id() = s.next_request_id();
    // Preflights are settled here for any path and take no staged fault.
    // Access-Control-Allow-Origin is not set here; the post-routing hook adds it to this answer as
    // well.
    if (req.method == "OPTIONS") {
      std::string origin = req.get_header_value("Origin");
      if (!cors->allows(origin)) {
        res.status = 403;
        res.set_content("Origin not allowed", "text/plain");
        return HR::Handled;
      }
      res.status = 204;
      res.set_header("Access-Control-Allow-Methods",
                     "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS");
      res.set_header("Access-Control-Allow-Headers",
                     "Authorization, Content-Type, Accept, Range, Cache-Control");
      res.set_header("Access-Control-Max-Age", "600");
      return HR::Handled;
    }
    // Control requests leave before faults are taken, so they stay reachable whatever is staged.
    if (req.path.starts_with("/__control")) return HR::Unhandled;
    Connection* conn = current_connection();
    // A refusal comes before any staged fault, so that a wrong request never passes as a
    // fault's victim.
    if (refused_content_type(s, req)) {
      std::string why =
          fmt::format("{} {} takes a JSON body (Content-Type: application/json), got '{}'",
                      req.method, req.path, req.get_header_value("Content-Type"));
      s.note_refusal(req, why);
      send_error(res, 415, "Unsupported Media Type", why);
      // The body is still unread at this point. On a kept-alive connection its bytes would be
      // parsed as the next request, so the connection has to end after this answer.
      if (conn && has_body(req)) conn->close_after_response();
      return HR::Handled;
    }
    RequestFaults faults = s.faults.take(req.method, req.path);
    // Kept for the rest of the request, so that later stages can apply the faults that are not
    // settled here.
    current_faults() = faults;
    // The delay runs before the other faults are looked at: 500 ms together with status 503 gives
    // the 503 after half a second.
    if (faults.delay_ms > 0 && conn && !conn->sleep_ms(faults.delay_ms)) {
      conn->abort();
      return HR::Handled;
    }
    bool storage = req.path.starts_with("/storage/");
    // A complete staged answer wins over a status fault and applies to storage paths too,
    // including PUT.
    if (faults.answer) {
      res.status = faults.answer->status;
      res.set_content(faults.answer->body, faults.answer->content_type);
      if (conn && has_body(req)) conn->close_after_response();
      return HR::Handled;
    }
    // Storage routes apply drops, throttles and (for part uploads, after reading the body)
    // failures themselves; everything else is answered here.
    if (faults.status && !(storage && req.method == "PUT")) {
      if (storage) {
        send_storage_fault(res, *faults.status, faults.message, req.path);
      } else if (!faults.message.empty()) {
        send_error(res, *faults.status, faults.message);
      } else {
        // Real services name the request in their failure texts; the id is hex and may well
        // contain digits that look like a status.
        send_error(res, *faults.status,
                   fmt::format("{} (request id {})", default_fault_message(*faults.status),
                               current_request_id()));
      }
      if (conn && has_body(req)) conn->close_after_response();
      return HR::Handled;
    }
    // Outside storage the byte count plays no part: the connection ends before the route runs, so
    // the request changes nothing. With drop_after_handler the work is done and only the answer is
    // missing.
    if (faults.drop_after_bytes && !storage && conn) {
      conn->abort();
      return HR::Handled;
    }
    return HR::Unhandled;
  });
  server.set_post_routing_handler([cors](const httplib::Request& req, httplib::Response& res) {
    // The route has done its work (stored a part, completed an upload, made a folder); only
    // its answer is lost.
    if (current_faults().drop_after_handler) {
      if (Connection* conn = current_connection()) conn->abort();
      return;
    }
    if (!current_request_id().empty() && req.method != "OPTIONS" &&
        !req.path.starts_with("/__control")) {
      res.set_header("X-Request-Id", current_request_id());
    }
    std::string origin = req.get_header_value("Origin");
    // A disallowed origin is not refused here; the answer goes out without CORS headers and the
    // browser withholds it from the page.
    if (!cors->allows(origin)) return;
    res.set_header("Access-Control-Allow-Origin", origin);
    res.set_header("Access-Control-Expose-Headers",
                   "ETag, Content-Length, Content-Range, Accept-Ranges, X-Request-Id");
    // The allowed origin repeats the caller's, so a cache must not reuse this answer for another
    // origin.
    res.set_header("Vary", "Origin");
  });
  server.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
        // Only a 404 without a body is filled in, which leaves the routes' own error texts
        // untouched.
        if (!res.body.empty() || res.status != 404) return HR::Unhandled;
        if (req.path.starts_with("/storage/")) {
          send_storage_error(res, 404, "NoSuchKey", "The specified key does not exist.", req.path);
        } else if (req.path.starts_with("/api/") || req.path.starts_with("/__control")) {
          send_error(res, 404, "Not found", "No route for " + req.method + " " + req.path);
        } else {
          res.set_content("Not found", "text/plain");
        }
        return HR::Handled;
      }));
}

}  // namespace

Sandbox::Sandbox() = default;

// Serving stops before the members go. They are destroyed in reverse order of declaration, so the
// server goes before the Service its handlers refer to.
Sandbox::~Sandbox() {
  stop();
}

Result<std::unique_ptr<Sandbox>> Sandbox::start(SandboxOptions options) {
  if (auto ok = prepare_data_dir(options.data_dir); !ok) return std::unexpected(ok.error());
  // The constructor is private, which rules out std::make_unique.
  std::unique_ptr<Sandbox> sb(new Sandbox());
  sb->service_ = std::make_unique<Service>(options, random_hex(32));
  Service& s = *sb->service_;
  s.uploads.root = options.data_dir / "uploads";
  s.objects_dir = options.data_dir / "objects";
  SeedOptions seed{options.large_size, options.extra_videos, options.extra_projects,
                   options.extra_folders};
  // Seeding comes before the server exists, so no request can see a half-filled library.
  if (auto ok = apply_seed(options.seed, s.library, seed, Clock::now()); !ok) {
    return std::unexpected(ok.error());
  }
  for (const auto& t : options.tokens) {
    if (!t.empty()) s.auth.tokens.insert(t);
  }
  if (options.seed == "demo") {
    // Drawn anew on each start, so callers must read it from demo_token() rather than keep one
    // from an earlier run.
    s.demo_token = "vt_demo_" + random_hex(16);
    s.auth.tokens.insert(s.demo_token);
  }
  auto patterns = CorsPolicy::default_patterns();
  patterns.insert(patterns.end(), options.allow_origins.begin(), options.allow_origins.end());

  sb->server_ = std::make_unique<HttpServer>();
  HttpServer& server = *sb->server_;
  // Advertise what the connection loop really allows (the library's default says 5 requests).
  server.set_keep_alive_max_count(10'000);
  server.set_keep_alive_timeout(10);
  // Hooks and routes are all in place before start(), because request threads read the handler
  // tables without expecting changes.
  install_hooks(server, s, std::make_shared<CorsPolicy>(patterns));
  register_auth_routes(server, s);
  register_library_routes(server, s);
  register_upload_routes(server, s);
  register_storage_routes(server, s);
  register_image_routes(server, s);
  register_control_routes(server, s);
  server.Get("/", [&s](const httplib::Request&, httplib::Response& res) {
    send_json(res, {{"service", "vantri-sandbox"},
                    {"api", s.base_url + "/api"},
                    {"activate", s.base_url + "/activate"},
                    {"control", s.base_url + "/__control"}});
  });

  auto port = server.start(options.host, options.port, [&s, &options](int bound) {
    s.base_url = fmt::format("http://{}:{}", options.host, bound);
  });
  // Returning here destroys sb, so stop_serving() is also called on a server that failed to start.
  if (!port) return std::unexpected(port.error());
  sb->port_ = *port;
  return sb;
}

const std::string& Sandbox::base_url() const {
  return service_->base_url;
}

const std::string& Sandbox::demo_token() const {
  return service_->demo_token;
}

// Can run more than once, as when main() calls it and the destructor follows, and also before a
// server exists if start() failed early.
void Sandbox::stop() {
  if (server_) server_->stop_serving();
}

}  // namespace vantri::sandbox
