// The OS layer: whole writes, regular-file reads that never block, the atomic and durable file
// replacement with what may lie in its way, and the text helpers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/host/os/files.h"
#include "core/host/os/text.h"
#include "tests/core/support/fault_env.h"
#include "tests/core/support/temp_dir.h"

namespace vantri::os {
namespace {

namespace fs = std::filesystem;
using test::FaultEnv;
using ::testing::HasSubstr;

// Writes at most one byte per call, or none at all.
class TrickleEnv final : public Env {
 public:
  bool stall = false;
  SysResult<std::size_t> write(int fd, const void* buf, std::size_t n) override {
    if (stall) return 0;
    return Env::write(fd, buf, n > 0 ? 1 : 0);
  }
};

TEST(OsFiles, WriteAllRepeatsShortWritesAndRefusesAStall) {
  test::TempDir dir;
  TrickleEnv env;
  auto fd = env.open((dir / "f").string(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_TRUE(fd);
  ASSERT_TRUE(write_all(env, fd->get(), "hello"));
  EXPECT_EQ(test::read_file(dir / "f"), "hello");
  env.stall = true;
  auto r = write_all(env, fd->get(), "more");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), errno_text(EIO));
}

TEST(OsFiles, ReadsRegularFilesOnlyAndNeverBlocksOnSpecialOnes) {
  test::TempDir dir;
  dir.write("state.json", "{\"a\": 1}");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "folder");
  Env& env = system_env();
  EXPECT_EQ(*read_regular_file(env, (dir / "state.json").string(), 100), "{\"a\": 1}");
  const std::pair<std::string, std::string> refused[] = {
      {"fifo", "Not a regular file"},  // opened without a writer: would block without O_NONBLOCK
      {"folder", errno_text(EISDIR)},
      {"missing", errno_text(ENOENT)},
      {std::string("state.json\0x", 12), errno_text(EINVAL)},
  };
  for (const auto& [name, error] : refused) {
    auto r = read_regular_file(env, (dir.path().string() + "/" + name), 100);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), error) << name;
  }
  auto big = read_regular_file(env, (dir / "state.json").string(), 3);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), errno_text(EFBIG));
}

// Whatever lies at "<target>.tmp" when a replacement starts, the new content lands in the target
// (owner-only) and nothing outside is written through a link.
TEST(OsFiles, ReplaceFileCreatesItsTemporaryFileFresh) {
  struct Case {
    const char* what;
    std::function<void(const test::TempDir&)> put_in_the_way;
  } cases[] = {
      {"nothing", [](const test::TempDir&) {}},
      {"a stale file", [](const test::TempDir& d) { d.write("target.tmp", "half a save"); }},
      {"a link to a file elsewhere",
       [](const test::TempDir& d) { fs::create_symlink(d / "outside", d / "target.tmp"); }},
      {"a dangling link",
       [](const test::TempDir& d) { fs::create_symlink(d / "nowhere", d / "target.tmp"); }},
      {"a FIFO",
       [](const test::TempDir& d) { ASSERT_EQ(::mkfifo((d / "target.tmp").c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    dir.write("outside", "not yours");
    dir.write("target", "old");
    c.put_in_the_way(dir);
    auto r = replace_file(system_env(), (dir / "target").string(), "new", {.mode = 0600});
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    EXPECT_EQ(test::read_file(dir / "target"), "new") << c.what;
    EXPECT_EQ(test::read_file(dir / "outside"), "not yours") << c.what;
    EXPECT_FALSE(fs::exists(dir / "nowhere")) << c.what;
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "target.tmp"))) << c.what;
    EXPECT_EQ(fs::status(dir / "target").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << c.what;
  }
}

// A failure at any step before the rename leaves the target as it was; each step is flushed.
TEST(OsFiles, ReplaceFileKeepsTheTargetWhenAStepFails) {
  const std::pair<FaultEnv::Op, int> faults[] = {
      {FaultEnv::Op::open, EACCES}, {FaultEnv::Op::write, ENOSPC}, {FaultEnv::Op::fsync, EIO},
      {FaultEnv::Op::close, EIO},   {FaultEnv::Op::rename, EXDEV},
  };
  for (const auto& [op, err] : faults) {
    test::TempDir dir;
    dir.write("target", "old");
    FaultEnv env;
    env.fail(op, "/target.tmp", err);
    // A refused rename is followed by removing the target and renaming again; that removal
    // fails here too, so the target must come out unchanged.
    env.fail(FaultEnv::Op::unlink, "/target", EPERM);
    auto r = replace_file(env, (dir / "target").string(), "new");
    ASSERT_FALSE(r) << errno_text(err);
    EXPECT_THAT(r.error(), HasSubstr(errno_text(err)));
    EXPECT_EQ(test::read_file(dir / "target"), "old") << errno_text(err);
  }
}

TEST(OsFiles, ReplaceFileFlushesTheFileAndItsDirectory) {
  test::TempDir dir;
  FaultEnv env;
  env.fail(FaultEnv::Op::fsync, dir.path().string(), EIO);  // the directory, not the file
  auto r = replace_file(env, (dir / "target").string(), "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), errno_text(EIO));
  EXPECT_GE(env.failures(FaultEnv::Op::fsync), 1);
}

TEST(OsText, LowerCasesAsciiOnlyAndSendsInvalidUtf8Replaced) {
  EXPECT_EQ(ascii_lower("HTTPS://Ex\xC3\x89"), "https://ex\xC3\x89");
  EXPECT_EQ(json_text(nlohmann::json{{"k", "a\xFF"}}), "{\"k\":\"a\xEF\xBF\xBD\"}");
  nlohmann::ordered_json ordered;
  ordered["z"] = 1;
  ordered["a"] = "b\x80";
  EXPECT_EQ(json_text(ordered), "{\"z\":1,\"a\":\"b\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace vantri::os
