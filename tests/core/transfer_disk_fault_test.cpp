// The engine on a failing disk: a download that runs out of space keeps every byte it wrote and
// resumes from them once space returns; a chunk whose file cannot be read ends with the read's
// message before anything is sent. Once through an injected fault, once on a real full tmpfs.
#include <cerrno>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/host/os/env.h"
#include "core/transfer/chunk_upload.h"
#include "core/transfer/download.h"
#include "core/transfer/upload_handles.h"
#include "tests/core/support/fault_env.h"
#include "tests/core/support/temp_dir.h"
#include "tests/core/support/test_server.h"
#include "tests/core/support/tmpfs.h"
#include "tests/core/transfer_test_harness.h"

namespace vantri::test {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;

const std::string kNoSpace = os::errno_text(ENOSPC);

CommandResult download(EngineHarness& h, const std::string& url, const fs::path& target) {
  return h.run(
      download_file_resumable(h.ctx(), DownloadArgs{url, target.string(), "v1", std::nullopt}));
}

// Runs the download until the disk is full, checks what is left, gives space back and resumes.
void full_disk_then_resume(EngineHarness& h, TestServer& server, const std::string& content,
                           const fs::path& target, const std::function<void()>& give_space) {
  auto r = download(h, server.url("/video"), target);
  ASSERT_FALSE(r) << "the download fitted on the disk";
  EXPECT_EQ(r.error(), kNoSpace);
  const std::string kept = read_file(target);
  ASSERT_GT(kept.size(), 0u) << "nothing was written before the disk filled";
  ASSERT_LT(kept.size(), content.size());
  EXPECT_EQ(kept, content.substr(0, kept.size())) << "the bytes kept are not the file's start";

  give_space();
  r = download(h, server.url("/video"), target);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["status"], "completed");
  EXPECT_EQ(read_file(target), content);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("range"), fmt::format("bytes={}-", kept.size()))
      << "the second call did not resume from the bytes kept";
}

TEST(DiskFaults, DownloadOnAFullDiskKeepsItsBytesAndResumesOnceSpaceReturns) {
  const std::string content = random_bytes(400'000);
  TestServer server([&](const RecordedRequest& r) { return serve_file(r, content); });
  TempDir dir;
  FaultEnv env;
  EngineHarness h;
  h.state.env = &env;
  env.disk_full("/copy.bin", 150'001);  // runs out in the middle of a piece
  full_disk_then_resume(h, server, content, dir / "copy.bin", [&] { env.heal(); });
  EXPECT_EQ(fs::file_size(dir / "copy.bin"), content.size());
}

TEST(DiskFaults, DownloadOnARealFullDisk) {
  std::string why_not;
  auto disk = Tmpfs::mount(256 * 1024, why_not);
  if (!disk) GTEST_SKIP() << why_not;
  const std::string content = random_bytes(1024 * 1024, 11);
  TestServer server([&](const RecordedRequest& r) { return serve_file(r, content); });
  EngineHarness h;
  full_disk_then_resume(h, server, content, disk->path() / "copy.bin",
                        [&] { ASSERT_TRUE(disk->resize(4 * 1024 * 1024)); });
}

TEST(DiskFaults, AChunkReadErrorEndsTheChunkBeforeAnythingIsSent) {
  TestServer server([](const RecordedRequest&) {
    return Reply::with(200, {}, {{"ETag", "\"e\""}});
  });
  TempDir dir;
  const auto file = dir.write("clip.mov", random_bytes(1000));
  FaultEnv env;
  EngineHarness h;
  h.state.env = &env;
  auto opened = h.run(open_upload_file(h.ctx(), file.string()));
  ASSERT_TRUE(opened) << opened.error();
  env.fail(FaultEnv::Op::pread, "/clip.mov", EIO);

  ChunkArgs by_path{file.string(), 0, 1000, server.url("/part"), std::nullopt, std::nullopt};
  auto r = h.run(upload_chunk_to_url(h.ctx(), by_path));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "Read failed (offset=0, length=1000, fileSize=1000): " + os::errno_text(EIO));

  ChunkArgs by_handle{(*opened)["handleId"], 0,           1000, server.url("/part"),
                      std::nullopt,          std::nullopt};
  r = h.run(upload_chunk_from_handle(h.ctx(), by_handle));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Read failed (offset=0, length=1000): " + os::errno_text(EIO));
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace vantri::test
