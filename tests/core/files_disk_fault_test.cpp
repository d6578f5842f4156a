// The state store on a failing disk: whichever step of a save fails (the backup copy, the write,
// the flush, the rename), the save reports it and the previous state stays readable. Once
// through an injected fault, once on a real full tmpfs.
#include <cerrno>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files/state_store.h"
#include "core/host/os/env.h"
#include "core/host/runtime.h"
#include "tests/core/support/fake_app.h"
#include "tests/core/support/fault_env.h"
#include "tests/core/support/run_task.h"
#include "tests/core/support/tmpfs.h"

namespace vantri {
namespace {

using nlohmann::json;
using test::FaultEnv;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

const json kFirst = {{"version", 2}, {"savedAt", 1}, {"items", {{{"videoId", "v1"}}}}};
const json kSecond = {{"version", 2}, {"savedAt", 2}, {"items", json::array()}};

class StateOnAFailingDisk : public ::testing::Test {
 protected:
  Runtime runtime_{2};
  FilesState state_;
};

TEST_F(StateOnAFailingDisk, AFailedSaveIsReportedAndThePreviousStateStaysReadable) {
  struct Case {
    const char* step;
    FaultEnv::Op op;
    const char* file;
    int err;
  } cases[] = {
      {"backup copy", FaultEnv::Op::write, "/download-state.json.bak", ENOSPC},
      {"write", FaultEnv::Op::write, "/download-state.json.tmp", ENOSPC},
      {"flush", FaultEnv::Op::fsync, "/download-state.json.tmp", EIO},
      {"close", FaultEnv::Op::close, "/download-state.json.tmp", EIO},
      {"rename", FaultEnv::Op::rename, "/download-state.json.tmp", EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    test::FakeApp app;
    FilesState state;
    FilesContext ctx{state, app, runtime_.executor()};
    ASSERT_TRUE(test::run_task(runtime_, save_download_state(ctx, kFirst)));
    FaultEnv env;
    env.fail(c.op, c.file, c.err);
    state.env = &env;
    auto saved = test::run_task(runtime_, save_download_state(ctx, kSecond));
    ASSERT_FALSE(saved) << "the failure was reported as success";
    EXPECT_THAT(saved.error(), HasSubstr(os::errno_text(c.err)));
    EXPECT_GE(env.failures(c.op), 1);
    auto read = test::run_task(runtime_, get_download_state(ctx));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, kFirst);
    // Once the disk is sound again the next save goes through.
    env.heal();
    ASSERT_TRUE(test::run_task(runtime_, save_download_state(ctx, kSecond)));
    EXPECT_EQ(*test::run_task(runtime_, get_download_state(ctx)), kSecond);
  }
}

TEST_F(StateOnAFailingDisk, ARealFullDiskKeepsThePreviousState) {
  std::string why_not;
  auto disk = test::Tmpfs::mount(64 * 1024, why_not);
  if (!disk) GTEST_SKIP() << why_not;
  test::FakeApp app(disk->path() / "data");
  FilesContext ctx{state_, app, runtime_.executor()};
  ASSERT_TRUE(test::run_task(runtime_, save_download_state(ctx, kFirst)));
  // A state the disk cannot hold next to the one it has.
  json big = kSecond;
  big["items"] = json::array();
  for (int i = 0; i < 2000; ++i) big["items"].push_back({{"videoId", "v" + std::to_string(i)}});
  auto saved = test::run_task(runtime_, save_download_state(ctx, big));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), os::errno_text(ENOSPC));
  EXPECT_EQ(*test::run_task(runtime_, get_download_state(ctx)), kFirst);
  ASSERT_TRUE(disk->resize(4 * 1024 * 1024));
  ASSERT_TRUE(test::run_task(runtime_, save_download_state(ctx, big)));
  EXPECT_EQ(*test::run_task(runtime_, get_download_state(ctx)), big);
}

}  // namespace
}  // namespace vantri
