// Resumable downloads and the download registry, against a scripted local server.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/host/digest.h"
#include "core/host/os/download_owner.h"
#include "core/transfer/download.h"
#include "core/transfer/download_registry.h"
#include "tests/core/support/temp_dir.h"
#include "tests/core/support/test_server.h"
#include "tests/core/transfer_test_harness.h"

namespace vantri::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Hashes the whole content in one go, so a result that matches it must have a digest over the
// complete file, including the bytes that were already on disk before a resume.
std::string xxh64_of(std::string_view bytes) {
  host::Xxh64 xxh;
  xxh.update(bytes);
  return xxh.hex();
}

// Drives the real download commands through an EngineHarness against a server that each test
// scripts itself. GoogleTest builds a new fixture for every test, so no pause, registered download
// or file passes from one test to another.
class DownloadTest : public ::testing::Test {
 protected:
  // Runs a download to its end before returning. Calls that leave video_id out share the id "v1",
  // so a pause standing for that id also applies to them. The expected size is not set here; the
  // test that needs it fills in DownloadArgs itself.
  CommandResult download(const std::string& url, const std::filesystem::path& path,
                         const std::string& video_id = "v1",
                         std::optional<bool> overwrite = std::nullopt) {
    return h.run(
        download_file_resumable(h.ctx(), DownloadArgs{url, path.string(), video_id, overwrite}));
  }
  // Gives back a future instead of waiting, so the test can pause, pause all or start a second
  // download while this one is still running.
  std::future<CommandResult> start_download(const std::string& url,
                                            const std::filesystem::path& path,
                                            const std::string& video_id = "v1") {
    return h.start(
        download_file_resumable(h.ctx(), DownloadArgs{url, path.string(), video_id, std::nullopt}));
  }
  // Copies the payloads into plain json values for lookup by key. An event with any other name
  // fails the calling test, but is still put in the list.
  std::vector<json> progress_events() {
    std::vector<json> out;
    for (const auto& e : h.app.events()) {
      EXPECT_EQ(e.name, "download-progress");
      out.push_back(json(e.payload));
    }
    return out;
  }
  // Counts the registry entries under the registry's own lock. The state comes in as a parameter
  // and not as a capture: a coroutine keeps its parameters in its frame, while captures stay in
  // the lambda object and are gone once that is destroyed.
  std::size_t registered() {
    return h.run([](TransferState& s) -> Task<std::size_t> {
      auto tasks = co_await s.download_tasks.lock();
      co_return tasks->size();
    }(h.state));
  }

  // One harness serves all calls of a test, so its state (standing pauses, registry, pause epoch)
  // carries over from one call to the next. The pause tests depend on this.
  EngineHarness h;
  TempDir dir;
};

