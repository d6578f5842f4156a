// Upload handles, chunk uploads, the upload registry and the abort of an upload session, against
// a scripted local server standing in for the storage and the service.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/host/digest.h"
#include "core/host/os/utf8.h"
#include "core/transfer/chunk_upload.h"
#include "core/transfer/upload_handles.h"
#include "core/transfer/upload_registry.h"
#include "tests/core/support/temp_dir.h"
#include "tests/core/support/test_server.h"
#include "tests/core/transfer_test_harness.h"

namespace vantri::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A plain success as the storage gives it. The default ETag carries its quotes, so a test that
// expects `part-etag` also sees them stripped. It is not 32 hex digits, so it claims no MD5 and
// fits a body of any content.
Reply stored(std::string etag = "\"part-etag\"") {
  return Reply::with(200, {}, {{"ETag", std::move(etag)}});
}

// Expected digests are taken over the whole buffer in a single update, independent of how the
// upload splits its reads, so a match shows that exactly these bytes were hashed, in order.
std::string md5_hex(std::string_view bytes) {
  host::Md5 md5;
  md5.update(bytes);
  return md5.hex();
}

// The error of a failed command, or "" when it succeeded.
std::string error_of(const CommandResult& r) {
  // The result is tested first because error() is meant for a failed command. The empty string
  // lets a test compare with one expected text and still fail clearly when the command
  // unexpectedly succeeded.
  return r ? std::string() : r.error();
}

// Holds every answer until open() (or a safety limit), so that requests stay in flight.
class Gate {
 public:
  // Runs inside the server's handler and blocks it by polling every 5 ms. The limit of 10 s lets
  // the handler return even when a test stops early without calling open(). Tests that wait for
  // several gated requests at once rely on the server running its handlers in parallel.
  Reply wait_then(Reply reply) {
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!open_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    return reply;
  }
  // A gate opens once and has no way to close again, so each test makes its own. The flag is
  // atomic because the test thread sets it while server threads read it.
  void open() { open_ = true; }
  ~Gate() { open(); }

 private:
  std::atomic<bool> open_{false};
};

// GoogleTest builds a new fixture for each test, so handle numbers start again from zero and no
// pause carries over. Of the helpers, from_handle, from_path and in_flight block until their
// command has ended; start_chunk hands back a future for tests that must act while a request is
// still open.
class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override { file = dir.write("video.mov", content); }

  // Opens one more handle on each call and leaves it open. EXPECT_TRUE stands here because
  // GoogleTest's ASSERT macros can be used just in functions that return void.
  std::string open_handle() {
    auto opened = h.run(open_upload_file(h.ctx(), file.string()));
    EXPECT_TRUE(opened) << opened.error();
    return (*opened)["handleId"].get<std::string>();
  }
  // The two optional arguments keep "not given" apart from "given but empty". Without a transfer
  // id the chunk is not entered in the upload registry, so no pause can reach it.
  CommandResult from_handle(const std::string& handle, std::uint64_t offset, std::uint64_t length,
                            const std::string& url,
                            std::optional<std::string> content_type = std::nullopt,
                            std::optional<std::string> transfer_id = std::nullopt) {
    return h.run(upload_chunk_from_handle(
        h.ctx(), ChunkArgs{handle, offset, length, url, content_type, transfer_id}));
  }
  // Sends the first 1000 bytes without waiting for the answer. A test that needs the request to
  // stay open pairs this with a Gate and waits until the server has seen it before going on.
  std::future<CommandResult> start_chunk(const std::string& handle, const std::string& url,
                                         std::optional<std::string> transfer_id) {
    return h.start(upload_chunk_from_handle(
        h.ctx(), ChunkArgs{handle, 0, 1000, url, std::nullopt, std::move(transfer_id)}));
  }
  // The same ChunkArgs as for a handle, but its first field now holds a path: this command opens
  // the file itself for the one chunk.
  CommandResult from_path(const std::filesystem::path& path, std::uint64_t offset,
                          std::uint64_t length, const std::string& url) {
    return h.run(upload_chunk_to_url(
        h.ctx(), ChunkArgs{path.string(), offset, length, url, std::nullopt, std::nullopt}));
  }
  std::size_t in_flight() {
    // The state comes in as a parameter and not as a capture. A coroutine keeps its parameters in
    // its own frame, but reaches captures through the lambda object, which is a temporary here.
    return h.run([](TransferState& s) -> Task<std::size_t> {
      auto requests = co_await s.upload_requests.lock();
      std::size_t n = 0;
      // The registry maps a transfer id to its open requests, so the sizes are added up: two
      // chunks of t1 and one of t2 give 3, where the number of map entries would give 2.
      for (const auto& [id, entry] : *requests) n += entry.size();
      co_return n;
    }(h.state));
  }

  EngineHarness h;
  TempDir dir;
  // Random bytes make a chunk read from a wrong offset differ from the expected one, which a
  // constant fill would hide. The size of 100,000 is repeated as a literal in the range tests and
  // their messages, so both must change together.
  const std::string content = random_bytes(100'000, 11);
  std::filesystem::path file;
};

