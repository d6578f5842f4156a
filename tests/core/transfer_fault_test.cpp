// The download's resume under faults: a server that breaks the connection at forty random
// offsets, and now and then ignores the Range header, still yields a byte-identical file once the
// calls are repeated from wherever each one stopped.
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/transfer/download.h"
#include "tests/core/support/temp_dir.h"
#include "tests/core/support/test_server.h"
#include "tests/core/transfer_test_harness.h"

namespace vantri::test {
namespace {

// SHA-256 of a file by the system's own tool, so the comparison does not trust this code base.
std::string sha256_of(const std::filesystem::path& file) {
  std::string command = "sha256sum '" + file.string() + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  char digest[65] = {};
  std::size_t n = std::fread(digest, 1, 64, pipe);
  ::pclose(pipe);
  return std::string(digest, n);
}

TEST(DownloadFaults, RandomDropsResumeToAByteIdenticalFile) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(fmt::format("seed {}", seed));
  std::mt19937_64 gen(seed);
  std::string source(6 * 1024 * 1024, '\0');
  for (auto& c : source) c = static_cast<char>(gen() & 0xFF);
  TempDir dir;
  auto original = dir.write("source.bin", source);

  constexpr int kDrops = 40;
  int drops = 0;  // guarded by mu
  std::mutex mu;
  TestServer server([&](const RecordedRequest& r) {
    std::uint64_t start = 0;
    if (auto range = r.header("range")) start = std::stoull(range->substr(6));
    std::lock_guard lock(mu);
    Reply reply;
    if (start > 0 && gen() % 10 == 0) {
      reply = Reply::with(200, source);  // a server that ignores the Range header
    } else if (start >= source.size()) {
      return Reply::with(416, {}, {{"Content-Range", fmt::format("bytes */{}", source.size())}});
    } else {
      reply = Reply::with(206, source.substr(start),
                          {{"Content-Range", fmt::format("bytes {}-{}/{}", start, source.size() - 1,
                                                         source.size())}});
    }
    // The first answers all break somewhere inside their first MiB; then one gets through.
    if (drops < kDrops) {
      ++drops;
      reply.drop_after = gen() % std::min<std::size_t>(reply.body.size(), 1 << 20);
    }
    return reply;
  });

  EngineHarness h;
  auto target = dir / "copy.bin";
  int failures = 0;
  CommandResult result = fail("not run");
  for (int attempt = 0; attempt < 500; ++attempt) {
    result = h.run(download_file_resumable(
        h.ctx(), DownloadArgs{server.url("/video"), target.string(), "v1", std::nullopt}));
    if (result) break;
    ++failures;
    // After every failure the file is a prefix of the source: nothing wrong was ever written.
    auto partial = read_file(target);
    ASSERT_EQ(partial, std::string_view(source).substr(0, partial.size()))
        << "attempt " << attempt << ": " << result.error();
  }
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["status"], "completed");
  EXPECT_EQ(failures, kDrops);
  EXPECT_EQ(sha256_of(target), sha256_of(original));
  EXPECT_EQ(std::filesystem::file_size(target), source.size());
}

}  // namespace
}  // namespace vantri::test