TEST_F(DownloadTest, FreshDownloadWritesTheFileAndReportsOneFinalEvent) {
  const std::string content = random_bytes(200'000);
  TestServer server([&](const RecordedRequest& r) { return serve_file(r, content); });
  auto path = dir / "a" / "b" / "video.mp4";  // folders that do not exist yet

  auto result = download(server.url("/video?sig=1"), path);

  ASSERT_TRUE(result) << result.error();
  // The whole object is compared, so an extra or a missing key fails just like a wrong value.
  EXPECT_EQ(*result, (json{{"status", "completed"},
                           {"finalSize", 200'000},
                           {"expectedSize", 200'000},
                           {"xxh64", xxh64_of(content)}}));
  EXPECT_EQ(read_file(path), content);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/video?sig=1");
  // With no file on disk there is nothing to resume from, so the request must ask for the whole
  // body.
  EXPECT_FALSE(requests[0].header("range"));
  EXPECT_FALSE(requests[0].header("authorization"));
  // A body that arrives within 250 ms gives exactly the final event.
  auto events = h.app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "download-progress");
  // The serialized text is compared here, which also fixes the key order and the number form:
  // progress is the float 100.0, the byte counts are integers. progress_events() could not show
  // the order, because plain nlohmann::json sorts its keys.
  EXPECT_EQ(events[0].payload.dump(),
            R"({"videoId":"v1","progress":100.0,"downloadedBytes":200000,"totalBytes":200000,)"
            R"("xxh64":")" +
                xxh64_of(content) + "\"}");
}

TEST_F(DownloadTest, ResumesFromTheFileSizeAndCountsTheResumedBytes) {
  const std::string content = random_bytes(10'000);
  TestServer server([&](const RecordedRequest& r) { return serve_file(r, content); });
  auto path = dir.write("video.mp4", content.substr(0, 4'000));

  auto result = download(server.url("/video"), path);

  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["finalSize"], 10'000);
  EXPECT_EQ(read_file(path), content);
  // The 4,000 bytes on disk are offsets 0 to 3999, so the first missing byte is 4000. The final
  // event then counts 4,000 + 6,000 = 10,000 bytes, not only the 6,000 of this transfer.
  EXPECT_EQ(server.requests().at(0).header("range"), "bytes=4000-");
  auto events = progress_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["downloadedBytes"], 10'000);
  EXPECT_EQ(events.back()["totalBytes"], 10'000);
}

// How the expected total is found for each status and header combination, and what the file and
// the result look like afterwards.
struct TotalCase {
  // Becomes the last part of the GoogleTest test name, so it must be unique within the suite and
  // hold only letters, digits and underscores.
  const char* name;
  std::string existing;  // file content before the call; "-" for no file
  std::function<Reply()> reply;
  std::string final_content;
  // 0 stands for a total that is not known. Such a download can still complete; its progress is
  // then reported as 0.
  std::uint64_t total;  // totalBytes of the final event
  std::string error;    // empty: completed
};
// GoogleTest finds this function through the argument's namespace and prints the case name in its
// messages; without it a struct like this would be shown as raw bytes.
void PrintTo(const TotalCase& c, std::ostream* os) {
  *os << c.name;
}

// Takes WithParamInterface and not TestWithParam, because DownloadTest already derives from
// ::testing::Test and a second Test base would make the class ambiguous.
class DownloadTotalTest : public DownloadTest, public ::testing::WithParamInterface<TotalCase> {};

// The file and the last event are checked for failing cases too. The final size is judged after
// the body has been written and reported, so even a mismatch or an empty body leaves a file and a
// final event behind.
TEST_P(DownloadTotalTest, TotalsByStatus) {
  const auto& c = GetParam();
  TestServer server([&](const RecordedRequest&) { return c.reply(); });
  auto path = dir / "video.mp4";
  if (c.existing != "-") dir.write("video.mp4", c.existing);

  auto result = download(server.url("/v"), path);

  if (c.error.empty()) {
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, (json{{"status", "completed"},
                             {"finalSize", c.final_content.size()},
                             {"expectedSize", c.total},
                             {"xxh64", xxh64_of(c.final_content)}}));
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
  EXPECT_EQ(read_file(path), c.final_content);
  auto events = progress_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["totalBytes"], c.total);
  EXPECT_EQ(events.back()["downloadedBytes"], c.final_content.size());
  // An unknown total must give 0 and not a division by zero. In the mismatch case 10 of 20 bytes
  // give 50.0, so a failed download does not claim 100.
  double expected_progress =
      c.total == 0 ? 0.0 : static_cast<double>(c.final_content.size()) / c.total * 100.0;
  EXPECT_DOUBLE_EQ(events.back()["progress"].get<double>(), expected_progress);
}

Reply no_length(int status, std::string body,
                std::vector<std::pair<std::string, std::string>> headers = {}) {
  Reply r = Reply::with(status, std::move(body), std::move(headers));
  // Leaves the length out of the reply, so the client cannot learn the total or notice a wrong
  // size before the body has arrived.
  r.content_length = false;
  return r;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadTotalTest,
    ::testing::Values(
        TotalCase{"OkIgnoringTheRangeRestartsTheFile", "OLDPREFIX",
                  [] { return Reply::with(200, "0123456789"); }, "0123456789", 10, ""},
        TotalCase{"OkWithoutLengthHasNoTotal", "-", [] { return no_length(200, "0123456789"); },
                  "0123456789", 0, ""},
        TotalCase{"PartialWithAsteriskTotalFallsBackToLength", "01234",
                  [] {
                    // The asterisk says that the server does not know the full size, so the total
                    // is worked out as the 5 bytes on disk plus the 5 bytes of the body, which is
                    // 10.
                    return Reply::with(206, "56789", {{"Content-Range", "bytes 5-9/*"}});
                  },
                  "0123456789", 10, ""},
        TotalCase{"PartialWithPlusTotal", "01234",
                  [] {
                    return Reply::with(206, "56789", {{"Content-Range", "bytes 5-9/+10"}});
                  },
                  "0123456789", 10, ""},
        TotalCase{"PartialWithLargerTotalIsAMismatchAndKeepsTheFile", "01234",
                  [] {
                    // The total from the header, 20, counts and not the 5 + 5 = 10 bytes that can
                    // be added up. The call therefore fails, but the ten bytes stay on disk.
                    return Reply::with(206, "56789", {{"Content-Range", "bytes 5-9/20"}});
                  },
                  "0123456789", 20, "File size mismatch: expected 20 bytes, got 10 bytes"},
        TotalCase{"EmptyBodyLeavesAnEmptyFile", "-", [] { return Reply::with(200, ""); }, "", 0,
                  "Downloaded file is empty"}),
    [](const auto& info) { return std::string(info.param.name); });

// 416 settles completeness from the file alone: no body is read, no event is sent.
struct UnsatisfiableCase {
  const char* name;
  std::string existing;  // "-" for no file
  // Left empty, the reply carries no Content-Range header at all, which must end in the same error
  // as a total given as an asterisk.
  std::string content_range;
  std::string error;  // empty: completed
};
void PrintTo(const UnsatisfiableCase& c, std::ostream* os) {
  *os << c.name;
}

class DownloadUnsatisfiableTest : public DownloadTest,
                                  public ::testing::WithParamInterface<UnsatisfiableCase> {};

// The reply has a body on purpose, to prove that the text of a 416 never ends up in the file. A
// case without a file must not create one either.
TEST_P(DownloadUnsatisfiableTest, SettlesFromTheFile) {
  const auto& c = GetParam();
  TestServer server([&](const RecordedRequest&) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!c.content_range.empty()) headers.emplace_back("Content-Range", c.content_range);
    return Reply::with(416, "<error body that must not be written>", headers);
  });
  auto path = dir / "video.mp4";
  if (c.existing != "-") dir.write("video.mp4", c.existing);

  auto result = download(server.url("/v"), path);

  if (c.error.empty()) {
    ASSERT_TRUE(result) << result.error();
    // Nothing was transferred, so the result has no finalSize and no expectedSize. The digest is
    // still there and comes from the bytes already on disk.
    EXPECT_EQ(*result, (json{{"status", "completed"}, {"xxh64", xxh64_of(c.existing)}}));
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
  if (c.existing == "-") {
    EXPECT_FALSE(std::filesystem::exists(path));
  } else {
    EXPECT_EQ(read_file(path), c.existing);
    // A range is only expected when the file has bytes in it; for an empty file this test makes no
    // statement about the header.
    if (!c.existing.empty()) {
      EXPECT_EQ(server.requests().at(0).header("range"),
                fmt::format("bytes={}-", c.existing.size()));
    }
  }
  EXPECT_TRUE(h.app.events().empty());
}

// The file's size is compared with the total after the slash: 10 against 10 is complete, 12
// against 10 is an error that names both numbers. A missing or an empty file gets its own message,
// although 0 against 10 would be a mismatch as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadUnsatisfiableTest,
    ::testing::Values(
        UnsatisfiableCase{"CompleteFile", "0123456789", "bytes */10", ""},
        UnsatisfiableCase{"LargerFileThanRemote", "0123456789AB", "bytes */10",
                          "Existing file size mismatch: expected 10 bytes, got 12 bytes"},
        UnsatisfiableCase{"NoTotal", "0123456789", "",
                          "Server rejected resume without reporting the expected file size"},
        UnsatisfiableCase{"AsteriskTotal", "0123456789", "bytes */*",
                          "Server rejected resume without reporting the expected file size"},
        UnsatisfiableCase{"EmptyFile", "", "bytes */10", "Existing file is empty"},
        UnsatisfiableCase{"NoFile", "-", "bytes */10", "File does not exist for resume"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadTest, OtherStatusesFailWithTheCodeAndLeaveTheFileAlone) {
  struct Case {
    int status;
    std::string message;
  };
  // The message is built from the code and its standard reason phrase. 599 has no such phrase,
  // which shows the text used in its place.
  for (const auto& c :
       {Case{403, "Server returned 403 Forbidden"}, Case{404, "Server returned 404 Not Found"},
        Case{503, "Server returned 503 Service Unavailable"},
        Case{599, "Server returned 599 <unknown status code>"}}) {
    TestServer server([&](const RecordedRequest&) { return Reply::with(c.status, "nope"); });
    auto kept = dir.write("partial.mp4", "01234");
    auto result = download(server.url("/v"), kept);
    ASSERT_FALSE(result) << c.status;
    EXPECT_EQ(result.error(), c.message);
    EXPECT_EQ(read_file(kept), "01234");

    // A name per status keeps the rounds apart: a file created wrongly in one round cannot
    // influence the next. It must not exist afterwards, because the status has to be checked
    // before the target is created.
    auto absent = dir / fmt::format("absent-{}.mp4", c.status);
    EXPECT_FALSE(download(server.url("/v"), absent));
    EXPECT_FALSE(std::filesystem::exists(absent));
  }
}

TEST_F(DownloadTest, APartFromAnotherOffsetIsRefusedAndTheFileKept) {
  const std::string content = "0123456789";
  struct Case {
    std::string content_range;
    bool refused;
  };
  // "-": no Content-Range at all, so nothing says where the part belongs.
  for (const auto& c : {Case{"bytes 0-9/10", true}, Case{"bytes 7-9/10", true},
                        Case{"bytes 5-9/10", false}, Case{"bytes 5-9/*", false},
                        Case{"bytes */10", true}, Case{"pages 0-9/10", true}, Case{"-", true}}) {
    // Always the tail from byte 5, whatever the header claims: only the header decides.
    TestServer server([&](const RecordedRequest&) {
      if (c.content_range == "-") return Reply::with(206, content.substr(5));
      return Reply::with(206, content.substr(5), {{"Content-Range", c.content_range}});
    });
    // Written anew in each round, because an accepted part leaves a file of ten bytes and the next
    // request would then start at 10 and not at 5.
    auto path = dir.write("part.mp4", content.substr(0, 5));
    auto result = download(server.url("/v"), path);
    if (c.refused) {
      ASSERT_FALSE(result) << c.content_range;
      EXPECT_EQ(result.error(),
                "Server sent a different part of the file than was asked for; the file was left "
                "as it was");
      EXPECT_EQ(read_file(path), "01234") << c.content_range;
    } else {
      ASSERT_TRUE(result) << c.content_range << ": " << result.error();
      EXPECT_EQ(read_file(path), content) << c.content_range;
    }
  }
}

// With the video's size from the service, an answer of any other size (a proxy's HTML page with
// 200, a part of a bigger object) is not kept, and a partial file keeps the bytes it had.
TEST_F(DownloadTest, AnAnswerThatIsNotTheVideosSizeIsNotKept) {
  const std::string video = "0123456789";
  const std::string page = "<html><body>Sign in</body></html>";
  struct Case {
    const char* name;
    std::string existing;  // "-" for no file
    std::function<Reply()> reply;
    std::uint64_t expected_size;
    std::string error;  // empty: completed
    std::string after;  // the file afterwards; "-" for none
  };
  // When the wrong size can be read from the headers, the target is not touched: the page of 33
  // bytes with a length creates no file and leaves "01234" as it was. Without a length the
  // mismatch only shows once the body is flowing, so the file exists by then and is left empty.
  const Case cases[] = {
      {"PageInsteadOfAFreshVideo", "-", [&] { return Reply::with(200, page); }, 10, "wrong", "-"},
      {"PageInsteadOfTheRestKeepsThePart", "01234", [&] { return Reply::with(200, page); }, 10,
       "wrong", "01234"},
      {"PageWithoutLengthLeavesNothingOfIt", "-", [&] { return no_length(200, page); }, 10, "wrong",
       ""},
      {"ShorterBodyWithoutLength", "-", [&] { return no_length(200, "01234"); }, 10, "wrong", ""},
      {"PartOfABiggerObject", "01234",
       [&] {
         // The start fits the 5 bytes on disk, but 20 is not the 10 bytes of the video, so the
         // part is refused before it is appended. Without an expected size the same reply is
         // written and only then reported as a mismatch.
         return Reply::with(206, "56789", {{"Content-Range", "bytes 5-9/20"}});
       },
       10, "wrong", "01234"},
      {"UnsatisfiableForABiggerObject", "0123456789",
       [&] {
         // The file already has the 10 bytes expected of the video, yet the server speaks of an
         // object of 12. The call fails with the message about the wrong video, and the file is
         // kept.
         return Reply::with(416, "", {{"Content-Range", "bytes */12"}});
       },
       10, "wrong", "0123456789"},
      {"TheVideoItself", "01234",
       [&] {
         return Reply::with(206, "56789", {{"Content-Range", "bytes 5-9/10"}});
       },
       10, "", video},
      {"TheVideoWithoutLength", "-", [&] { return no_length(200, video); }, 10, "", video},
      {"UnknownSizeTakesTheAnswer", "-", [&] { return Reply::with(200, page); }, 0, "", page},
  };
  for (const Case& c : cases) {
    TestServer server([&](const RecordedRequest&) { return c.reply(); });
    auto path = dir / fmt::format("{}.mp4", c.name);
    if (c.existing != "-") dir.write(path.filename().string(), c.existing);

    auto args = DownloadArgs{server.url("/v"), path.string(), "v1", std::nullopt};
    // 0 in the table means that the size is not known. The field is then left unset, and whatever
    // the server sends is accepted, even the page.
    if (c.expected_size > 0) args.expected_size = c.expected_size;
    auto result = h.run(download_file_resumable(h.ctx(), std::move(args)));

    // The error text in the table only marks a case as failing; all of these cases must end in the
    // one message below.
    if (c.error.empty()) {
      EXPECT_TRUE(result) << c.name << ": " << result.error();
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(),
                "Server sent something other than the video (its size does not match the "
                "video's); it was not kept")
          << c.name;
    }
    if (c.after == "-") {
      EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
    } else {
      EXPECT_EQ(read_file(path), c.after) << c.name;
    }
  }
}

// The file says which video it holds, whether it was started, continued or started again.
TEST_F(DownloadTest, TheFileNamesTheVideoItHolds) {
  const std::string content = "0123456789";
  TestServer server([&](const RecordedRequest& r) { return serve_file(r, content); });
  auto fresh = dir / "fresh.mp4";
  // This file was written by the test and not by a download, so the id found on it later can only
  // have been set while it was being continued.
  auto continued = dir.write("continued.mp4", "01234");
  ASSERT_TRUE(download(server.url("/v"), fresh, "vid_a"));
  ASSERT_TRUE(download(server.url("/v"), continued, "vid_b"));
  EXPECT_EQ(os::download_owner(fresh.string()), "vid_a");
  EXPECT_EQ(os::download_owner(continued.string()), "vid_b");
  EXPECT_EQ(read_file(continued), content);
}

TEST_F(DownloadTest, OverwriteDeletesTheOldFileAndSendsNoRange) {
  TestServer server([](const RecordedRequest& r) { return serve_file(r, "fresh"); });
  // The old content is longer than the new one, so writing over it without removing it first would
  // leave a tail that the comparison finds.
  auto path = dir.write("video.mp4", "stale content, longer than the new one");

  auto result = download(server.url("/v"), path, "v1", true);

  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_file(path), "fresh");
  EXPECT_FALSE(server.requests().at(0).header("range"));
}

TEST_F(DownloadTest, PreparationFailuresComeBeforeAnyRequest) {
  TestServer server([](const RecordedRequest& r) { return serve_file(r, "x"); });
  // A regular file in the place of a parent folder makes creating the folders fail. In the second
  // half the target itself is a folder, which overwrite must not delete. Both calls end before the
  // server sees a request.
  auto blocker = dir.write("file", "not a folder");
  auto under_file = download(server.url("/v"), blocker / "sub" / "video.mp4");
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error(), "Not a directory");

  std::filesystem::create_directories(dir / "folder.mp4");
  auto folder = download(server.url("/v"), dir / "folder.mp4", "v1", true);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Is a directory");
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(DownloadTest, OnlyHttpAndHttpsAreFetched) {
  auto secret = dir.write("secret.txt", "local secret");
  auto path = dir / "out.mp4";
  auto direct = download("file://" + secret.string(), path);
  ASSERT_FALSE(direct);
  EXPECT_FALSE(std::filesystem::exists(path));

  // Here the first URL is a permitted one and the file scheme only turns up in the redirect, so
  // looking at the URL passed in is not enough; the limit has to hold for each hop as well.
  TestServer server([&](const RecordedRequest&) {
    return Reply::with(302, {}, {{"Location", "file://" + secret.string()}});
  });
  auto redirected = download(server.url("/v"), path);
  ASSERT_FALSE(redirected);
  EXPECT_NE(read_file(path), "local secret");
}

// A URL the client will never fetch is refused before the disk is touched: no existing file is
// deleted for it, no folder is created for it.
TEST_F(DownloadTest, ARefusedUrlLeavesTheDiskAlone) {
  auto existing = dir.write("keep.mp4", "earlier bytes");
  // Only the beginning of each message is compared. The scheme is reported in lower case however
  // it was written, so "FTP" turns into "ftp".
  const std::pair<std::string, std::string> urls[] = {
      {"file://" + existing.string(), "Protocol \"file\" not supported"},
      {"FTP://host/video", "Protocol \"ftp\" not supported"},
      {"not a url", "URL rejected: "},
      {"http://", "URL rejected: "},
  };
  for (const auto& [url, error] : urls) {
    // Overwrite is the hardest setting for this rule, because it deletes the existing file during
    // preparation. The bytes only survive if the URL is checked before that step.
    auto overwrite = download(url, existing, "v1", true);
    ASSERT_FALSE(overwrite) << url;
    EXPECT_TRUE(overwrite.error().starts_with(error)) << url << ": " << overwrite.error();
    EXPECT_EQ(read_file(existing), "earlier bytes") << url;
    auto nested = download(url, dir / "new" / "folders" / "v.mp4");
    ASSERT_FALSE(nested) << url;
    EXPECT_FALSE(std::filesystem::exists(dir / "new")) << url;
  }
  EXPECT_EQ(registered(), 0u);
}

TEST_F(DownloadTest, UnreachableServerFailsWithTheClientText) {
  auto path = dir / "video.mp4";
  auto result = download(fmt::format("http://127.0.0.1:{}/v", unused_port()), path);
  ASSERT_FALSE(result);
  // The wording belongs to the HTTP client, so the test only asks for some text. A failed download
  // must also create no file and leave the registry again.
  EXPECT_FALSE(result.error().empty());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(registered(), 0u);
}

TEST_F(DownloadTest, DroppedConnectionKeepsItsBytesAndTheNextCallResumes) {
  const std::string content = random_bytes(64 * 1024);
  std::atomic<int> calls{0};
  TestServer server([&](const RecordedRequest& r) {
    Reply reply = serve_file(r, content);
    // Only the first request is cut off. It sends 4,096 bytes every 20 ms and drops the connection
    // after 40,000, so the second call finds a partial file and a server that works.
    if (calls++ == 0) {
      reply.trickle_bytes = 4096;
      reply.trickle_interval = 20ms;
      reply.drop_after = 40'000;
    }
    return reply;
  });
  auto path = dir / "video.mp4";

  auto first = download(server.url("/v"), path);
  ASSERT_FALSE(first);
  auto kept = read_file(path);
  // Everything before the last piece was surely taken off the wire before the reset.
  EXPECT_GE(kept.size(), 40'000u - 4096u);
  EXPECT_LE(kept.size(), 40'000u);
  EXPECT_EQ(kept, content.substr(0, kept.size()));

  auto second = download(server.url("/v"), path);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(server.requests().at(1).header("range"), fmt::format("bytes={}-", kept.size()));
  EXPECT_EQ(read_file(path), content);
}

TEST_F(DownloadTest, ProgressIsThrottledAndCountsUp) {
  const std::string content = random_bytes(48 * 1024);
  TestServer server([&](const RecordedRequest& r) {
    Reply reply = serve_file(r, content);
    reply.trickle_bytes = 1024;
    reply.trickle_interval = 25ms;  // about 1.2 s in all
    return reply;
  });
  auto begin = std::chrono::steady_clock::now();
  auto result = download(server.url("/v"), dir / "video.mp4");
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - begin);
  ASSERT_TRUE(result) << result.error();

  auto events = progress_events();
  // At most one event per started 250 ms, plus the final one; more than the final one here.
  EXPECT_LE(events.size(), static_cast<std::size_t>(elapsed.count() / 250 + 2));
  EXPECT_GE(events.size(), 2u);
  std::uint64_t previous = 0;
  for (const auto& e : events) {
    EXPECT_EQ(e["videoId"], "v1");
    EXPECT_EQ(e["totalBytes"], content.size());
    auto done = e["downloadedBytes"].get<std::uint64_t>();
    EXPECT_GE(done, previous);
    EXPECT_DOUBLE_EQ(e["progress"].get<double>(),
                     static_cast<double>(done) / static_cast<double>(content.size()) * 100.0);
    previous = done;
  }
  EXPECT_EQ(events.back()["downloadedBytes"], content.size());
}

// A body trickled slowly enough that the test can act while it flows.
Reply slow_file(const RecordedRequest& r, const std::string& content) {
  Reply reply = serve_file(r, content);
  // At 2,048 bytes every 20 ms, the 256 KiB bodies used below need 128 pieces, or about 2.5
  // seconds. That leaves time to step in before the download ends by itself.
  reply.trickle_bytes = 2048;
  reply.trickle_interval = 20ms;
  return reply;
}

TEST_F(DownloadTest, PauseMidBodyThenResumeFromTheFileSize) {
  const std::string content = random_bytes(256 * 1024);
  TestServer server([&](const RecordedRequest& r) {
    if (range_start(r)) return serve_file(r, content);  // the resume runs at full speed
    return slow_file(r, content);
  });
  auto path = dir / "video.mp4";
  auto running = start_download(server.url("/v"), path);
  // Waits until bytes have reached the disk, so that the pause hits the middle of the body. The
  // check of ec is needed because file_size returns the largest possible value on an error, and a
  // missing file would pass as larger than 8192.
  ASSERT_TRUE(eventually([&] {
    std::error_code ec;
    return std::filesystem::file_size(path, ec) > 8192 && !ec;
  }));

  auto paused = h.run(pause_download(h.ctx(), "v1"));
  ASSERT_TRUE(paused);
  // True says that a running download was stopped. With nothing running the command gives false,
  // but the pause stands all the same.
  EXPECT_EQ(*paused, true);
  auto result = running.get();
  ASSERT_TRUE(result) << result.error();
  // A pause is a successful result with its own status, not an error, and it carries neither sizes
  // nor a digest.
  EXPECT_EQ(*result, (json{{"status", "paused"}}));
  EXPECT_EQ(registered(), 0u);
  auto kept = read_file(path);
  ASSERT_LT(kept.size(), content.size());
  EXPECT_EQ(kept, content.substr(0, kept.size()));

  // The pause stands until the page clears it.
  auto still_paused = download(server.url("/v"), path);
  ASSERT_TRUE(still_paused);
  EXPECT_EQ(*still_paused, (json{{"status", "paused"}}));

  EXPECT_EQ(*h.run(start_download_transfer(h.ctx(), "v1")), true);
  auto resumed = download(server.url("/v"), path);
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ((*resumed)["status"], "completed");
  EXPECT_EQ(server.requests().back().header("range"), fmt::format("bytes={}-", kept.size()));
  EXPECT_EQ(read_file(path), content);
}

TEST_F(DownloadTest, StandingPauseStopsADownloadThatIsNotRunningYet) {
  TestServer server([](const RecordedRequest& r) { return serve_file(r, "0123456789"); });
  EXPECT_EQ(*h.run(pause_download(h.ctx(), "v1")), false);

  auto result = download(server.url("/v"), dir / "video.mp4");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, (json{{"status", "paused"}}));
  EXPECT_EQ(registered(), 0u);
  EXPECT_EQ(server.request_count(), 0u);

  // Another id is not affected, and start clears the pause whether or not one stood.
  EXPECT_EQ((*download(server.url("/v"), dir / "other.mp4", "v2"))["status"], "completed");
  EXPECT_EQ(*h.run(start_download_transfer(h.ctx(), "v1")), true);
  EXPECT_EQ(*h.run(start_download_transfer(h.ctx(), "v1")), true);
  EXPECT_EQ((*download(server.url("/v"), dir / "video.mp4"))["status"], "completed");
}

TEST_F(DownloadTest, PauseAllStopsEveryRunningDownloadButNotLaterOnes) {
  EXPECT_EQ(*h.run(pause_all_downloads(h.ctx())), 0);
  // The epoch moves on even when there was nothing to pause. A download compares it with the value
  // it took at its own start, so calls made later are not affected.
  EXPECT_EQ(h.state.download_pause_epoch.load(), 1u);

  const std::string content = random_bytes(256 * 1024);
  TestServer server([&](const RecordedRequest& r) { return slow_file(r, content); });
  auto a = start_download(server.url("/a"), dir / "a.mp4", "a");
  auto b = start_download(server.url("/b"), dir / "b.mp4", "b");
  // Both must be in the registry first, because the count of 2 expected below covers registered
  // downloads.
  ASSERT_TRUE(eventually([&] { return registered() == 2; }));

  EXPECT_EQ(*h.run(pause_all_downloads(h.ctx())), 2);
  EXPECT_EQ(*a.get(), (json{{"status", "paused"}}));
  EXPECT_EQ(*b.get(), (json{{"status", "paused"}}));
  EXPECT_EQ(registered(), 0u);

  // No standing pause was left behind: a new call runs to the end without a start command.
  TestServer fast([&](const RecordedRequest& r) { return serve_file(r, content); });
  auto again = download(fast.url("/a"), dir / "a.mp4", "a");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(read_file(dir / "a.mp4"), content);
}

// A pause-all that runs after a download took its epoch snapshot but before it registered finds
// nothing to cancel; the download must notice the new epoch itself.
TEST_F(DownloadTest, PauseAllBeforeRegistrationIsCaughtByTheEpoch) {
  TestServer server([](const RecordedRequest& r) {
    Reply reply = serve_file(r, "0123456789");
    reply.delay = 3s;  // keeps the transfer in flight while the test acts
    return reply;
  });
  // Holding the registry's lock stops the download exactly at its registration: it can take its
  // snapshot and create the folder, but cannot enter itself until the release.
  EngineHarness::Hold hold(h, h.state.download_tasks);
  auto running = start_download(server.url("/v"), dir / "new" / "video.mp4");
  // The parent folder appears during preparation, after the epoch snapshot.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir / "new"); }));
  // The epoch is raised by hand because the test itself holds the lock that the real command needs
  // for going through the registry.
  h.state.download_pause_epoch.fetch_add(1);  // what pause_all_downloads does before draining
  hold.release();

  auto result = running.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, (json{{"status", "paused"}}));
  EXPECT_EQ(registered(), 0u);
  EXPECT_EQ(server.request_count(), 0u);  // stopped before its request went out
}

TEST_F(DownloadTest, PauseDuringPreparationIsCaughtAfterRegistration) {
  TestServer server([](const RecordedRequest& r) {
    Reply reply = serve_file(r, "0123456789");
    reply.delay = 3s;
    return reply;
  });
  EngineHarness::Hold hold(h, h.state.download_tasks);
  auto running = start_download(server.url("/v"), dir / "new" / "video.mp4");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir / "new"); }));
  // Started and not run, so that the test can go on to release the lock even if the pause has to
  // wait for it.
  auto pause = h.start(pause_download(h.ctx(), "v1"));
  hold.release();

  EXPECT_EQ(*running.get(), (json{{"status", "paused"}}));
  // This only asks that the command succeeded, not for the value in it. Whether it finds a
  // registered download depends on which of the two gets the lock first.
  EXPECT_TRUE(pause.get());
  EXPECT_EQ(registered(), 0u);
}

// Two calls for one id never write the file at the same time: the later one stops the earlier,
// waits for it, and resumes from whatever it left.
TEST_F(DownloadTest, SecondCallForTheSameIdTakesOverFromTheFirst) {
  const std::string content = random_bytes(256 * 1024);
  std::atomic<int> calls{0};
  TestServer server([&](const RecordedRequest& r) {
    // Only the first request is slow. It is still in flight when the second call arrives, and that
    // one can then finish quickly.
    if (calls++ == 0) return slow_file(r, content);
    return serve_file(r, content);
  });
  auto path = dir / "video.mp4";
  auto first = start_download(server.url("/v"), path);
  ASSERT_TRUE(eventually([&] {
    std::error_code ec;
    return std::filesystem::file_size(path, ec) > 8192 && !ec;
  }));

  auto second = download(server.url("/v"), path);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)["status"], "completed");
  // The first call ends as paused although no pause command was given. Being replaced leaves no
  // standing pause behind, or the second call with the same id could not have completed.
  EXPECT_EQ(*first.get(), (json{{"status", "paused"}}));
  EXPECT_EQ(read_file(path), content);
  EXPECT_EQ(registered(), 0u);
}

}  // namespace
}  // namespace vantri::test