TEST_F(UploadTest, HandlesAreNumberedFromZeroAndNeverReused) {
  auto opened = h.run(open_upload_file(h.ctx(), file.string()));
  ASSERT_TRUE(opened) << opened.error();
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The identity is the device number and the inode number joined by a colon. The inode alone
  // would not do, since it is unique just within one file system.
  const std::string identity = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  // The whole object is compared, so a field added to the answer fails here too.
  EXPECT_EQ(
      *opened,
      (json{{"handleId", "upload_handle_0"}, {"fileSize", 100'000}, {"fileIdentity", identity}}));

  // Closing answers whether there was something to close: true the first time, then false for the
  // same handle and for one that was never given out. Neither false is an error, so a caller may
  // close twice.
  EXPECT_EQ(*h.run(close_upload_file(h.ctx(), "upload_handle_0")), true);
  EXPECT_EQ(*h.run(close_upload_file(h.ctx(), "upload_handle_0")), false);
  EXPECT_EQ(*h.run(close_upload_file(h.ctx(), "upload_handle_99")), false);
  // The number moves on although handle 0 is closed. Were it reused, a late chunk still naming the
  // old handle would read from another file.
  EXPECT_EQ(open_handle(), "upload_handle_1");

  auto missing = h.run(open_upload_file(h.ctx(), (dir / "gone.mov").string()));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "File not found: " + (dir / "gone.mov").string());
  EXPECT_EQ(open_handle(), "upload_handle_2");  // a failed open takes no number
}

TEST_F(UploadTest, ChunkIsOnePutOfExactlyTheRange) {
  TestServer server([](const RecordedRequest&) { return stored(); });
  auto handle = open_handle();

  // The query string carries parameters a presigned URL depends on, so the target is later
  // compared character for character.
  auto result =
      from_handle(handle, 1'000, 50'000, server.url("/bucket/part?partNumber=2&X-Sig=abc"));

  ASSERT_TRUE(result) << result.error();
  // The digest covers the 50,000 bytes of the part and not the whole file.
  EXPECT_EQ(*result,
            (json{{"etag", "part-etag"}, {"md5", md5_hex(content.substr(1'000, 50'000))}}));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "PUT");
  EXPECT_EQ(r.target, "/bucket/part?partNumber=2&X-Sig=abc");
  EXPECT_EQ(r.header("content-length"), "50000");
  EXPECT_EQ(r.header("content-type"), "application/octet-stream");
  EXPECT_EQ(r.body, content.substr(1'000, 50'000));
  // The same request a whole buffer would have made: no chunked encoding, no 100-continue, and
  // nothing but the documented headers.
  EXPECT_FALSE(r.header("transfer-encoding"));
  // An Expect header would make the client wait for an interim answer before it sends the body.
  EXPECT_FALSE(r.header("expect"));
  EXPECT_FALSE(r.header("user-agent"));
  EXPECT_FALSE(r.header("authorization"));
  EXPECT_EQ(r.header("accept"), "*/*");
}

TEST_F(UploadTest, BothCommandsSendTheSameBytes) {
  TestServer server([](const RecordedRequest&) { return stored(); });
  auto handle = open_handle();
  // 99,000 + 1,000 is exactly the file's size, so the last byte is included and substr needs no
  // length below.
  ASSERT_TRUE(from_handle(handle, 99'000, 1'000, server.url("/p")));
  ASSERT_TRUE(from_path(file, 99'000, 1'000, server.url("/p")));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, content.substr(99'000));
  EXPECT_EQ(requests[1].body, requests[0].body);
  // Both calls use the same server and path, so even headers derived from the URL must agree.
  EXPECT_EQ(requests[1].headers, requests[0].headers);
}

TEST_F(UploadTest, ContentTypeIsSentAsGiven) {
  TestServer server([](const RecordedRequest&) { return stored(); });
  auto handle = open_handle();
  ASSERT_TRUE(from_handle(handle, 0, 10, server.url("/p"), "video/quicktime"));
  // An empty string is a value of its own. It must not fall back to application/octet-stream,
  // which is what a chunk without a content type gets.
  ASSERT_TRUE(from_handle(handle, 0, 10, server.url("/p"), ""));
  auto requests = server.requests();
  EXPECT_EQ(requests[0].header("content-type"), "video/quicktime");
  EXPECT_EQ(requests[1].header("content-type"), "");  // present, and empty
}

TEST_F(UploadTest, AContentTypeThatWouldAddHeadersIsRefusedUnsent) {
  TestServer server([](const RecordedRequest&) { return stored(); });
  auto handle = open_handle();
  // CR LF ends a header line, so sent as it is this value would put a second header into the
  // request.
  const std::string injected = "video/mp4\r\nX-Injected: 1";
  auto by_handle = from_handle(handle, 0, 10, server.url("/p"), injected);
  // With a transfer id the chunk also involves the registry. The in_flight() check at the end
  // shows that the refusal leaves no entry behind there.
  auto by_handle_tracked = from_handle(handle, 0, 10, server.url("/p"), injected, "t-1");
  auto by_path = h.run(upload_chunk_to_url(
      h.ctx(), ChunkArgs{file.string(), 0, 10, server.url("/p"), injected, std::nullopt}));
  for (const auto* result : {&by_handle, &by_handle_tracked, &by_path}) {
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error(),
              "Upload request failed: Invalid value for request header Content-Type: control "
              "characters are not allowed");
  }
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(in_flight(), 0u);
}

TEST_F(UploadTest, RangeChecksComeBeforeAnyRequest) {
  TestServer server([](const RecordedRequest&) { return stored(); });
  auto handle = open_handle();

  // Up to the end is fine, as is a chunk of length 0 (a PUT with Content-Length 0).
  EXPECT_TRUE(from_handle(handle, 90'000, 10'000, server.url("/p")));
  // Offset 100,000 with length 0 touches no byte beyond the end, so it is a valid range. An offset
  // equal to the size is refused as soon as the length is 1.
  EXPECT_TRUE(from_handle(handle, 100'000, 0, server.url("/p")));
  ASSERT_EQ(server.request_count(), 2u);
  EXPECT_EQ(server.requests()[1].header("content-length"), "0");
  EXPECT_EQ(server.requests()[1].body, "");

  struct Case {
    std::uint64_t offset, length;
  };
  // 90,000 + 10,001 is one byte too many. 100,001 lies past the end even with length 0. The last
  // pair wraps: the highest 64-bit value plus 2 is 1, so a check that compared the plain sum with
  // the size would accept it.
  for (auto c : {Case{90'000, 10'001}, Case{100'001, 0}, Case{~0ull, 2}}) {
    auto by_handle = from_handle(handle, c.offset, c.length, server.url("/p"));
    ASSERT_FALSE(by_handle);
    EXPECT_EQ(by_handle.error(),
              fmt::format("Chunk range exceeds file size: offset={}, length={}, fileSize=100000",
                          c.offset, c.length));
    auto by_path = from_path(file, c.offset, c.length, server.url("/p"));
    ASSERT_FALSE(by_path);
    EXPECT_EQ(by_path.error(), by_handle.error());
  }

  // Neither a handle that is not open nor a path that does not exist gets as far as the range
  // check, so each has its own message. The final count is still the 2 of the valid chunks above.
  auto unknown = from_handle("upload_handle_42", 0, 1, server.url("/p"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(),
            "Upload handle not found: upload_handle_42. File may have been closed or session "
            "expired.");
  auto gone = from_path(dir / "gone.mov", 0, 1, server.url("/p"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(),
            "Cannot open file: No such file or directory \u2014 does it still exist?");
  EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(UploadTest, HandleKeepsTheSizeSeenAtOpen) {
  TestServer server([](const RecordedRequest&) { return stored(); });
  auto handle = open_handle();

  // Grown: the handle still allows only the old size.
  dir.write("video.mov", content + "more bytes");
  // The path now holds 100,010 bytes, so byte 100,000 does exist. It is refused because the limit
  // is the size recorded at the open.
  auto beyond = from_handle(handle, 100'000, 1, server.url("/p"));
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error(),
            "Chunk range exceeds file size: offset=100000, length=1, fileSize=100000");

  // Shrunk: the read fails, before anything is sent.
  ASSERT_EQ(::truncate(file.c_str(), 60'000), 0);
  // 50,000 + 20,000 is 70,000, within the recorded 100,000, so the range check lets it pass. The
  // file now ends at 60,000, so the read comes up 10,000 bytes short.
  auto short_read = from_handle(handle, 50'000, 20'000, server.url("/p"));
  ASSERT_FALSE(short_read);
  // Just the fixed part of the message is compared; the reason after it is left open and shown
  // when the check fails.
  EXPECT_TRUE(short_read.error().starts_with("Read failed (offset=50000, length=20000): "))
      << short_read.error();
  EXPECT_EQ(server.request_count(), 0u);
  // The handle stays usable for what is still there.
  EXPECT_TRUE(from_handle(handle, 0, 60'000, server.url("/p")));
}

// The page compares a handle's identity with the file it queued: a file moved over the path
// before the open is a different file, one rewritten in place is the same.
TEST_F(UploadTest, AnOpenNamesTheIdentityOfTheFileItReads) {
  // A lambda that returns a value cannot use ASSERT_TRUE, so a failed open is reported and then
  // answered with an empty identity.
  auto identity = [&](const std::string& path) {
    auto opened = h.run(open_upload_file(h.ctx(), path));
    EXPECT_TRUE(opened) << opened.error();
    return opened ? (*opened)["fileIdentity"].get<std::string>() : std::string();
  };
  const std::string first = identity(file.string());
  dir.write("video.mov", random_bytes(100'000, 12));  // rewritten in place
  EXPECT_EQ(identity(file.string()), first);
  // The copy is made while the first file still exists, so the two must have different inodes.
  // Deleting the first and then writing a new one could be given the same inode number again. The
  // copy has the content the file began with, so nothing but the identity tells them apart.
  auto copy = dir.write("copy.mov", content);
  std::filesystem::rename(copy, file);
  EXPECT_NE(identity(file.string()), first);
}

TEST_F(UploadTest, UnreadableFileFailsBeforeAnyRequest) {
  TestServer server([](const RecordedRequest&) { return stored(); });
  std::filesystem::create_directories(dir / "folder");
  auto opened = h.run(open_upload_file(h.ctx(), (dir / "folder").string()));
  ASSERT_TRUE(opened) << opened.error();  // a folder opens, as it does for reading
  // The size of a folder is whatever the file system reports, so the expected messages are built
  // from it. It must not be 0: a chunk of length 0 has nothing to read and would not fail.
  auto size = (*opened)["fileSize"].get<std::uint64_t>();
  ASSERT_GT(size, 0u);
  auto read = from_handle((*opened)["handleId"].get<std::string>(), 0, size, server.url("/p"));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), fmt::format("Read failed (offset=0, length={}): Is a directory", size));

  // By path the same failure also quotes the file size, which the message for a handle leaves out.
  auto by_path = from_path(dir / "folder", 0, size, server.url("/p"));
  ASSERT_FALSE(by_path);
  EXPECT_EQ(by_path.error(),
            fmt::format("Read failed (offset=0, length={0}, fileSize={0}): Is a directory", size));
  EXPECT_EQ(server.request_count(), 0u);
}

// A FIFO (or any other special file) as the upload source answers an error at once: its open
// would otherwise wait for a writer that never comes, and so would the command.
TEST_F(UploadTest, ASpecialFileIsRefusedWithoutWaiting) {
  TestServer server([](const RecordedRequest&) { return stored(); });
  const auto fifo = dir / "pipe.mov";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Started and not run: run() would block on a command that hangs, and the test could not report
  // it. Both are started before either is waited for, so one hang does not keep the other from
  // being tried.
  auto opened = h.start(open_upload_file(h.ctx(), fifo.string()));
  auto by_path = h.start(upload_chunk_to_url(
      h.ctx(), ChunkArgs{fifo.string(), 0, 1, server.url("/p"), std::nullopt, std::nullopt}));
  // Generous: this only tells a hang from an answer.
  ASSERT_EQ(opened.wait_for(30s), std::future_status::ready) << "open_upload_file hangs";
  ASSERT_EQ(by_path.wait_for(30s), std::future_status::ready) << "upload_chunk_to_url hangs";
  // The two commands word the same refusal differently: the open names the path, the chunk upload
  // does not. Both texts are fixed here.
  auto open_result = opened.get();
  ASSERT_FALSE(open_result);
  EXPECT_EQ(open_result.error(),
            "Cannot open file: " + fifo.string() + " \u2014 Not a regular file");
  auto chunk_result = by_path.get();
  ASSERT_FALSE(chunk_result);
  EXPECT_EQ(chunk_result.error(),
            "Cannot open file: Not a regular file \u2014 does it still exist?");
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(UploadTest, ClosingAHandleDoesNotBreakAChunkInFlight) {
  // Declared before the server, so it is destroyed after it: the handler holds a reference to the
  // gate. The other gated tests keep the same order.
  Gate gate;
  TestServer server([&](const RecordedRequest&) { return gate.wait_then(stored()); });
  auto handle = open_handle();
  auto chunk = start_chunk(handle, server.url("/p"), std::nullopt);
  // The close must come while the request is open. Without this wait it could overtake the chunk,
  // which would then fail because its handle is not found.
  ASSERT_TRUE(eventually([&] { return server.request_count() == 1; }));
  // True means that the handle was still registered and is now gone, although the chunk is using
  // its file.
  EXPECT_EQ(*h.run(close_upload_file(h.ctx(), handle)), true);
  gate.open();
  auto result = chunk.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(server.requests()[0].body, content.substr(0, 1000));
}

// One form of the ETag header. With `header` unset the server sends no ETag at all, which differs
// from sending one that holds just quotes, though both end in the same failure.
struct EtagCase {
  const char* name;
  std::optional<std::string> header;
  std::string etag;  // empty: the no-ETag failure
};
// GoogleTest finds this by the type of its argument, so it must stay in the same namespace as
// EtagCase. Without it, a failing case would be printed as raw bytes.
void PrintTo(const EtagCase& c, std::ostream* os) {
  *os << c.name;
}

class EtagTest : public UploadTest, public ::testing::WithParamInterface<EtagCase> {};

TEST_P(EtagTest, QuotesAreStripped) {
  const auto& c = GetParam();
  TestServer server([&](const RecordedRequest&) {
    // Built without stored(), which adds an ETag to every reply; the missing header could not be
    // tested with it.
    Reply reply = Reply::with(200);
    if (c.header) reply.headers.emplace_back("ETag", *c.header);
    return reply;
  });
  auto result = from_handle(open_handle(), 10, 20, server.url("/p"));
  if (c.etag.empty()) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "No ETag returned from S3 for chunk (offset=10, len=20)");
  } else {
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["etag"], c.etag);
  }
}

// Quotes go from both ends, however many there are: doubled ones leave `abc`. The weak form begins
// with W, so nothing is removed in front and just the last quote goes, leaving `W/"abc`. A pair of
// quotes with nothing between them strips to an empty string and counts as no ETag, as does a
// value with bytes outside ASCII. The names become part of the test names, so they hold letters
// and digits alone.
INSTANTIATE_TEST_SUITE_P(Forms, EtagTest,
                         ::testing::Values(EtagCase{"Quoted", "\"v2-9b2cf535\"", "v2-9b2cf535"},
                                           EtagCase{"Bare", "abc123", "abc123"},
                                           EtagCase{"Weak", "W/\"abc\"", "W/\"abc"},
                                           EtagCase{"DoubledQuotes", "\"\"abc\"\"", "abc"},
                                           EtagCase{"OnlyQuotes", "\"\"", ""},
                                           EtagCase{"Missing", std::nullopt, ""},
                                           EtagCase{"NotPlainText", "\"caf\xC3\xA9\"", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// The part's MD5 is computed from the bytes as they are read for sending. An ETag of 32 hex
// digits claims the MD5 of what the storage stored: it must be the same, or the chunk fails and
// is never reported done. Any other ETag (a multipart form, an encrypting store's) claims
// nothing, and the ETag is always answered exactly as stored.
struct Md5EtagCase {
  const char* name;
  // A function and not a string: the parameters are built outside the fixture, whose content is
  // not available there, so the ETag is worked out from the part inside the test.
  std::function<std::string(const std::string& sent)> etag;
  std::vector<std::pair<std::string, std::string>> extra_headers;
  bool accepted;
};
void PrintTo(const Md5EtagCase& c, std::ostream* os) {
  *os << c.name;
}

class Md5EtagTest : public UploadTest, public ::testing::WithParamInterface<Md5EtagCase> {};

TEST_P(Md5EtagTest, StoredPartMustMatchWhatWasSent) {
  const auto& c = GetParam();
  // The part starts inside the file and ends before its end, so a digest over the whole file, or
  // one from offset 0, would not match.
  const std::string sent = content.substr(4'000, 60'000);
  const std::string etag = c.etag(sent);
  TestServer server([&](const RecordedRequest&) {
    Reply reply = stored("\"" + etag + "\"");
    for (const auto& h : c.extra_headers) reply.headers.push_back(h);
    return reply;
  });
  // Both commands must make the same check, so each runs against the same server and the same
  // answer.
  for (bool by_handle : {true, false}) {
    SCOPED_TRACE(by_handle ? "from handle" : "from path");
    auto result = by_handle ? from_handle(open_handle(), 4'000, 60'000, server.url("/p"))
                            : from_path(file, 4'000, 60'000, server.url("/p"));
    if (c.accepted) {
      ASSERT_TRUE(result) << result.error();
      // The ETag is compared as the server sent it. In the case with capitals it comes back in
      // capitals while `md5` stays in lower case, so the comparison inside ignores case but the
      // answer is not rewritten.
      EXPECT_EQ(*result, (json{{"etag", etag}, {"md5", md5_hex(sent)}}));
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(),
                fmt::format("Chunk (offset=4000, len=60000) was stored altered: sent MD5 {}, "
                            "storage reports ETag {}",
                            md5_hex(sent), etag));
    }
  }
}

// The last two cases look close to an MD5. The multipart form has 32 hex digits but goes on with
// `-2`, so its length rules it out. The 32 letters `e` are all hex digits and would pass for an
// MD5 that does not match; the encryption header is what tells that they claim nothing.
INSTANTIATE_TEST_SUITE_P(
    Forms, Md5EtagTest,
    ::testing::Values(
        Md5EtagCase{"SameMd5", [](const std::string& s) { return md5_hex(s); }, {}, true},
        Md5EtagCase{"SameMd5InCapitals",
                    [](const std::string& s) {
                      std::string upper = md5_hex(s);
                      for (auto& ch : upper) ch = static_cast<char>(std::toupper(ch));
                      return upper;
                    },
                    {},
                    true},
        Md5EtagCase{"StoredBytesDiffer",
                    [](const std::string& s) {
                      std::string altered = s;
                      // One flipped bit at byte 100 leaves the length as it was, so the digest
                      // alone can show the difference.
                      altered[100] ^= 1;
                      return md5_hex(altered);
                    },
                    {},
                    false},
        Md5EtagCase{"MultipartFormClaimsNothing",
                    [](const std::string&) { return "0123456789abcdef0123456789abcdef-2"; },
                    {},
                    true},
        Md5EtagCase{"EncryptingStoreClaimsNothing",
                    [](const std::string&) { return std::string(32, 'e'); },
                    {{"x-amz-server-side-encryption", "aws:kms"}},
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

// A redirect sends the body again from its start; only the last sending is hashed.
TEST_F(UploadTest, ABodySentAgainAfterARedirectIsHashedOnce) {
  const std::string sent = content.substr(0, 30'000);
  TestServer server([&](const RecordedRequest& r) {
    // Status 307 keeps the method and the body, so the client has to send the 30,000 bytes a
    // second time. A hash that ran on across both sendings would cover 60,000 bytes and match
    // neither the part nor the ETag.
    if (r.target == "/first") return Reply::with(307, {}, {{"Location", "/second"}});
    // This ETag is the MD5 of what really arrived, so the upload's own comparison runs here as
    // well.
    return stored("\"" + md5_hex(r.body) + "\"");
  });
  auto result = from_handle(open_handle(), 0, 30'000, server.url("/first"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["md5"], md5_hex(sent));
  ASSERT_EQ(server.request_count(), 2u);
  EXPECT_EQ(server.requests()[1].body, sent);
}

TEST_F(UploadTest, ErrorAnswersQuoteTheStartOfTheirBody) {
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>AccessDenied</Code>"
      "<Message>Request has expired</Message></Error>";
  // The euro sign takes three bytes, at positions 498 to 500, so a cut after 500 bytes would keep
  // two of them.
  const std::string long_body = std::string(498, 'x') + "\xE2\x82\xAC" + std::string(100, 'y');
  // The bytes FF and FE cannot occur in UTF-8. Each is replaced by its own U+FFFD, which is the
  // three bytes EF BF BD in the expected text.
  const std::string broken = "bad \xFF\xFE bytes";
  struct Case {
    int status;
    std::string body;
    std::string expected;
  };
  for (const auto& c :
       {Case{403, xml,
             "S3 upload returned HTTP 403 Forbidden for chunk (offset=0, len=100): " + xml},
        // The cut at 500 bytes would split the euro sign: the whole sign goes.
        Case{500, long_body,
             "S3 upload returned HTTP 500 Internal Server Error for chunk (offset=0, len=100): " +
                 std::string(498, 'x')},
        Case{400, broken,
             "S3 upload returned HTTP 400 Bad Request for chunk (offset=0, len=100): bad "
             "\xEF\xBF\xBD\xEF\xBF\xBD bytes"},
        Case{503, "",
             "S3 upload returned HTTP 503 Service Unavailable for chunk (offset=0, len=100): "}}) {
    TestServer server([&](const RecordedRequest&) { return Reply::with(c.status, c.body); });
    auto result = from_handle(open_handle(), 0, 100, server.url("/p"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.expected);
  }
}

TEST_F(UploadTest, UnreachableStorageIsARequestFailure) {
  auto url = fmt::format("http://127.0.0.1:{}/p", unused_port());
  auto by_handle = from_handle(open_handle(), 0, 100, url);
  ASSERT_FALSE(by_handle);
  EXPECT_TRUE(by_handle.error().starts_with("Upload request failed: ")) << by_handle.error();
  auto by_path = from_path(file, 0, 100, url);
  ASSERT_FALSE(by_path);
  EXPECT_TRUE(by_path.error().starts_with("Upload request failed: ")) << by_path.error();
  // The target exists and can be read, so this failure comes from the URL's scheme and not from a
  // missing file.
  auto local = from_path(file, 0, 100, "file://" + file.string());
  ASSERT_FALSE(local);
  EXPECT_TRUE(local.error().starts_with("Upload request failed: ")) << local.error();
}

TEST(TextExcerpt, RepairsAndCutsOnCharacterBoundaries) {
  struct Case {
    std::string in, lossy;
  };
  for (const auto& c :
       {Case{"plain", "plain"}, Case{"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        Case{"a\x80z", "a\xEF\xBF\xBDz"}, Case{"\xE2\x82", "\xEF\xBF\xBD"},  // cut short: one mark
        Case{"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},        // surrogate
        Case{"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"}}) {
    EXPECT_EQ(os::utf8::to_lossy(c.in), c.lossy);
  }
  // The literal is in two pieces because a hex escape takes in every hex digit that follows:
  // `\xAC` directly before `cd` would be read as one longer escape.
  const std::string text =
      "ab\xE2\x82\xAC"
      "cd";
  // The limit counts bytes. The text is 2 bytes, then 3 for the euro sign, then 2 more, so limit 4
  // falls back to 2, limit 5 takes the whole sign, and a limit past the end returns everything.
  EXPECT_EQ(os::utf8::prefix(text, 2), "ab");
  EXPECT_EQ(os::utf8::prefix(text, 4), "ab");
  EXPECT_EQ(os::utf8::prefix(text, 5), "ab\xE2\x82\xAC");
  EXPECT_EQ(os::utf8::prefix(text, 100), text);
}

// The upload registry.

TEST_F(UploadTest, StandingPauseRefusesChunksWithoutTraffic) {
  TestServer server([](const RecordedRequest&) { return stored(); });
  auto handle = open_handle();
  // The answer is the number of requests cancelled, here none, but the pause stands all the same
  // and refuses later chunks.
  EXPECT_EQ(*h.run(pause_upload(h.ctx(), "t1")), 0);

  auto refused = from_handle(handle, 0, 10, server.url("/p"), std::nullopt, "t1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Upload paused");
  EXPECT_EQ(server.request_count(), 0u);
  // Other transfers and chunks without a transfer id go on.
  EXPECT_TRUE(from_handle(handle, 0, 10, server.url("/p"), std::nullopt, "t2"));
  EXPECT_TRUE(from_handle(handle, 0, 10, server.url("/p")));

  // Starting the transfer lifts the pause; a new chunk alone does not, as the refusal above shows.
  EXPECT_EQ(*h.run(start_upload_transfer(h.ctx(), "t1")), true);
  EXPECT_EQ(*h.run(start_upload_transfer(h.ctx(), "t1")), true);  // no pause stands: still true
  EXPECT_TRUE(from_handle(handle, 0, 10, server.url("/p"), std::nullopt, "t1"));
  EXPECT_EQ(in_flight(), 0u);
}

TEST_F(UploadTest, PauseCancelsRequestsInFlight) {
  Gate gate;
  TestServer server([&](const RecordedRequest&) { return gate.wait_then(stored()); });
  auto handle = open_handle();
  auto a = start_chunk(handle, server.url("/p"), "t1");
  auto b = start_chunk(handle, server.url("/p"), "t1");
  auto untracked = start_chunk(handle, server.url("/p"), std::nullopt);
  // Both conditions are needed. The server must hold all three requests, and the two with a
  // transfer id must be registered; a pause before that would cancel fewer than 2.
  ASSERT_TRUE(eventually([&] { return server.request_count() == 3 && in_flight() == 2; }));

  EXPECT_EQ(*h.run(pause_upload(h.ctx(), "t1")), 2);
  for (auto* f : {&a, &b}) {
    // The gate is still shut, so the cancellation has to end these requests. Had they waited for
    // the gate's limit, they would have succeeded and failed the assertion.
    auto result = f->get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Upload paused");
  }
  // Read before the gate opens: a cancelled chunk has left the registry by the time its future is
  // ready.
  EXPECT_EQ(in_flight(), 0u);
  gate.open();
  // Without a transfer id a request cannot be paused.
  EXPECT_TRUE(untracked.get());
}

TEST_F(UploadTest, PauseAllCountsEveryRequestAndPausesOnlyBusyTransfers) {
  Gate gate;
  TestServer server([&](const RecordedRequest& r) {
    // Requests to any path but `/slow` are answered at once, so the later chunks can go through
    // the same server without depending on the gate.
    if (r.target == "/slow") return gate.wait_then(stored());
    return stored();
  });
  auto handle = open_handle();
  std::vector<std::future<CommandResult>> chunks;
  chunks.push_back(start_chunk(handle, server.url("/slow"), "t1"));
  chunks.push_back(start_chunk(handle, server.url("/slow"), "t1"));
  chunks.push_back(start_chunk(handle, server.url("/slow"), "t2"));
  ASSERT_TRUE(eventually([&] { return in_flight() == 3 && server.request_count() == 3; }));

  // The count is of requests and not of transfers: two for t1 and one for t2.
  EXPECT_EQ(*h.run(pause_all_uploads(h.ctx())), 3);
  for (auto& f : chunks) EXPECT_EQ(error_of(f.get()), "Upload paused");
  gate.open();

  for (const char* paused : {"t1", "t2"}) {
    auto refused = from_handle(handle, 0, 10, server.url("/fast"), std::nullopt, paused);
    EXPECT_EQ(error_of(refused), "Upload paused") << paused;
  }
  // A transfer between two chunks at that moment was not paused.
  EXPECT_TRUE(from_handle(handle, 0, 10, server.url("/fast"), std::nullopt, "t3"));
  // Nothing is in flight any more, so there is nothing to cancel, though the pauses of t1 and t2
  // still stand.
  EXPECT_EQ(*h.run(pause_all_uploads(h.ctx())), 0);
}

// A pause that lands after a chunk's first check but before its registration finds nothing to
// cancel; the chunk's second look must catch it.
TEST_F(UploadTest, PauseBetweenCheckAndRegistrationIsCaught) {
  Gate gate;
  TestServer server([&](const RecordedRequest&) { return gate.wait_then(stored()); });
  auto handle = open_handle();
  // Registration needs this lock, so the chunk can pass its first check and then has to wait. It
  // is taken before the chunk starts; the constructor returns once the holder really has it.
  EngineHarness::Hold hold(h, h.state.upload_requests);
  auto chunk = start_chunk(handle, server.url("/p"), "t1");
  // The request number is taken right after the first check.
  ASSERT_TRUE(eventually([&] { return h.state.next_upload_request.load() == 1; }));
  // What pause_upload does first; its drain would find the registry empty.
  h.run([](TransferState& s) -> Task<int> {
    // The pause is entered directly. The whole pause_upload would go on to drain the registry,
    // wait for the lock held above, and so block this thread before it reached release().
    auto paused = co_await s.paused_uploads.lock();
    paused->insert("t1");
    co_return 0;
  }(h.state));
  // Returns after the holder's task has ended, so the lock is free and the chunk can register and
  // look at the pauses again.
  hold.release();

  auto result = chunk.get();
  gate.open();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Upload paused");
  EXPECT_EQ(in_flight(), 0u);
  EXPECT_EQ(server.request_count(), 0u);  // caught before the request went out
}

// abort_upload

class AbortTest : public ::testing::Test {
 protected:
  // The token is the same in each call, so the tests can expect a fixed Authorization header. The
  // token test calls the command directly to vary it.
  CommandResult abort(const std::string& api_url, const std::string& upload_id = "up-1") {
    return h.run(abort_upload(h.ctx(), upload_id, api_url, "tok-123"));
  }
  EngineHarness h;
};

TEST_F(AbortTest, PostsTheUploadIdWithTheSessionToken) {
  TestServer server([](const RecordedRequest&) { return Reply::with(200, "{}"); });
  ::testing::internal::CaptureStderr();
  auto result = abort(server.url(""));
  // Failures the command tolerates are written to stderr, so a clean abort must leave it empty.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, true);
  // at() throws when no request was recorded, which fails the test where an index would read past
  // the end.
  auto r = server.requests().at(0);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/api/videos/chunked-upload/abort");
  EXPECT_EQ(r.header("authorization"), "Bearer tok-123");
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.body, R"({"uploadId":"up-1"})");

  // The path is appended to the base URL as it stands, so a base that ends in a slash gives two.
  // Callers pass it without one.
  ASSERT_TRUE(abort(server.url("/")));  // no slash is removed
  EXPECT_EQ(server.requests().at(1).target, "//api/videos/chunked-upload/abort");
}

TEST_F(AbortTest, ErrorAnswerIsAWarningAndStillTrue) {
  // The accented letter takes bytes 299 and 300, counted from 0, so exactly one of its two bytes
  // lies within the first 300.
  const std::string body = std::string(299, 'e') + "\xC3\xA9" + "tail";
  TestServer server([&](const RecordedRequest&) { return Reply::with(404, body); });
  ::testing::internal::CaptureStderr();
  auto result = abort(server.url(""));
  auto err = ::testing::internal::GetCapturedStderr();
  // Any answer from the service, even 404, lets the command succeed with a warning. A request that
  // cannot be sent or gets no answer is a failure, as the tests below show.
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, true);
  // The 300-byte cut would split the last character: it is left out whole.
  EXPECT_EQ(err, "[abort_upload] Warning: server returned 404 Not Found for upload up-1: " +
                     std::string(299, 'e') + "\n");
}

TEST_F(AbortTest, ASessionTokenThatWouldAddHeadersIsRefusedUnsent) {
  TestServer server([](const RecordedRequest&) { return Reply::with(200, "{}"); });
  // CR LF, a lone LF and a CR at the very end are each refused, so a check that looked for the
  // pair alone would not pass.
  for (const std::string token : {"tok\r\nX-Injected: 1", "tok\nX-Injected: 1", "tok\r"}) {
    auto result = h.run(abort_upload(h.ctx(), "up-1", server.url(""), token));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "Abort request failed: Invalid value for request header Authorization: control "
              "characters are not allowed");
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(AbortTest, UnreachableServiceFails) {
  auto result = abort(fmt::format("http://127.0.0.1:{}", unused_port()));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Abort request failed: ")) << result.error();
}

}  // namespace
}  // namespace vantri::test
