// Blocking file-system work runs on the file services' own threads: while file calls hang (a
// slow disk, a dead network mount), the runtime's threads stay free and quick commands answer.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "core/files/file_queries.h"
#include "core/files/state_store.h"
#include "core/host/runtime.h"
#include "core/transfer/upload_registry.h"
#include "tests/core/support/fake_app.h"
#include "tests/core/support/temp_dir.h"

namespace vantri {
namespace {

using namespace std::chrono_literals;

// Holds every stat of a path ending in "/slow" until released.
class StallingEnv final : public os::Env {
 public:
  os::SysResult<struct stat> stat(const std::string& path, bool follow_links) override {
    if (path.ends_with("/slow")) {
      std::unique_lock lock(mu_);
      ++stalled_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    }
    return Env::stat(path, follow_links);
  }
  bool wait_stalled(int n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 30s, [&] { return stalled_ >= n; });
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int stalled_ = 0;        // guarded by mu_
  bool released_ = false;  // guarded by mu_
};

TEST(BlockingFileWork, QuickCommandsAnswerWhileFileCallsHang) {
  test::TempDir dir;
  dir.write("quick.mov", "12345");
  Runtime runtime(2);
  test::FakeApp app;
  StallingEnv env;
  FilesState files;
  files.env = &env;
  TransferState transfer;
  FilesContext fctx{files, app, runtime.executor()};

  // More hanging calls than the runtime has threads.
  std::vector<std::future<CommandResult>> hanging;
  for (int i = 0; i < 3; ++i) {
    hanging.push_back(asio::co_spawn(
        runtime.executor(), get_file_info(fctx, (dir / "slow").string()), asio::use_future));
  }
  ASSERT_TRUE(env.wait_stalled(3));

  // Generous limits: they only tell an answer from a runtime held by the hanging calls.
  auto info = asio::co_spawn(runtime.executor(), get_file_info(fctx, (dir / "quick.mov").string()),
                             asio::use_future);
  auto state = asio::co_spawn(runtime.executor(), get_download_state(fctx), asio::use_future);
  auto engine =
      asio::co_spawn(runtime.executor(),
                     start_upload_transfer(TransferContext{transfer, app, runtime.executor()}, "t"),
                     asio::use_future);
  const bool answered = info.wait_for(30s) == std::future_status::ready &&
                        state.wait_for(30s) == std::future_status::ready &&
                        engine.wait_for(30s) == std::future_status::ready;
  env.release();
  ASSERT_TRUE(answered) << "a quick command waited for hanging file calls";
  auto r = info.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["size"], 5);
  EXPECT_TRUE(state.get());
  EXPECT_TRUE(engine.get());
  for (auto& f : hanging) EXPECT_FALSE(f.get()) << "the slow path does not exist";
}

}  // namespace
}  // namespace vantri
