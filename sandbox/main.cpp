// vantri-sandbox command line: starts the sandbox service, prints its base URL (and with the
// demo seed its token) and serves until SIGINT, SIGTERM or SIGHUP.
#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sandbox.h"

namespace {

constexpr const char* kUsage =
    "usage: vantri-sandbox --port N --data DIR [--seed demo] [--token T]...\n"
    "                      [--ready-delay-ms N] [--allow-origin O]... [--large-size BYTES]\n"
    "                      [--etag md5|fast] [--extra-videos N] [--extra-projects N]\n"
    "                      [--extra-folders N] [--lenient]\n";

bool parse_number(const char* text, long long min, long long max, long long& out) {
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || v < min || v > max) return false;
  out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  vantri::sandbox::SandboxOptions options;
  bool have_port = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    long long n = 0;
    const char* v = nullptr;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--port" && (v = value()) && parse_number(v, 0, 65535, n)) {
      options.port = static_cast<int>(n);
      have_port = true;
    } else if (arg == "--data" && (v = value())) {
      options.data_dir = v;
    } else if (arg == "--seed" && (v = value())) {
      options.seed = v;
    } else if (arg == "--token" && (v = value())) {
      options.tokens.emplace_back(v);
    } else if (arg == "--ready-delay-ms" && (v = value()) && parse_number(v, 0, 86'400'000, n)) {
      options.ready_delay = std::chrono::milliseconds(n);
    } else if (arg == "--allow-origin" && (v = value())) {
      options.allow_origins.emplace_back(v);
    } else if (arg == "--etag" && (v = value()) &&
               (std::string_view(v) == "md5" || std::string_view(v) == "fast")) {
      options.fast_etag = std::string_view(v) == "fast";
    } else if (arg == "--extra-videos" && (v = value()) && parse_number(v, 0, 1'000'000, n)) {
      options.extra_videos = static_cast<std::size_t>(n);
    } else if (arg == "--extra-projects" && (v = value()) && parse_number(v, 0, 1'000'000, n)) {
      options.extra_projects = static_cast<std::size_t>(n);
    } else if (arg == "--extra-folders" && (v = value()) && parse_number(v, 0, 1'000'000, n)) {
      options.extra_folders = static_cast<std::size_t>(n);
    } else if (arg == "--lenient") {
      options.strict = false;
    } else if (arg == "--large-size" && (v = value()) && parse_number(v, 1, 1ll << 42, n)) {
      options.large_size = static_cast<std::uint64_t>(n);
    } else {
      std::fprintf(stderr, "vantri-sandbox: bad argument '%s'\n%s", argv[i], kUsage);
      return 2;
    }
  }
  options.refusal_log = stderr;
  if (!have_port || options.data_dir.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  // Answers of a large library run to megabytes and every connection has its own thread. Keep
  // freed memory for the next answer instead of handing it back to the system and faulting
  // fresh zeroed pages in again, which otherwise costs more than building the answer.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);

  // Block the stop signals before any thread starts so that only sigwait() sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  auto sandbox = vantri::sandbox::Sandbox::start(options);
  if (!sandbox) {
    std::fprintf(stderr, "vantri-sandbox: %s\n", sandbox.error().c_str());
    return 1;
  }
  std::printf("%s\n", (*sandbox)->base_url().c_str());
  std::fflush(stdout);
  if (!(*sandbox)->demo_token().empty()) {
    std::printf("%s\n", (*sandbox)->demo_token().c_str());
    std::fflush(stdout);
  }
  int sig = 0;
  sigwait(&stop_signals, &sig);
  (*sandbox)->stop();
  return 0;
}
