// The Linux reveal adapter. A short-lived intermediate child forks the launcher and exits at
// once, so the launcher is adopted by init (or the session's subreaper) and reaped there; this
// process only ever waits for the intermediate, which takes microseconds. The launcher runs the
// steps in order (the bus call, then the folder openers) until one succeeds, with standard
// streams on /dev/null so nothing reaches the bridge's protocol stream or our standard error.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/files/reveal.h"
#include "core/host/os/env.h"
#include "core/host/unique_fd.h"

namespace vantri::files {

namespace {

std::optional<std::string> find_program(std::string_view name, std::string_view search_path) {
  while (!search_path.empty()) {
    const std::size_t colon = search_path.find(':');
    const std::string_view dir = search_path.substr(0, colon);
    search_path = colon == std::string_view::npos ? "" : search_path.substr(colon + 1);
    // Only absolute directories: a relative entry would depend on the working directory.
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate(dir);
    candidate += '/';
    candidate += name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

// One program to run: its resolved file and its argument vector (argv[0] included).
struct Step {
  std::string program;
  std::vector<std::string> args;
};

// Everything the children need, built before forking: after fork() only async-signal-safe calls
// are allowed, so no allocation happens there.
struct Launch {
  explicit Launch(std::vector<Step> s) : steps(std::move(s)) {
    for (Step& step : steps) {
      std::vector<char*> v;
      for (std::string& a : step.args) v.push_back(a.data());
      v.push_back(nullptr);
      argv.push_back(std::move(v));
    }
  }
  std::vector<Step> steps;
  std::vector<std::vector<char*>> argv;
};

[[noreturn]] void run_launcher(const Launch& launch, int dev_null) {
  ::setsid();  // out of our terminal's reach: a Ctrl-C meant for us does not stop the reveal
  ::dup2(dev_null, STDIN_FILENO);
  ::dup2(dev_null, STDOUT_FILENO);
  ::dup2(dev_null, STDERR_FILENO);
  ::close_range(3, ~0U, 0);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGCHLD, &dfl, nullptr);  // waitpid below needs children that are not auto-reaped
  ::sigaction(SIGPIPE, &dfl, nullptr);

  const std::size_t n = launch.steps.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char* program = launch.steps[i].program.c_str();
    char* const* argv = launch.argv[i].data();
    if (i + 1 == n) {
      ::execve(program, argv, environ);
      ::_exit(127);
    }
    const pid_t child = ::_Fork();
    if (child == 0) {
      ::execve(program, argv, environ);
      ::_exit(127);
    }
    if (child < 0) continue;
    int status = 0;
    pid_t waited;
    do {
      waited = ::waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0) ::_exit(0);
  }
  ::_exit(127);
}

}  // namespace

std::string file_uri(std::string_view absolute_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char ch : absolute_path) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      uri += ch;
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0xF];
    }
  }
  return uri;
}

std::string program_search_path() {
  const char* path = std::getenv("PATH");
  return path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
}

Result<void> reveal_in_file_manager(const std::string& path, std::string_view search_path) {
  if (os::has_nul(path)) return fail(os::errno_text(EINVAL));
  std::error_code ec;
  std::filesystem::path item = std::filesystem::absolute(path, ec);
  if (ec) return fail(ec.message());
  // URIs resolve dot segments anyway; normalising here gives the same item and a clean folder.
  item = item.lexically_normal();
  std::string item_text = item.string();
  while (item_text.size() > 1 && item_text.back() == '/') item_text.pop_back();
  const std::string folder = std::filesystem::path(item_text).parent_path().string();
  const std::string item_uri = file_uri(item_text);
  const std::string folder_uri = file_uri(folder.empty() ? "/" : folder);

  std::vector<Step> steps;
  if (auto gdbus = find_program("gdbus", search_path)) {
    // The URI holds only unreserved characters, '/', ':' and '%', so it cannot break out of the
    // quoted string of this argument's text form.
    steps.push_back(
        {*gdbus,
         {"gdbus", "call", "--session", "--timeout", "10", "--dest", "org.freedesktop.FileManager1",
          "--object-path", "/org/freedesktop/FileManager1", "--method",
          "org.freedesktop.FileManager1.ShowItems", "['" + item_uri + "']", "''"}});
  }
  if (auto xdg_open = find_program("xdg-open", search_path)) {
    steps.push_back({*xdg_open, {"xdg-open", folder_uri}});
  }
  if (auto gio = find_program("gio", search_path)) {
    steps.push_back({*gio, {"gio", "open", folder_uri}});
  }
  if (steps.empty()) return fail(os::errno_text(ENOENT));

  const Launch launch(std::move(steps));
  UniqueFd dev_null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!dev_null) return fail(os::errno_text(errno));

  const pid_t intermediate = ::fork();
  if (intermediate < 0) return fail(os::errno_text(errno));
  if (intermediate == 0) {
    const pid_t launcher = ::_Fork();
    if (launcher < 0) ::_exit(errno > 0 && errno < 256 ? errno : EAGAIN);
    if (launcher > 0) ::_exit(0);
    run_launcher(launch, dev_null.get());
  }
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(intermediate, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited == intermediate && WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    return fail(os::errno_text(WEXITSTATUS(status)));
  }
  return {};
}

}  // namespace vantri::files
