// Digests of downloads: which storage headers state a digest of the whole object, and what a
// download does when its file does or does not match one, fresh or resumed; and the digests of
// upload chunks hashed side by side.
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/host/digest.h"
#include "core/transfer/chunk_digest.h"
#include "core/transfer/download.h"
#include "core/transfer/download_digest.h"
#include "tests/core/support/run_task.h"
#include "tests/core/support/temp_dir.h"
#include "tests/core/support/test_server.h"
#include "tests/core/transfer_test_harness.h"

namespace vantri::test {
namespace {

using nlohmann::json;
using Headers = std::vector<std::pair<std::string, std::string>>;

std::string md5_hex(std::string_view bytes) {
  host::Md5 d;
  d.update(bytes);
  return d.hex();
}
std::string xxh64_hex(std::string_view bytes) {
  host::Xxh64 d;
  d.update(bytes);
  return d.hex();
}
// Gives the digest as raw bytes, since the checksum headers carry base64 of those bytes and not of
// the hex text.
template <class Digest>
std::string raw_digest(std::string_view bytes) {
  Digest d;
  d.update(bytes);
  return d.raw();
}

// Encodes with the standard alphabet and padding, independently of the decoder under test, so that
// an error there cannot cancel itself out.
std::string base64(std::string_view raw) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Three bytes make one 24-bit number, read out as four groups of 6 bits. Missing bytes count as
  // zero and their places become '=': the single byte "a" (0x61) gives groups 24 and 16, so
  // "YQ==".
  for (std::size_t i = 0; i < raw.size(); i += 3) {
    unsigned n = static_cast<unsigned char>(raw[i]) << 16;
    if (i + 1 < raw.size()) n |= static_cast<unsigned char>(raw[i + 1]) << 8;
    if (i + 2 < raw.size()) n |= static_cast<unsigned char>(raw[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < raw.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < raw.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

const std::string kBody = "the bytes of the object";
// Differs from kBody in its bytes, so every digest of it contradicts a download of kBody.
const std::string kOther = "some other bytes entirely";

// ---- Which headers state a digest ------------------------------------------------------------

struct HeaderCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits or underscores.
  const char* name;
  Headers headers;
  // False stands for the answer to a range request. Content-MD5 then covers just the bytes sent
  // and must yield no claim, while the other headers still describe the whole object.
  bool whole_body;
  // "{algorithm}:{source}:{hex}" per claim, in order.
  std::vector<std::string> claims;
  // Counts headers that were malformed. A header that is well formed but says nothing about the
  // whole object gives neither a claim nor a problem.
  int problems;
};
// GoogleTest finds this by its argument type and prints the case's name in failures instead of the
// raw bytes of the struct.
void PrintTo(const HeaderCase& c, std::ostream* os) {
  *os << c.name;
}

class StatedDigestTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(StatedDigestTest, ReadsOnlyWellFormedWholeObjectDigests) {
  // Claims are turned into strings and compared as a list, so a failure shows them readably and
  // their order counts: the table fixes the order in which several sources are reported.
  const auto& c = GetParam();
  http::Head head{.status = 200};
  for (const auto& [k, v] : c.headers) head.headers.emplace_back(k, v);
  auto stated = stated_digests(head, c.whole_body);
  std::vector<std::string> got;
  for (const auto& claim : stated.claims) {
    // Whatever is neither MD5 nor SHA-256 is labelled sha512, so a further algorithm would need
    // its own branch here.
    const char* name = claim.algorithm == DigestAlgorithm::md5      ? "md5"
                       : claim.algorithm == DigestAlgorithm::sha256 ? "sha256"
                                                                    : "sha512";
    got.push_back(fmt::format("{}:{}:{}", name, claim.source, claim.hex));
  }
  EXPECT_EQ(got, c.claims);
  EXPECT_EQ(static_cast<int>(stated.problems.size()), c.problems)
      << (stated.problems.empty() ? "" : stated.problems[0]);
}

// Objects in one file are initialised from top to bottom, so these must stay below kBody, whose
// bytes they digest.
const std::string kMd5 = md5_hex(kBody);
const std::string kSha256Hex = host::to_hex(raw_digest<host::Sha256>(kBody));
const std::string kSha512Hex = host::to_hex(raw_digest<host::Sha512>(kBody));
const std::string kMd5B64 = base64(raw_digest<host::Md5>(kBody));
const std::string kSha256B64 = base64(raw_digest<host::Sha256>(kBody));
const std::string kSha512B64 = base64(raw_digest<host::Sha512>(kBody));

// The cases fall into three groups: accepted claims, headers that do not apply (no claim, 0
// problems) and malformed ones (no claim, 1 problem). An ETag ending in "-3" simply does not
// apply, while a Content-MD5 that decodes to 32 bytes instead of 16 is a problem. In Repr-Digest
// an unknown algorithm is passed over, but one bad SHA-256 member also discards the good SHA-512
// beside it, since "AAAA" decodes to only 3 bytes.
INSTANTIATE_TEST_SUITE_P(
    Headers, StatedDigestTest,
    ::testing::Values(
        HeaderCase{"QuotedMd5Etag", {{"etag", "\"" + kMd5 + "\""}}, true, {"md5:ETag:" + kMd5}, 0},
        HeaderCase{"UpperCaseEtagOfARangeAnswer",
                   {{"etag", "\"0123456789ABCDEF0123456789ABCDEF\""}},
                   false,
                   {"md5:ETag:0123456789abcdef0123456789abcdef"},
                   0},
        HeaderCase{"MultipartEtagIsNoMd5", {{"etag", "\"" + kMd5 + "-3\""}}, true, {}, 0},
        HeaderCase{"WeakEtagIsNoMd5", {{"etag", "W/\"" + kMd5 + "\""}}, true, {}, 0},
        HeaderCase{"ServerKeyEncryptedEtagIsNoMd5",
                   {{"etag", "\"" + kMd5 + "\""}, {"x-amz-server-side-encryption", "aws:kms"}},
                   true,
                   {},
                   0},
        HeaderCase{"CustomerKeyEncryptedEtagIsNoMd5",
                   {{"etag", "\"" + kMd5 + "\""},
                    {"x-amz-server-side-encryption-customer-algorithm", "AES256"}},
                   true,
                   {},
                   0},
        HeaderCase{"EtagWithControlBytesIsLogged", {{"etag", "\"ab\x01\""}}, true, {}, 1},
        HeaderCase{"ContentMd5OfAWholeBody",
                   {{"content-md5", kMd5B64}},
                   true,
                   {"md5:Content-MD5:" + kMd5},
                   0},
        HeaderCase{
            "ContentMd5OfARangeDescribesOnlyTheRange", {{"content-md5", kMd5B64}}, false, {}, 0},
        HeaderCase{"ContentMd5NotBase64", {{"content-md5", "not*base64=="}}, true, {}, 1},
        HeaderCase{"ContentMd5OfTheWrongLength", {{"content-md5", kSha256B64}}, true, {}, 1},
        HeaderCase{"AmzSha256",
                   {{"x-amz-checksum-sha256", kSha256B64}},
                   false,
                   {"sha256:x-amz-checksum-sha256:" + kSha256Hex},
                   0},
        HeaderCase{"AmzSha256OfPartsIsNoObjectDigest",
                   {{"x-amz-checksum-sha256", kSha256B64 + "-4"}},
                   true,
                   {},
                   0},
        HeaderCase{
            "AmzSha256Truncated", {{"x-amz-checksum-sha256", kSha256B64.substr(4)}}, true, {}, 1},
        HeaderCase{
            "ReprDigestBoth",
            {{"repr-digest", "sha-512=:" + kSha512B64 + ":, sha-256=:" + kSha256B64 + ":;note=1"}},
            false,
            {"sha512:Repr-Digest:" + kSha512Hex, "sha256:Repr-Digest:" + kSha256Hex},
            0},
        HeaderCase{"ReprDigestOtherAlgorithmsAreSkipped",
                   {{"repr-digest", "unixsum=:AAAA:, sha-256=:" + kSha256B64 + ":"}},
                   false,
                   {"sha256:Repr-Digest:" + kSha256Hex},
                   0},
        HeaderCase{
            "ReprDigestNotAByteSequence", {{"repr-digest", "sha-256=" + kSha256B64}}, false, {}, 1},
        HeaderCase{"ReprDigestOneBadMemberRefusesAll",
                   {{"repr-digest", "sha-512=:" + kSha512B64 + ":, sha-256=:AAAA:"}},
                   false,
                   {},
                   1},
        HeaderCase{
            "ReprDigestUnterminated", {{"repr-digest", "sha-256=:" + kSha256B64}}, false, {}, 1},
        HeaderCase{
            "EverySourceAtOnce",
            {{"etag", kMd5}, {"content-md5", kMd5B64}, {"x-amz-checksum-sha256", kSha256B64}},
            true,
            {"md5:ETag:" + kMd5, "md5:Content-MD5:" + kMd5,
             "sha256:x-amz-checksum-sha256:" + kSha256Hex},
            0}),
    [](const auto& info) { return std::string(info.param.name); });

// The name has to be a whole entry of the X-Amz-SignedHeaders query parameter, where %3B is the
// encoded ';' between entries and letter case does not matter. A longer name that merely begins
// with it, the path, or another parameter must not count.
TEST(ChecksumMode, IsAskedForOnlyWhereTheLinkSignsIt) {
  EXPECT_TRUE(link_signs_checksum_mode(
      "https://s3.example/b/k?X-Amz-SignedHeaders=host%3Bx-amz-checksum-mode&X-Amz-Signature=1"));
  EXPECT_TRUE(
      link_signs_checksum_mode("https://s3.example/k?x-amz-signedheaders=X-Amz-Checksum-Mode"));
  EXPECT_FALSE(link_signs_checksum_mode("https://s3.example/k?X-Amz-SignedHeaders=host"));
  EXPECT_FALSE(link_signs_checksum_mode(
      "https://s3.example/k?X-Amz-SignedHeaders=host%3Bx-amz-checksum-mode-extra"));
  EXPECT_FALSE(link_signs_checksum_mode("https://s3.example/x-amz-checksum-mode"));
  EXPECT_FALSE(link_signs_checksum_mode("https://s3.example/k?other=x-amz-checksum-mode"));
}

// ---- Downloads against stated digests -------------------------------------------------------

class DownloadDigestTest : public ::testing::Test {
 protected:
  // Runs one download to its end, to the same target path each time, so a second call in a test
  // meets whatever the first one left on disk. The "v1" shows up again in the log lines as
  // "[download v1]".
  CommandResult download(const std::string& url) {
    return h.run(download_file_resumable(h.ctx(), DownloadArgs{url, path.string(), "v1"}));
  }
  // Serves `content` like a file server, adding `headers` to every answer.
  TestServer serve(const std::string& content, Headers headers) {
    // The server can be neither copied nor moved, so it must be returned straight from this
    // expression; a named local would not compile. The handler captures copies because it outlives
    // this function's parameters.
    return TestServer([content, headers](const RecordedRequest& r) {
      Reply reply = serve_file(r, content);
      for (const auto& h : headers) reply.headers.push_back(h);
      return reply;
    });
  }
  json final_event() {
    auto events = h.app.events();
    EXPECT_FALSE(events.empty());
    // EXPECT does not leave the function, so an empty list needs a value of its own: a null json
    // makes the caller's checks fail instead of reading back() of an empty vector.
    return events.empty() ? json() : json(events.back().payload);
  }

  EngineHarness h;
  // Must be declared before the two paths, which are built from it when the members are
  // initialised in order.
  TempDir dir;
  std::filesystem::path path = dir / "clip.mov";
  // Where a download whose digest does not match is expected to end up.
  std::filesystem::path apart = dir / "clip.mov.partial";
};

TEST_F(DownloadDigestTest, AMatchingDownloadRecordsItsDigestsInTheResultAndTheFinalEvent) {
  // The fixed seed keeps the content the same from run to run, so a failure can be repeated.
  const std::string content = random_bytes(300'000, 3);
  auto server =
      serve(content, {{"ETag", "\"" + md5_hex(content) + "\""},
                      {"x-amz-checksum-sha256", base64(raw_digest<host::Sha256>(content))}});

  // The link lists x-amz-checksum-mode among its signed headers, which is what should make the
  // download send that header; the last check looks for it in the recorded request.
  auto result = download(server.url("/o?X-Amz-SignedHeaders=host%3Bx-amz-checksum-mode"));

  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["xxh64"], xxh64_hex(content));
  EXPECT_EQ((*result)["md5"], md5_hex(content));
  auto event = final_event();
  EXPECT_EQ(event["downloadedBytes"], content.size());
  EXPECT_EQ(event["xxh64"], xxh64_hex(content));
  EXPECT_EQ(event["md5"], md5_hex(content));
  EXPECT_EQ(server.requests().at(0).header("x-amz-checksum-mode"), "ENABLED");
}

TEST_F(DownloadDigestTest, WithoutAStatedMd5OnlyXxh64IsComputedAndNoChecksumModeIsSent) {
  const std::string content = random_bytes(5'000, 4);
  // This ETag is not 32 hex digits, so it states no MD5. The result must then leave out "md5"
  // altogether, while xxh64 is there without any header asking for it.
  auto server = serve(content, {{"ETag", "\"5f3c2a1b-1388\""}});

  auto result = download(server.url("/o?X-Amz-SignedHeaders=host"));

  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["xxh64"], xxh64_hex(content));
  EXPECT_FALSE(result->contains("md5"));
  EXPECT_FALSE(server.requests().at(0).header("x-amz-checksum-mode"));
}

struct MismatchCase {
  const char* name;
  // Builds the headers from the content the storage claims to hold. The test passes kOther here
  // while the server sends kBody.
  std::function<Headers(const std::string& other)> headers;
  std::string what;  // the mismatch as the message names it, before ": expected"
};
void PrintTo(const MismatchCase& c, std::ostream* os) {
  *os << c.name;
}

// The fixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class DownloadMismatchTest : public DownloadDigestTest,
                             public ::testing::WithParamInterface<MismatchCase> {};

// The storage states the digest of `kOther` while the body is `kBody` (as if bytes changed on
// the way): the file is kept apart, the message names both digests, and the next call starts
// afresh instead of resuming the bad bytes.
TEST_P(DownloadMismatchTest, KeepsTheFileApartAndSaysWhy) {
  const auto& c = GetParam();
  auto server = serve(kBody, c.headers(kOther));

  auto result = download(server.url("/o"));

  ASSERT_FALSE(result);
  // Only the start of the message is compared, because the digests after "expected" differ with
  // each algorithm; MismatchMessageNamesWhatWasStatedAndWhatArrived checks a whole message.
  EXPECT_TRUE(result.error().starts_with(
      "Downloaded file does not match the storage's digest and was kept apart as "
      "clip.mov.partial (" +
      c.what + ": expected "))
      << result.error();
  // Nothing may remain under the final name, where it could pass for a finished download, yet all
  // the received bytes are still there in the partial file.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(read_file(apart), kBody);
  // The last event reports every byte as received but carries no digest, so a listener cannot take
  // the file for a verified one.
  EXPECT_EQ(final_event()["downloadedBytes"], kBody.size());
  EXPECT_FALSE(final_event().contains("xxh64"));

  auto again = download(server.url("/o"));
  ASSERT_FALSE(again);
  // The second request has no Range header, which shows that neither the target nor the file kept
  // apart was used as a prefix to resume from.
  EXPECT_FALSE(server.requests().at(1).header("range"));
}

// One case for each header that can state a digest, plus one with two headers that disagree. The
// text in each names both the algorithm and the header, as the message must.
INSTANTIATE_TEST_SUITE_P(
    Sources, DownloadMismatchTest,
    ::testing::Values(
        MismatchCase{"Etag",
                     [](const std::string& o) {
                       return Headers{{"ETag", "\"" + md5_hex(o) + "\""}};
                     },
                     "MD5 (ETag)"},
        MismatchCase{"ContentMd5",
                     [](const std::string& o) {
                       return Headers{{"Content-MD5", base64(raw_digest<host::Md5>(o))}};
                     },
                     "MD5 (Content-MD5)"},
        MismatchCase{
            "AmzSha256",
            [](const std::string& o) {
              return Headers{{"x-amz-checksum-sha256", base64(raw_digest<host::Sha256>(o))}};
            },
            "SHA-256 (x-amz-checksum-sha256)"},
        MismatchCase{"ReprDigestSha512",
                     [](const std::string& o) {
                       return Headers{{"Repr-Digest",
                                       "sha-512=:" + base64(raw_digest<host::Sha512>(o)) + ":"}};
                     },
                     "SHA-512 (Repr-Digest)"},
        // A good ETag does not excuse a contradicting checksum.
        MismatchCase{"OneOfTwo",
                     [](const std::string& o) {
                       return Headers{
                           {"ETag", md5_hex(kBody)},
                           {"x-amz-checksum-sha256", base64(raw_digest<host::Sha256>(o))}};
                     },
                     "SHA-256 (x-amz-checksum-sha256)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadDigestTest, MismatchMessageNamesWhatWasStatedAndWhatArrived) {
  auto server = serve(kBody, {{"ETag", "\"" + md5_hex(kOther) + "\""}});
  auto result = download(server.url("/o"));
  ASSERT_FALSE(result);
  // Compares the whole text: the expected digest is the stated one, of kOther, and the one after
  // "got" is computed from the bytes that arrived, of kBody.
  EXPECT_EQ(result.error(), fmt::format("Downloaded file does not match the storage's digest and "
                                        "was kept apart as clip.mov.partial (MD5 (ETag): expected "
                                        "{}, got {})",
                                        md5_hex(kOther), md5_hex(kBody)));
}

// The prefix already on disk is hashed once with what follows, so a resumed download ends with
// the digests of the whole file; the hashing crosses its read blocks at odd places.
TEST_F(DownloadDigestTest, AResumedDownloadHashesTheWholeFile) {
  const std::string content = random_bytes(3 * (1 << 20) + 4321, 5);
  // The prefix is 1,049,353 bytes of 3,150,049, so neither it nor the remaining 2,100,696 bytes
  // end on a whole mebibyte.
  const std::size_t prefix = (1 << 20) + 777;
  // Written under the target name itself: the length of the file found there decides where the
  // download resumes.
  dir.write("clip.mov", content.substr(0, prefix));
  auto server = serve(content, {{"ETag", "\"" + md5_hex(content) + "\""}});

  auto result = download(server.url("/o"));

  ASSERT_TRUE(result) << result.error();
  // This proves the download really resumed. Without it the digest checks would pass just as well
  // for a file fetched afresh.
  EXPECT_EQ(server.requests().at(0).header("range"), fmt::format("bytes={}-", prefix));
  EXPECT_EQ((*result)["xxh64"], xxh64_hex(content));
  EXPECT_EQ((*result)["md5"], md5_hex(content));
  EXPECT_EQ(read_file(path), content);
}

// A prefix that changed on disk before the resume makes the whole file differ from the object.
TEST_F(DownloadDigestTest, AResumedDownloadOverAnAlteredPrefixIsCaught) {
  const std::string content = random_bytes(200'000, 6);
  std::string prefix = content.substr(0, 50'000);
  // Flips a single bit and keeps the length, so the resume still starts at byte 50,000 and only
  // the digest can reveal the change.
  prefix[1234] ^= 0x20;
  dir.write("clip.mov", prefix);
  auto server = serve(content, {{"ETag", "\"" + md5_hex(content) + "\""}});

  auto result = download(server.url("/o"));

  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("MD5 (ETag): expected " + md5_hex(content)), std::string::npos)
      << result.error();
  // The file kept apart is the altered prefix followed by the fetched rest, so the bad bytes were
  // neither repaired nor fetched again.
  EXPECT_EQ(read_file(apart), prefix + content.substr(50'000));
}

// Unreadable digest headers are logged and count as absent: the download completes on its own
// merits, no MD5 is claimed for it, and a readable contradicting header still fails it.
TEST_F(DownloadDigestTest, MalformedDigestHeadersAreAbsentNotMatches) {
  const std::string content = random_bytes(20'000, 8);
  // Each header is malformed in its own way: a byte outside ASCII in the ETag, characters that are
  // not base64, valid base64 of 5 bytes where SHA-256 needs 32, and a byte sequence whose content
  // is not base64.
  Headers malformed = {{"ETag", "\"caf\xC3\xA9\""},
                       {"Content-MD5", "%%%"},
                       {"x-amz-checksum-sha256", "c2hvcnQ="},
                       {"Repr-Digest", "sha-256=:@@@@:"}};
  auto server = serve(content, malformed);

  ::testing::internal::CaptureStderr();
  auto result = download(server.url("/o"));
  // Collected before the assertions, so the capture has ended even if the ASSERT below leaves the
  // test early.
  std::string log = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->contains("md5"));
  for (const char* header : {"ETag", "Content-MD5", "x-amz-checksum-sha256", "Repr-Digest"}) {
    EXPECT_NE(log.find(fmt::format("[download v1] Ignoring malformed {} header", header)),
              std::string::npos)
        << log;
  }

  // The finished file has to go, or the second download would find it at the target and not start
  // from nothing.
  std::filesystem::remove(path);
  Headers mixed = malformed;
  // Only the ETag becomes readable, and it states the digest of other content; the three malformed
  // headers beside it must not keep it from being checked.
  mixed[0] = {"ETag", "\"" + md5_hex(kOther) + "\""};
  auto contradicted = serve(content, mixed);
  auto failed = download(contradicted.url("/o"));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("MD5 (ETag)"), std::string::npos) << failed.error();
}

// Chunks in flight share one hashing thread. Fed at once from several engine threads, each
// chunk's digest is still its own bytes', a chunk sent again from its start counts only the last
// sending, and a chunk whose pieces skipped a range has no digest.
TEST(ChunkDigestTest, ChunksFedAtOnceKeepTheirOwnDigests) {
  Runtime runtime(2);
  constexpr std::size_t kChunks = 11;
  std::vector<std::string> bodies(kChunks);
  for (std::size_t c = 0; c < kChunks; ++c) {
    for (std::size_t i = 0; i < 300000 + c * 4099; ++i) {
      // Only the low 8 bits are kept, and i * 31 alone would repeat every 256 bytes; the i >> 9
      // part changes the pattern every 512 bytes and c * 7 sets the chunks apart, so mixed-up
      // pieces show in the digest.
      bodies[c].push_back(static_cast<char>((i * 31 + c * 7) ^ (i >> 9)));
    }
  }
  std::vector<std::shared_ptr<ChunkDigest>> digests;
  for (std::size_t c = 0; c < kChunks; ++c) digests.push_back(std::make_shared<ChunkDigest>());
  auto feed_all = [&](std::size_t c) {
    const std::string_view body = bodies[c];
    // Every chunk has its own piece size, from 1000 bytes for the first to 8770 for the last, so
    // the pieces of different chunks do not line up.
    const std::size_t piece = 1000 + c * 777;
    // Feeding offset 0 again in the loop must discard these 5000 bytes; if they were still
    // counted, both the digest and the length would be wrong.
    if (c == 3) digests[c]->feed(0, body.substr(0, 5000));  // a first sending, redirected
    for (std::size_t at = 0; at < body.size(); at += piece) {
      // With pieces of 4885 bytes, chunk 5 lacks bytes 4885 to 9769, and the next feed starts past
      // the end of what was hashed.
      if (c == 5 && at == piece) continue;  // a hole: this chunk cannot be vouched for
      digests[c]->feed(at, body.substr(at, piece));
    }
  };
  std::vector<std::thread> engines;
  for (std::size_t t = 0; t < 3; ++t) {
    engines.emplace_back([&, t] {
      // Thread 0 takes chunks 0, 3, 6 and 9, thread 1 takes 1, 4, 7 and 10, and thread 2 the rest.
      // Each chunk is thus fed by one thread and in order, while different chunks compete.
      for (std::size_t c = t; c < kChunks; c += 3) feed_all(c);
    });
  }
  // All feeding must be over before finish() is asked for a digest.
  for (auto& e : engines) e.join();
  for (std::size_t c = 0; c < kChunks; ++c) {
    SCOPED_TRACE(c);
    // finish() is told how long the chunk should be, and gives a digest only if the bytes fed add
    // up to that without a gap.
    auto md5 = run_task(runtime, digests[c]->finish(bodies[c].size()));
    if (c == 5) {
      EXPECT_FALSE(md5.has_value());
    } else {
      // ASSERT rather than EXPECT, because the next line reads the value and must not run on an
      // empty one.
      ASSERT_TRUE(md5.has_value());
      EXPECT_EQ(*md5, md5_hex(bodies[c]));
    }
  }
  // A length other than what went out is no digest either.
  auto short_count = std::make_shared<ChunkDigest>();
  short_count->feed(0, "abc");
  // Three bytes were fed but four are claimed, so the result must be empty even though the pieces
  // had no gap.
  EXPECT_FALSE(run_task(runtime, short_count->finish(4)).has_value());
}

}  // namespace
}  // namespace vantri::test
