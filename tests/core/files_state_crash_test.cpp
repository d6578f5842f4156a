// Crash safety of the state store: a child process saves in a loop and is killed with SIGKILL at
// random moments; after every kill a read must give the last state whose save resolved, or the
// one that was being saved, and never fail.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/files/state_file.h"
#include "core/files/state_store.h"
#include "core/host/runtime.h"
#include "tests/core/support/fake_app.h"
#include "tests/core/support/run_task.h"
#include "tests/core/support/temp_dir.h"

namespace vantri {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr int kKills = 200;

// Document number n: its size varies with n, so a torn write could not pass for a whole one.
json document(std::uint64_t n) {
  json items = json::array();
  for (std::uint64_t i = 0; i < 100 + n % 150; ++i) {
    items.push_back(
        {{"videoId", "v" + std::to_string(i)},
         {"name", "clip " + std::to_string(i) + " of save " + std::to_string(n) + ".mov"},
         {"status", "downloading"},
         {"progress", 12.5},
         {"localPath", "/home/user/Downloads/Project/clip " + std::to_string(i) + ".mov"}});
  }
  return {{"version", 2}, {"savedAt", n}, {"items", items}, {"uploads", json::array()}};
}

// The child: saves documents start, start + 1, ... and reports each resolved save on `report`.
// It is the only writer, so it calls the store's core directly: a forked child of a process that
// has run Asio runtimes cannot be relied on to run one itself.
[[noreturn]] void save_forever(const fs::path& data, std::uint64_t start, int report) {
  test::FakeApp app(data);
  for (std::uint64_t n = start;; ++n) {
    if (!files::write_state_file(os::system_env(), app, document(n))) ::_exit(3);
    if (::write(report, &n, sizeof n) != sizeof n) ::_exit(4);
  }
}

TEST(StateStoreCrash, ReadAfterSigkillGivesTheCurrentOrThePreviousState) {
  test::TempDir tmp;
  const fs::path data = tmp / "data";
  Runtime runtime(2);
  FilesState state;
  test::FakeApp app(data);
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  // Kills land anywhere from before the first save to several saves in.
  std::uniform_int_distribution<int> delay_us(0, 25000);

  std::uint64_t stored = 0;  // the value read after the previous kill (0: nothing stored yet)
  int torn_saves = 0;        // kills that hit a save after its rename, before it resolved
  for (int kill = 0; kill < kKills; ++kill) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      save_forever(data, stored + 1, fds[1]);
    }
    ::close(fds[1]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child failed on its own: " << status;

    std::uint64_t resolved = stored, n = 0;
    while (::read(fds[0], &n, sizeof n) == sizeof n) resolved = n;
    ::close(fds[0]);

    auto r =
        test::run_task(runtime, get_download_state(CommandContext{state, app, runtime.executor()}));
    ASSERT_TRUE(r) << "kill " << kill << ": " << r.error();
    if (resolved == 0 && *r == json::object()) continue;  // killed before the first save landed
    ASSERT_TRUE(r->contains("savedAt")) << "kill " << kill;
    const auto got = (*r)["savedAt"].get<std::uint64_t>();
    ASSERT_TRUE(got == resolved || got == resolved + 1)
        << "kill " << kill << ": read " << got << " after save " << resolved << " resolved";
    ASSERT_EQ(*r, document(got)) << "kill " << kill;
    if (got == resolved + 1) ++torn_saves;
    stored = got;
  }
  // Not a pass condition, but shows that kills also hit the window between rename and report.
  RecordProperty("kills_between_rename_and_resolve", torn_saves);
  RecordProperty("saves_resolved", static_cast<int>(stored));
}

}  // namespace
}  // namespace vantri
