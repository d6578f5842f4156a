// vantri-sandbox as a library: a local stand-in for the hosted service (its HTTP API, the
// device sign-in page and the object storage behind pre-signed links) that tests start
// in-process and main() starts from the command line.
//
//   SandboxOptions options;
//   options.data_dir = dir;
//   options.seed = "demo";
//   auto sandbox = Sandbox::start(options);        // binds 127.0.0.1, port 0 picks a free one
//   if (!sandbox) { /* sandbox.error() says why */ }
//   httplib::Client client((*sandbox)->base_url());
//   … (*sandbox)->demo_token() …
//
// A Sandbox serves requests on its own threads until stop() or destruction.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api_common.h"

namespace vantri::sandbox {

struct SandboxOptions {
  std::string host = "127.0.0.1";
  int port = 0;
  std::filesystem::path data_dir;
  std::string seed;                 // "" (an empty library) or "demo"
  std::vector<std::string> tokens;  // accepted bearer tokens besides the seed's own
  std::chrono::milliseconds ready_delay{3000};
  std::vector<std::string> allow_origins;  // added to the default CORS origins
  std::uint64_t large_size = 1ull << 30;   // size of the demo library's largest videos
  std::chrono::seconds link_ttl{3600};
  // Name stored parts by a fast 128-bit hash instead of their MD5 (for throughput benchmarks,
  // where hashing would otherwise bound part uploads); chunk-complete compares the same way.
  bool fast_etag = false;
  // A large library on top of the seed (see SeedOptions in seed.h and sandbox/README.md).
  std::size_t extra_videos = 0;
  std::size_t extra_projects = 0;
  std::size_t extra_folders = 0;
  // Refuse requests that the application never sends when it follows the protocol (wrong
  // content type, numbers as text, unknown cursors …), so that a wrong client fails loudly.
  // Off for poking at the sandbox by hand.
  bool strict = true;
  // Where each refusal is reported as one line ("vantri-sandbox: refused POST /api/…: why"),
  // so that a test run can fail on a client bug that the interface swallowed; none when null.
  std::FILE* refusal_log = nullptr;
};

struct Service;
class HttpServer;

class Sandbox {
 public:
  static Result<std::unique_ptr<Sandbox>> start(SandboxOptions options);
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& base_url() const;
  int port() const { return port_; }
  // The demo seed's own token; empty without the demo seed.
  const std::string& demo_token() const;
  void stop();

 private:
  Sandbox();
  std::unique_ptr<Service> service_;
  std::unique_ptr<HttpServer> server_;
  int port_ = 0;
};

}  // namespace vantri::sandbox
