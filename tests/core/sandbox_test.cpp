// vantri-sandbox through real HTTP: sign-in, the library listings and edits, the chunked-upload
// protocol with its storage links, downloads with Range and the digests that name objects, CORS,
// and every kind of injected fault (the altered bytes of the corrupt rule also against the core's
// own transfer commands, which must catch them).
#include <gtest/gtest.h>

#include <httplib.h>
#include <openssl/evp.h>
#include <zlib.h>
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/host/digest.h"
#include "core/transfer/chunk_upload.h"
#include "core/transfer/download.h"
#include "sandbox.h"
#include "storage.h"
#include "tests/core/support/temp_dir.h"
#include "tests/core/transfer_test_harness.h"

namespace {

using nlohmann::json;
using vantri::sandbox::Sandbox;
using vantri::sandbox::SandboxOptions;

// Hashes the whole string in one call and spells the 16 MD5 bytes as 32 lower-case hex digits. The
// tests put quotes around this text to predict a storage ETag, so the letter case matters.
std::string md5_hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    static constexpr char kHex[] = "0123456789abcdef";
    // The high half of the byte comes first, so a byte 0xA4 becomes "a4".
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// Answers the digest as raw bytes, not hex. Two things need it in that form: the base64 text of
// the SHA-256 header, and the ETag of an assembled object, which is an MD5 taken over the raw MD5s
// of its parts.
template <class Digest>
std::string raw_digest(const std::string& data) {
  Digest d;
  d.update(data);
  return d.raw();
}

std::string base64(std::string_view raw) {
  // Base64 turns each started group of three bytes into four characters, and EVP_EncodeBlock also
  // writes a closing NUL, hence the extra byte. A 32-byte SHA-256 needs 4 * 11 + 1 = 45 bytes of
  // room.
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(raw.data()),
                          static_cast<int>(raw.size()));
  // The returned length leaves out the NUL, so this cuts it off again: 44 characters remain of the
  // 45 for a SHA-256.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Makes repeatable test content: byte i is (31 * i + salt) modulo 256, so salt 7 starts 7, 38, 69.
// The sequence repeats after 256 bytes, so two pieces of equal length whose starts lie a multiple
// of 256 apart hold the same bytes.
std::string pattern_bytes(std::size_t n, char salt) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(salt)) & 0xff);
  return s;
}

// An 8-bit RGB PNG read back: its chunks' CRCs checked, the image data inflated and unfiltered.
struct RgbImage {
  int width = 0;
  int height = 0;
  // Rows run from top to bottom without padding, three bytes a pixel in the order red, green,
  // blue.
  std::vector<std::uint8_t> rgb;
  std::array<std::uint8_t, 3> at(int x, int y) const {
    // With a width of 320, pixel (2, 1) is number 322 and starts at byte 966. The bounds are not
    // checked, so callers must keep x below width and y below height.
    const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

// Walks the file chunk by chunk, collects the compressed image data, inflates it in one go and
// then undoes the row filters. Answers nullopt for a wrong signature, a chunk that runs past the
// end, a bad CRC, another pixel format, image data of the wrong length or an unknown filter.
std::optional<RgbImage> decode_png(const std::string& file) {
  // PNG stores its numbers with the highest byte first, so the four bytes 00 00 01 40 read as 320.
  auto u32 = [&file](std::size_t at) {
    auto b = [&](std::size_t i) {
      // The step through unsigned char keeps a byte of 0x80 or more from being sign-extended,
      // which would fill the upper bits of the number with ones.
      return static_cast<std::uint32_t>(static_cast<unsigned char>(file[at + i]));
    };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
  };
  // A file shorter than eight bytes compares unequal here, so it is turned away before any chunk
  // is read.
  if (file.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return std::nullopt;
  RgbImage image;
  std::string packed;
  // A chunk takes 12 bytes besides its data: four each for length, type and CRC. The condition
  // makes sure those 12 are there before the length is read.
  for (std::size_t at = 8; at + 12 <= file.size();) {
    std::uint32_t length = u32(at);
    // The length comes from the file, so it is held against the file's size before the CRC behind
    // the data is read.
    if (at + 12 + length > file.size()) return std::nullopt;
    std::string type = file.substr(at + 4, 4);
    const auto* body = reinterpret_cast<const Bytef*>(file.data() + at + 4);
    // The CRC covers the type and the data but not the length field, so it starts four bytes into
    // the chunk and runs over length + 4 bytes.
    if (crc32(0, body, length + 4) != u32(at + 8 + length)) return std::nullopt;
    if (type == "IHDR") {
      image.width = static_cast<int>(u32(at + 8));
      image.height = static_cast<int>(u32(at + 12));
      if (file[at + 16] != 8 || file[at + 17] != 2) return std::nullopt;  // 8-bit RGB only
    } else if (type == "IDAT") {
      // Image data may be split over several IDAT chunks that form one zlib stream, so the pieces
      // are joined first and inflated together after the loop.
      packed += file.substr(at + 8, length);
    } else if (type == "IEND") {
      break;
    }
    at += 12 + length;
  }
  const std::size_t stride = static_cast<std::size_t>(image.width) * 3;
  // Each row of the inflated data has one filter byte in front of its pixels. An image of 320 by
  // 180 therefore needs (960 + 1) * 180 = 172980 bytes.
  std::vector<std::uint8_t> raw((stride + 1) * image.height);
  uLongf raw_size = raw.size();
  // A width of zero also covers a file that had no IHDR chunk. The call to uncompress reads
  // raw_size as the room available and overwrites it with the bytes written, so comparing it
  // afterwards catches image data that is too short.
  if (image.width == 0 ||
      uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(packed.data()),
                 packed.size()) != Z_OK ||
      raw_size != raw.size())
    return std::nullopt;
  image.rgb.resize(stride * image.height);
  for (int y = 0; y < image.height; ++y) {
    // Skips the row's filter byte, which the switch below reads from the position just before.
    const std::uint8_t* in = &raw[y * (stride + 1) + 1];
    std::uint8_t* out = &image.rgb[y * stride];
    // The filters refer to bytes already restored, so the row above is taken from the output, not
    // from the inflated input. This is why rows must be decoded from top to bottom.
    const std::uint8_t* up = y > 0 ? out - stride : nullptr;
    for (std::size_t i = 0; i < stride; ++i) {
      // The neighbours of this byte: a is the same colour one pixel to the left, b the one above,
      // c the one above and to the left. Outside the image they count as zero.
      int a = i >= 3 ? out[i - 3] : 0;
      int b = up ? up[i] : 0;
      int c = up && i >= 3 ? up[i - 3] : 0;
      int p = a + b - c;
      // Paeth picks the neighbour closest to p = a + b - c, with ties going to a, then to b. For a
      // = 10, b = 20, c = 12, p is 18 and the distances are 8, 2 and 6, so b is chosen.
      int paeth = std::abs(p - a) <= std::abs(p - b) && std::abs(p - a) <= std::abs(p - c) ? a
                  : std::abs(p - b) <= std::abs(p - c)                                     ? b
                                                                                           : c;
      switch (raw[y * (stride + 1)]) {
        case 0:
          out[i] = in[i];
          break;
        case 1:
          // PNG filters add modulo 256, which the cast back to a byte provides: 200 + 100 gives
          // 44.
          out[i] = static_cast<std::uint8_t>(in[i] + a);
          break;
        case 2:
          out[i] = static_cast<std::uint8_t>(in[i] + b);
          break;
        case 3:
          // The sum of the two neighbours is formed as int, so it does not wrap before it is
          // halved: 200 and 100 average to 150.
          out[i] = static_cast<std::uint8_t>(in[i] + (a + b) / 2);
          break;
        case 4:
          out[i] = static_cast<std::uint8_t>(in[i] + paeth);
          break;
        default:
          return std::nullopt;
      }
    }
  }
  return image;
}

// Runs each test against its own sandbox, listening on a real port with a data directory inside a
// temporary one. Tests reach it through the helpers here: the API with the demo token, the storage
// links and the control endpoints without one. The helpers that answer a value use EXPECT, not
// ASSERT, because ASSERT can only leave a function that returns void; on failure they go on or
// hand back an empty value.
class SandboxTest : public ::testing::Test {
 protected:
  // Gives a test the default options. A test that needs others calls start again with them, which
  // replaces this sandbox.
  void SetUp() override { start({}); }

  // Sets the data directory, seed, size of the large video and ready delay itself, over whatever
  // the caller put there, because tests rely on those values. The caller's other options pass
  // through unchanged.
  void start(SandboxOptions options) {
    // The old sandbox must be gone before the new one starts, since both use the same data
    // directory.
    sandbox_.reset();
    options.data_dir = dir_.path() / "data";
    options.seed = "demo";
    // The large video, vid_00016, gets this size. The drop test and the large library test compare
    // with 3 * 1024 * 1024 directly, so a change here must be made there too.
    options.large_size = 3 * 1024 * 1024;
    // Tests that wait for an uploaded video to leave "processing" set their polling and sleeps by
    // these 100 ms.
    options.ready_delay = std::chrono::milliseconds(100);
    auto started = Sandbox::start(options);
    ASSERT_TRUE(started.has_value()) << started.error();
    sandbox_ = std::move(*started);
    // Address and token are read again after each start, because clients are built from these
    // copies and must not go on using those of a sandbox that was replaced.
    base_ = sandbox_->base_url();
    token_ = sandbox_->demo_token();
  }

  // Builds a new client for each call, so no headers carry over from one request to the next. An
  // empty token means no Authorization header at all, which is what storage links and the control
  // endpoints are called with.
  std::unique_ptr<httplib::Client> client(const std::string& token) const {
    auto c = std::make_unique<httplib::Client>(base_);
    if (!token.empty()) c->set_default_headers({{"Authorization", "Bearer " + token}});
    // An answer that never comes fails the request after ten seconds and does not hang the test
    // run.
    c->set_read_timeout(10, 0);
    return c;
  }
  std::unique_ptr<httplib::Client> client() const { return client(token_); }

  // Path and query of an absolute link handed out by the sandbox.
  std::string local(const std::string& url) const {
    // Storage links are absolute, while the clients are already bound to base_ and take a path.
    // The check also makes sure that a link points back at this very sandbox.
    EXPECT_TRUE(url.starts_with(base_)) << url;
    return url.substr(base_.size());
  }

  // Fetches with the demo token and checks the status. Some tests call it for the check alone,
  // with an expected 404, and drop the answer.
  json get(const std::string& path, int expected_status = 200) {
    auto res = client()->Get(path);
    EXPECT_TRUE(res) << path;
    if (!res) return {};
    EXPECT_EQ(res->status, expected_status) << path << ": " << res->body;
    // With exceptions switched off, a body that is not JSON gives a discarded value instead of
    // ending the test by a throw.
    return json::parse(res->body, nullptr, false);
  }

  // Answers the bare result, so that tests of refusals can judge the status and choose the token.
  httplib::Result post(const std::string& path, const json& body, const std::string& token) {
    return client(token)->Post(path, body.dump(), "application/json");
  }
  // For steps that must succeed: anything but a 200 is recorded as a failure, with the body in the
  // message.
  json post_ok(const std::string& path, const json& body) {
    auto res = post(path, body, token_);
    EXPECT_TRUE(res) << path;
    if (!res) return {};
    EXPECT_EQ(res->status, 200) << path << ": " << res->body;
    return json::parse(res->body, nullptr, false);
  }

  // Drives the sandbox's own controls, which take JSON and need no token. A failed ASSERT in here
  // leaves this helper only; the calling test goes on with its failure recorded.
  void control(const std::string& path, const json& body = json::object()) {
    auto res = client("")->Post("/__control/" + path, body.dump(), "application/json");
    ASSERT_TRUE(res);
    ASSERT_LT(res->status, 300) << res->body;
  }
  // Adds one fault rule. A rule without "count" applies to a single matching request, after which
  // the route behaves normally again; many tests depend on this when they repeat a request.
  void fault(const json& rule_json) { control("faults", rule_json); }

  // Searches the projects of all workspaces and answers the id of the first with this exact name,
  // so tests need not know seeded ids.
  std::string project_named(const std::string& name) {
    // The copy through json(...) is needed: get answers a temporary, and a range-for over a
    // reference into it would walk memory already freed. The copy itself lives as long as the
    // loop. The same form appears in the loops of many tests below.
    for (const auto& ws : json(get("/api/workspaces")["data"])) {
      for (const auto& p : json(get("/api/projects?workspaceId=" +
                                    ws["id"].get<std::string>())["data"]["projects"])) {
        if (p["name"] == name) return p["id"];
      }
    }
    ADD_FAILURE() << "no project " << name;
    return {};
  }

  // Asks the service for the link each time, so a call made after links were expired brings a new,
  // working one. The video must offer a "source" download, or the failure is recorded and the
  // answer is empty.
  std::string source_url(const std::string& video_id) {
    json answer = get("/api/videos/" + video_id + "/downloads");
    for (const auto& d : answer["data"]["downloads"]) {
      if (d["type"] == "source") return d["downloadUrl"];
    }
    ADD_FAILURE() << "no source for " << video_id;
    return {};
  }

  // Every video id of a project's root listing, page by page with the cursors handed out.
  std::vector<std::string> page_ids(const std::string& project, int limit) {
    std::vector<std::string> ids;
    std::string cursor;
    // The cap ends the walk if the service should never stop promising more. At 100 ids a page it
    // leaves room for 100000 videos.
    for (int pages = 0; pages < 1000; ++pages) {
      json page =
          get("/api/videos/infinite?projectId=" + project + "&limit=" + std::to_string(limit) +
              (cursor.empty() ? "" : "&cursor=" + cursor));
      for (const auto& v : page["data"]) ids.push_back(v["id"]);
      // A page without "hasMore" reads as null, which also ends the loop.
      if (page["hasMore"] != true) break;
      cursor = page["nextCursor"];
    }
    return ids;
  }

  // Opens a session for `content` in chunks of `chunk` bytes and answers its id.
  std::string initiate(const std::string& project_id, const std::string& name, std::size_t size,
                       std::size_t chunk) {
    // The number of chunks is rounded up: 263144 bytes in chunks of 65536 make 5, and 10 bytes in
    // chunks of 5 make 2. The chunk size must not be zero. No folder is named, so the video lands
    // at the project's root.
    json body = {{"projectId", project_id},    {"filename", name},
                 {"contentType", "video/mp4"}, {"fileSize", size},
                 {"chunkSize", chunk},         {"totalChunks", (size + chunk - 1) / chunk}};
    return post_ok("/api/videos/chunked-upload/initiate", body)["data"]["uploadId"];
  }

  // Callers take urls[k] as the link for indexes[k], so the order of the answer counts. Only the
  // number of links is checked here.
  std::vector<std::string> part_urls(const std::string& upload_id,
                                     const std::vector<int>& indexes) {
    json answer = post_ok("/api/videos/chunked-upload/batch-chunk-urls",
                          {{"uploadId", upload_id}, {"chunkIndexes", indexes}});
    std::vector<std::string> urls;
    for (const auto& u : answer["data"]["urls"]) urls.push_back(u["uploadUrl"]);
    EXPECT_EQ(urls.size(), indexes.size());
    return urls;
  }

  // PUTs one part and answers its ETag header.
  std::string put_part(const std::string& url, const std::string& bytes,
                       int expected_status = 200) {
    // The request goes without a token, because the signed link is all the authority a storage
    // request needs.
    auto res = client("")->Put(local(url), bytes, "application/octet-stream");
    EXPECT_TRUE(res);
    if (!res) return {};
    EXPECT_EQ(res->status, expected_status) << res->body;
    // The ETag comes back with its quotes, as sent. If there is none the answer is an empty
    // string.
    return res->get_header_value("ETag");
  }

  // Reports a stored part to the API by its ETag. The bare result is answered because several
  // tests expect a refusal here.
  httplib::Result confirm(const std::string& upload_id, int index, const std::string& etag) {
    return post("/api/videos/chunked-upload/chunk-complete",
                {{"uploadId", upload_id}, {"chunkIndex", index}, {"etag", etag}}, token_);
  }

  // Members are destroyed in reverse order, so the sandbox goes first and its directory
  // afterwards. Keep dir_ declared above sandbox_.
  vantri::test::TempDir dir_;
  std::unique_ptr<Sandbox> sandbox_;
  std::string base_, token_;
};

// ---- sign-in ----------------------------------------------------------------------------

TEST_F(SandboxTest, ApiRoutesRefuseMissingOrUnknownTokens) {
  // The session "x" does not exist and would be a 404 for a signed-in user, so a 401 on its route
  // also shows that the token is looked at first.
  const std::vector<std::string> paths = {
      "/api/user/profile", "/api/workspaces", "/api/projects?workspaceId=ws_00001",
      "/api/videos/infinite?projectId=prj_00003", "/api/videos/chunked-upload/x/completed-chunks"};
  // The empty string makes the client send no Authorization header; the other two are sent but
  // unknown.
  for (const std::string token : {"", "not-a-token", "vt_demo_"}) {
    for (const auto& path : paths) {
      auto res = client(token)->Get(path);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 401) << path << " with '" << token << "'";
    }
  }
  // The body is empty and would be refused as well, but the wrong token must win: 401, not 400.
  auto res = post("/api/videos/chunked-upload/initiate", json::object(), "wrong");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
}

// Restarts the sandbox with two tokens given in the options and expects both to open the profile.
TEST_F(SandboxTest, TokensFromTheCommandLineAreAccepted) {
  SandboxOptions options;
  options.tokens = {"cli-token-1", "cli-token-2"};
  start(options);
  for (const std::string token : {"cli-token-1", "cli-token-2"}) {
    auto res = client(token)->Get("/api/user/profile");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  }
  // This request uses the demo token, so it also shows that tokens from the options are added to
  // it and do not replace it.
  json profile = get("/api/user/profile")["data"];
  EXPECT_FALSE(profile["id"].get<std::string>().empty());
  EXPECT_EQ(profile["displayName"], "Alex Rivera");
}

// Polls once for the token of a device code and hands the HTTP status back through the pointer. If
// no answer arrives, the status keeps its old value and the result is null, so a look at "error"
// then finds nothing and the caller's comparison fails.
json poll_token(httplib::Client& c, const std::string& device_code, int* status) {
  json body = {{"client_id", "vantri-downloader"},
               {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
               {"device_code", device_code}};
  auto res = c.Post("/api/auth/device/token", {{"Accept", "application/json"}}, body.dump(),
                    "application/json");
  if (!res) return {};
  *status = res->status;
  return json::parse(res->body, nullptr, false);
}

// Walks the whole sign-in: ask for a code, poll while it is pending, open the page, approve,
// collect the token and use it. The interval is set to zero because the polls follow each other at
// once and would otherwise be told to slow down.
TEST_F(SandboxTest, DeviceSignInIsApprovedOnTheActivatePage) {
  control("config", {{"deviceIntervalSeconds", 0}});
  httplib::Client anon(base_);
  auto code_res = anon.Post("/api/auth/device/code",
                            json{{"client_id", "vantri-downloader"}}.dump(), "application/json");
  ASSERT_TRUE(code_res);
  ASSERT_EQ(code_res->status, 200);
  json code = json::parse(code_res->body);
  for (const char* key :
       {"device_code", "user_code", "verification_uri", "expires_in", "interval"}) {
    EXPECT_TRUE(code.contains(key)) << key;
  }
  EXPECT_EQ(code["verification_uri"], base_ + "/activate");

  int status = 0;
  // A code nobody has decided on yet is an error answer with status 400, not a success; a client
  // has to read the "error" text to know that it should go on polling.
  EXPECT_EQ(poll_token(anon, code["device_code"], &status)["error"], "authorization_pending");
  EXPECT_EQ(status, 400);

  auto page = anon.Get("/activate?user_code=" + code["user_code"].get<std::string>() +
                       "&client_id=vantri-downloader");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find(code["user_code"].get<std::string>()), std::string::npos);

  // A person presses Approve; a test sends the same form in one request. The code is
  // accepted in any letter case.
  std::string user_code = code["user_code"];
  for (auto& c : user_code) c = static_cast<char>(std::tolower(c));
  auto approve = anon.Post("/activate", "user_code=" + user_code + "&action=approve",
                           "application/x-www-form-urlencoded");
  ASSERT_TRUE(approve);
  EXPECT_EQ(approve->status, 200);

  json token = poll_token(anon, code["device_code"], &status);
  EXPECT_EQ(status, 200);
  ASSERT_TRUE(token.contains("access_token"));
  // The token from the sign-in has to open an API route, which shows that the sandbox accepts what
  // it handed out.
  auto profile = client(token["access_token"])->Get("/api/user/profile");
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->status, 200);
  // The code is spent once its token was handed out.
  EXPECT_EQ(poll_token(anon, code["device_code"], &status)["error"], "invalid_grant");
}

// Covers the ways a sign-in can end without a token. The control settings are changed between the
// steps, and a code is requested after the change that should apply to it, so the order of the
// steps matters.
TEST_F(SandboxTest, DeviceSignInEndsDeniedExpiredOrSlowedDown) {
  httplib::Client anon(base_);
  auto new_code = [&] {
    auto res = anon.Post("/api/auth/device/code", json{{"client_id", "vantri-downloader"}}.dump(),
                         "application/json");
    return res ? json::parse(res->body) : json();
  };
  int status = 0;

  control("config", {{"deviceIntervalSeconds", 5}});
  json slow = new_code();
  EXPECT_EQ(slow["interval"], 5);
  EXPECT_EQ(poll_token(anon, slow["device_code"], &status)["error"], "authorization_pending");
  // The second poll follows the first at once, well inside the five seconds of the interval, and
  // so is told to slow down.
  EXPECT_EQ(poll_token(anon, slow["device_code"], &status)["error"], "slow_down");

  control("config", {{"deviceIntervalSeconds", 0}});
  json denied = new_code();
  // The decision is sent as JSON here, while the approvals use a form: the activate route takes
  // both.
  auto deny =
      anon.Post("/activate", json{{"user_code", denied["user_code"]}, {"action", "deny"}}.dump(),
                "application/json");
  ASSERT_TRUE(deny);
  EXPECT_EQ(deny->status, 200);
  EXPECT_EQ(poll_token(anon, denied["device_code"], &status)["error"], "access_denied");

  // This lifetime stays in force for the rest of the test, so the last code below must also be
  // requested, tried and polled within one second.
  control("config", {{"deviceExpiresInSeconds", 1}});
  json expiring = new_code();
  // Waits a little longer than the one second the code lives.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(poll_token(anon, expiring["device_code"], &status)["error"], "expired_token");
  auto late = anon.Post("/activate",
                        "user_code=" + expiring["user_code"].get<std::string>() + "&action=approve",
                        "application/x-www-form-urlencoded");
  ASSERT_TRUE(late);
  // An approval that comes too late is refused too, so an expired code cannot be revived from the
  // page.
  EXPECT_EQ(late->status, 400);

  // Another site's page cannot approve a code in the user's browser.
  json foreign = new_code();
  auto forged =
      anon.Post("/activate", {{"Origin", "https://evil.example"}},
                "user_code=" + foreign["user_code"].get<std::string>() + "&action=approve",
                "application/x-www-form-urlencoded");
  ASSERT_TRUE(forged);
  EXPECT_EQ(forged->status, 403);
  // The refusal has left no trace: the code is still waiting for a decision, neither approved nor
  // denied.
  EXPECT_EQ(poll_token(anon, foreign["device_code"], &status)["error"], "authorization_pending");
}

// ---- library ----------------------------------------------------------------------------

TEST_F(SandboxTest, DemoSeedHasTheShapeTheScreensNeed) {
  // Checks the seeded library for what the other tests and the screens lean on: two workspaces,
  // one archived project, folders three deep, a project of at least 250 videos and records of
  // varied shape.
  json workspaces = get("/api/workspaces")["data"];
  ASSERT_EQ(workspaces.size(), 2u);
  int archived = 0, projects = 0;
  for (const auto& ws : workspaces) {
    for (const auto& p : json(
             get("/api/projects?workspaceId=" + ws["id"].get<std::string>())["data"]["projects"])) {
      ++projects;
      // The flag adds one for each archived project and nothing for the others.
      archived += p["archived"].get<bool>();
      EXPECT_EQ(p["workspaceId"], ws["id"]);
    }
  }
  EXPECT_GE(projects, 4);
  EXPECT_EQ(archived, 1);

  std::string big = project_named("Brand Campaign 2026");
  json tree = get("/api/projects/" + big + "/folders")["data"];
  // The lambda calls itself, which needs a named std::function. An empty list has depth 0 and a
  // folder without children counts 1, so a folder in a folder in a folder gives 3.
  std::function<int(const json&)> depth = [&](const json& nodes) {
    int d = 0;
    for (const auto& n : nodes)
      d = std::max(d, 1 + (n.contains("children") ? depth(n["children"]) : 0));
    return d;
  };
  EXPECT_EQ(depth(tree), 3);

  // Asks for 1000, the most this query returns, so the whole project comes in one answer.
  json all = get("/api/videos?projectId=" + big + "&limit=1000")["data"];
  EXPECT_GE(all.size(), 250u);
  std::set<std::string> statuses;
  // The flags start on opposite sides: failed_has_message is true until one failed video lacks its
  // message, the others are false until one example is found. The check that "failed" occurs among
  // the statuses keeps the first from passing for want of any failed video.
  bool text_size = false, failed_has_message = true, sprite = false;
  for (const auto& v : all) {
    statuses.insert(v["status"]);
    text_size = text_size || v["size"].is_string();
    if (v["status"] == "failed")
      failed_has_message = failed_has_message && v.contains("errorMessage");
    if (v.contains("thumbnailSpriteData")) sprite = true;
  }
  // The same state occurs in different spellings, such as "ready" and "READY", so code that
  // compares statuses is tried with both.
  for (const char* s : {"ready", "READY", "processing", "TRANSCODING", "failed"}) {
    EXPECT_TRUE(statuses.contains(s)) << s;
  }
  EXPECT_TRUE(text_size);
  EXPECT_TRUE(failed_has_message);
  EXPECT_TRUE(sprite);
}

// Decodes the served images and measures their pixels against the sprite data of the listing, so
// the picture and its description cannot drift apart unnoticed.
TEST_F(SandboxTest, SpriteSheetsAndThumbnailsAreServedAsImages) {
  std::string big = project_named("Brand Campaign 2026");
  int sheets = 0;
  for (const auto& v : json(get("/api/videos?projectId=" + big)["data"])) {
    // Three sheets are enough to look at. The count is checked after the loop, so the test does
    // not pass on a listing that has none.
    if (!v.contains("thumbnailSprite") || sheets == 3) continue;
    ++sheets;
    // The image links are opened by a client that sends no token.
    auto sprite = httplib::Client(base_).Get(local(v["thumbnailSprite"]));
    ASSERT_TRUE(sprite);
    EXPECT_EQ(sprite->status, 200);
    EXPECT_EQ(sprite->get_header_value("Content-Type"), "image/png");
    auto sheet = decode_png(sprite->body);
    ASSERT_TRUE(sheet) << v["id"];
    const json& data = v["thumbnailSpriteData"];
    int count = data["spriteCount"];
    int columns = data["gridColumns"];
    int w = data["thumbnailWidth"];
    int h = data["thumbnailHeight"];
    ASSERT_EQ(sheet->width, columns * w);
    // The last row of the grid may be partly filled, so the rows are rounded up: 10 frames in 4
    // columns need 3 rows.
    ASSERT_EQ(sheet->height, (count + columns - 1) / columns * h);
    // Frame n of the sheet, in reading order, carries a white bar along its foot as long as its
    // share of the video; a cell past the last frame is empty.
    for (int n = 0; n < count; ++n) {
      int x0 = (n % columns) * w;
      // The second pixel row from the foot of the frame's cell. With cells 90 high, a frame in the
      // second row of the grid is measured at y = 90 + 88 = 178.
      int y = (n / columns) * h + h - 2;
      int bar = 0;
      while (bar < w && sheet->at(x0 + bar, y) == std::array<std::uint8_t, 3>{255, 255, 255}) ++bar;
      // In a sheet of 10 frames each 160 wide, the fifth frame has n = 4 and its bar should be 160
      // * 5 / 10 = 80 long. One pixel of difference is allowed for rounding.
      EXPECT_NEAR(bar, w * (n + 1.0) / count, 1.0) << v["id"] << " frame " << n + 1;
    }
    // There is an empty cell only when the last row is not full. The first such cell is sampled at
    // its centre and must be black.
    if (count % columns != 0) {
      int x0 = (count % columns) * w;
      int y0 = (count / columns) * h;
      EXPECT_EQ(sheet->at(x0 + w / 2, y0 + h / 2), (std::array<std::uint8_t, 3>{0, 0, 0}));
    }

    auto thumb = httplib::Client(base_).Get(local(v["thumbnail"]));
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->status, 200);
    EXPECT_EQ(thumb->get_header_value("Content-Type"), "image/png");
    auto image = decode_png(thumb->body);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 320);
    EXPECT_EQ(image->height, 180);
    // A gradient from corner to corner, with the white play sign in the middle.
    EXPECT_NE(image->at(2, 2), image->at(317, 177));
    // This point lies close to the centre of the 320 by 180 picture, on the white sign.
    EXPECT_EQ(image->at(158, 80), (std::array<std::uint8_t, 3>{255, 255, 255}));
  }
  EXPECT_EQ(sheets, 3) << "videos with a sprite sheet";
  EXPECT_EQ(httplib::Client(base_).Get("/media/thumbnails/vid_none.png")->status, 404);
  EXPECT_EQ(httplib::Client(base_).Get("/media/sprites/vid_none.png")->status, 404);
}

// Follows the cursors through the largest seeded project and compares the number of ids with the
// statistics. A cursor that skipped videos would leave the set too small, and one that went back
// would repeat an id.
TEST_F(SandboxTest, InfinitePagingVisitsEveryVideoOnceAndMatchesTheStatistics) {
  std::string big = project_named("Brand Campaign 2026");
  std::set<std::string> seen;
  std::string cursor;
  int pages = 0;
  for (bool more = true; more; ++pages) {
    json page = get("/api/videos/infinite?projectId=" + big + "&limit=100" +
                    (cursor.empty() ? "" : "&cursor=" + cursor));
    // The insert reports whether the id was new, so a video that shows up on two pages fails right
    // here.
    for (const auto& v : page["data"]) EXPECT_TRUE(seen.insert(v["id"]).second) << v["id"];
    more = page["hasMore"];
    if (more)
      cursor = page["nextCursor"];
    else
      EXPECT_TRUE(page["nextCursor"].is_null());
    // Ends the test if the pages never stop.
    ASSERT_LT(pages, 10);
  }
  // The project has 252 videos, so pages of 100 hold 100, 100 and 52.
  EXPECT_EQ(pages, 3);
  json stats = get("/api/videos/stats?projectId=" + big)["data"];
  EXPECT_EQ(stats["count"].get<std::size_t>(), seen.size());

  // A deleted video does not break a cursor that points at it.
  json first = get("/api/videos/infinite?projectId=" + big + "&limit=2");
  // With a limit of 2 this is the last video of the page, the one the cursor continues from.
  std::string last_id = first["data"][1]["id"];
  ASSERT_EQ(client()->Delete("/api/videos/" + last_id)->status, 200);
  json next = get("/api/videos/infinite?projectId=" + big +
                  "&limit=2&cursor=" + first["nextCursor"].get<std::string>());
  // The next page must start after the deleted video: neither at the top of the listing again nor
  // with the deleted video itself.
  EXPECT_NE(next["data"][0]["id"], first["data"][0]["id"]);
  EXPECT_NE(next["data"][0]["id"], last_id);
}

// Takes one project through its whole life: created, renamed, filled with nested folders and a
// video, then emptied and deleted. Each step uses what the one before left behind.
TEST_F(SandboxTest, ProjectsAndFoldersAreCreatedRenamedAndDeleted) {
  auto c = client();
  auto created =
      c->Post("/api/projects", json{{"name", "  Launch  "}, {"workspaceId", "ws_00001"}}.dump(),
              "application/json");
  ASSERT_TRUE(created);
  ASSERT_EQ(created->status, 201);
  std::string id = json::parse(created->body)["data"]["id"];
  // The project is found without the blanks around the name it was created with, so the service
  // trims names.
  EXPECT_EQ(project_named("Launch"), id);

  EXPECT_EQ(c->Patch("/api/projects/" + id, json{{"name", "Relaunch"}}.dump(), "application/json")
                ->status,
            200);
  EXPECT_EQ(project_named("Relaunch"), id);
  // A name of blanks has nothing left after trimming and is refused.
  EXPECT_EQ(
      c->Patch("/api/projects/" + id, json{{"name", "   "}}.dump(), "application/json")->status,
      400);
  EXPECT_EQ(c->Post("/api/projects", json{{"name", "x"}, {"workspaceId", "nope"}}.dump(),
                    "application/json")
                ->status,
            404);

  // The parent is passed as JSON, so that nullptr becomes a JSON null, which makes a folder at the
  // project's root.
  auto folder = [&](const std::string& name, const json& parent) {
    auto res = c->Post("/api/projects/" + id + "/folders",
                       json{{"name", name}, {"parentId", parent}}.dump(), "application/json");
    EXPECT_EQ(res->status, 201) << res->body;
    return json::parse(res->body)["data"]["id"].get<std::string>();
  };
  std::string a = folder("a", nullptr);
  std::string b = folder("b", a);
  // This session gets its only part confirmed but is never completed, so it adds no video to the
  // project.
  std::string upload = initiate(id, "clip.mp4", 5, 5);
  auto urls = part_urls(upload, {0});
  ASSERT_EQ(confirm(upload, 0, put_part(urls[0], "hello"))->status, 200);
  // A video inside b goes with it when a is deleted.
  json vid_in_b = post_ok("/api/videos/chunked-upload/initiate", {{"projectId", id},
                                                                  {"folderId", b},
                                                                  {"filename", "deep.mp4"},
                                                                  {"fileSize", 3},
                                                                  {"chunkSize", 3},
                                                                  {"totalChunks", 1}});
  std::string deep = vid_in_b["data"]["uploadId"];
  ASSERT_EQ(confirm(deep, 0, put_part(part_urls(deep, {0})[0], "abc"))->status, 200);
  std::string deep_video =
      post_ok("/api/videos/chunked-upload/complete", {{"uploadId", deep}})["data"]["videoId"];

  json tree = get("/api/projects/" + id + "/folders")["data"];
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree[0]["children"][0]["name"], "b");
  // The count shows that the video landed in folder b, which the session named, and not at the
  // root.
  EXPECT_EQ(tree[0]["children"][0]["videoCount"], 1);
  // Any name comes back as it was made, quotes, backslashes, control characters and all.
  const std::string odd = "say \"cut\" \\ now\x01\ttake ✂";
  std::string odd_id = folder(odd, b);
  // The three steps into the tree lead from a to b to the new folder.
  json odd_node = get("/api/projects/" + id + "/folders")["data"][0]["children"][0]["children"][0];
  EXPECT_EQ(odd_node["name"], odd);
  EXPECT_EQ(odd_node["id"], odd_id);
  EXPECT_EQ(odd_node["parentId"], b);
  // The path is given from the project's root even when the listing is asked for one folder deep
  // inside it.
  EXPECT_EQ(get("/api/folders/" + b + "/videos")["data"][0]["relativePath"], "a/b/deep.mp4");

  // Deleting the outer folder takes along b, the oddly named folder and the video. The requests
  // below check for an empty tree and a 404 on the video's downloads.
  EXPECT_EQ(c->Delete("/api/folders/" + a)->status, 200);
  EXPECT_TRUE(get("/api/projects/" + id + "/folders")["data"].empty());
  get("/api/videos/" + deep_video + "/downloads", 404);
  // Deleting the same folder a second time is a 404, not a silent success.
  EXPECT_EQ(c->Delete("/api/folders/" + a)->status, 404);

  EXPECT_EQ(c->Delete("/api/projects/" + id)->status, 200);
  get("/api/projects/" + id + "/folders", 404);
}

// Picks one ready and one transcoding video from the seed and shows what may be done with each:
// renaming the first, and no download for the second, neither alone nor in the project's manifest.
TEST_F(SandboxTest, VideosAreRenamedAndProcessingOnesOfferNoDownload) {
  std::string big = project_named("Brand Campaign 2026");
  json videos = get("/api/videos?projectId=" + big)["data"];
  std::string ready, processing;
  for (const auto& v : videos) {
    if (v["status"] == "ready" && ready.empty()) ready = v["id"];
    if (v["status"] == "TRANSCODING" && processing.empty()) processing = v["id"];
  }
  ASSERT_FALSE(ready.empty());
  ASSERT_FALSE(processing.empty());
  // The request itself succeeds with a 200; the refusal is in the body as success false with a
  // text. A client that looks at the status alone would miss it.
  json answer = get("/api/videos/" + processing + "/downloads");
  EXPECT_EQ(answer["success"], false);
  EXPECT_FALSE(answer["error"].get<std::string>().empty());

  auto c = client();
  EXPECT_EQ(c->Patch("/api/videos/" + ready, json{{"filename", " renamed.mp4 "}}.dump(),
                     "application/json")
                ->status,
            200);
  EXPECT_EQ(
      c->Patch("/api/videos/" + ready, json{{"filename", ""}}.dump(), "application/json")->status,
      400);
  json after = get("/api/videos/" + ready + "/downloads")["data"];
  // The blanks around the new name are gone, and the refused empty name has not changed it.
  EXPECT_EQ(after["filename"], "renamed.mp4");

  json manifest = get("/api/projects/" + big + "/download-manifest")["data"];
  EXPECT_EQ(manifest["rootName"], "Brand Campaign 2026");
  for (const auto& item : manifest["items"]) {
    EXPECT_NE(item["videoId"], processing);
    EXPECT_TRUE(item.contains("downloadUrl"));
  }
}

// ---- large library ----------------------------------------------------------------------

TEST_F(SandboxTest, LargeLibraryExtrasLandInTheFirstWorkspaceAndPageThrough) {
  // These figures give the counts checked below. The odd 2001 folders test the rounding: a quarter
  // of them is 500.25, which gives 501 at the root and leaves 1500 for the three levels beneath.
  SandboxOptions options;
  options.extra_videos = 1200;
  options.extra_projects = 300;
  options.extra_folders = 2001;
  start(options);

  // The seed itself is untouched: the same ids and counts as without extras.
  std::string campaign = project_named("Brand Campaign 2026");
  EXPECT_EQ(get("/api/videos/stats?projectId=" + campaign)["data"]["count"], 252);
  // The last entry of the downloads of vid_00016 has the size that start sets for the large video.
  EXPECT_EQ(get("/api/videos/vid_00016/downloads")["data"]["downloads"].back()["sizeBytes"],
            3 * 1024 * 1024);

  json workspaces = get("/api/workspaces")["data"];
  json projects = get("/api/projects?workspaceId=" +
                      workspaces[0]["id"].get<std::string>())["data"]["projects"];
  EXPECT_EQ(projects.size(), 5u + 300u + 2u);  // the seed's five, the extras, and two big ones
  std::set<std::string> names;
  int archived = 0;
  for (const auto& p : projects) {
    names.insert(p["name"].get<std::string>());
    archived += p["archived"].get<bool>();
  }
  EXPECT_EQ(names.size(), projects.size()) << "project names repeat";
  EXPECT_GT(archived, 30);

  // "Large Library": the extra videos at its root, a tenth as many in its folder "Bulk".
  std::string large = project_named("Large Library");
  json stats = get("/api/videos/stats?projectId=" + large)["data"];
  // The statistics count the videos in folders too: 1200 at the root plus the 120 in "Bulk".
  EXPECT_EQ(stats["count"], 1200 + 120);
  EXPECT_EQ(stats["byStatus"], json({{"ready", 1320}}));
  json folders = get("/api/projects/" + large + "/folders")["data"];
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0]["name"], "Bulk");
  EXPECT_EQ(folders[0]["videoCount"], 120);
  EXPECT_EQ(get("/api/folders/" + folders[0]["id"].get<std::string>() + "/videos")["data"].size(),
            120u);
  // 1320 ids arrive in 14 pages, the last with 20. Comparing the list with a set made from it
  // shows that none came twice.
  std::vector<std::string> paged = page_ids(large, 100);
  EXPECT_EQ(paged.size(), 1320u);
  EXPECT_EQ(std::set<std::string>(paged.begin(), paged.end()).size(), paged.size());
  // The selection query caps at 1000 ids.
  EXPECT_EQ(get("/api/videos?projectId=" + large + "&limit=1000")["data"].size(), 1000u);

  // "Folder Forest": a quarter of the folders at the root, the rest down to the fourth level,
  // every twentieth with a video.
  std::string forest = project_named("Folder Forest");
  json tree = get("/api/projects/" + forest + "/folders")["data"];
  EXPECT_EQ(tree.size(), 501u);
  // Position 0 stays unused, 1 to 4 hold the levels, and 5 gathers whatever lies deeper, so a tree
  // that is too deep shows up as a number in the last place.
  std::vector<int> per_level(6, 0);
  int videos = 0;
  std::function<void(const json&, int)> walk = [&](const json& nodes, int level) {
    for (const auto& n : nodes) {
      ++per_level[std::min(level, 5)];
      videos += n["videoCount"].get<int>();
      if (n.contains("children")) walk(n["children"], level + 1);
    }
  };
  walk(tree, 1);
  EXPECT_EQ(per_level, (std::vector<int>{0, 501, 500, 500, 500, 0}));
  // One video for every twentieth of the 2001 folders makes 100.
  EXPECT_EQ(videos, 100);
  EXPECT_EQ(get("/api/videos/stats?projectId=" + forest)["data"]["count"], 100);
}

// ---- uploads ----------------------------------------------------------------------------

TEST_F(SandboxTest, ChunkedUploadResumesFromConfirmedChunksAndDownloadsByteForByte) {
  // Plays an upload that is broken off and taken up again, then waits for the video and downloads
  // it to compare the bytes.
  std::string project = project_named("Client Reviews");
  const std::size_t chunk = 64 * 1024;
  // 4 * 65536 + 1000 bytes make five chunks, the last of 1000 bytes. The calls to substr below ask
  // for a full chunk each time and are cut short at the end of the content.
  std::string content = pattern_bytes(4 * chunk + 1000, 7);
  std::string upload = initiate(project, "Review Cut.mov", content.size(), chunk);

  // First run: chunks 0 and 2 reach storage and are confirmed, then the run stops.
  auto urls = part_urls(upload, {0, 1, 2, 3, 4});
  for (int i : {0, 2}) {
    std::string etag = put_part(urls[i], content.substr(i * chunk, chunk));
    // The ETag of a part is the MD5 of exactly the bytes sent, in quotes.
    EXPECT_EQ(etag, "\"" + md5_hex(content.substr(i * chunk, chunk)) + "\"");
    ASSERT_EQ(confirm(upload, i, etag)->status, 200);
  }
  // Second run: the service says which chunks it holds; only the others are sent.
  json held = get("/api/videos/chunked-upload/" + upload + "/completed-chunks")["data"];
  EXPECT_EQ(held["completedChunkIndexes"], json::array({0, 2}));
  auto fresh = part_urls(upload, {1, 3, 4});
  for (int k = 0; k < 3; ++k) {
    // The links were asked for in the order 1, 3, 4, so link k belongs to the k-th of these
    // indexes, not to chunk k.
    int i = std::vector<int>{1, 3, 4}[k];
    std::string bytes = content.substr(i * chunk, chunk);
    ASSERT_EQ(confirm(upload, i, put_part(fresh[k], bytes))->status, 200);
  }
  json done = post_ok("/api/videos/chunked-upload/complete", {{"uploadId", upload}});
  std::string video = done["data"]["videoId"];
  EXPECT_EQ(done["data"]["status"], "processing");

  // Processing ends after the ready delay; the listing then says "ready".
  std::string status;
  // Looks every 20 ms, for about a second at most, which is ample for a ready delay of 100 ms. It
  // stops as soon as the video is ready.
  for (int i = 0; i < 50 && status != "ready"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (const auto& v : json(get("/api/videos?projectId=" + project)["data"])) {
      if (v["id"] == video) status = v["status"];
    }
  }
  EXPECT_EQ(status, "ready");
  auto body = client("")->Get(local(source_url(video)));
  ASSERT_TRUE(body);
  EXPECT_EQ(body->status, 200);
  // Compared inside EXPECT_TRUE so that a difference does not print both bodies, some 263 kB each.
  EXPECT_TRUE(body->body == content);
  // A completed session is gone.
  get("/api/videos/chunked-upload/" + upload + "/completed-chunks", 404);
}

// Checks what the service demands before it accepts a chunk or a whole upload, and how its tally
// tells a part sent again from an earlier send that ends late.
TEST_F(SandboxTest, ChunkConfirmationAndCompletionCheckTheStoredParts) {
  std::string project = project_named("Client Reviews");
  std::string upload = initiate(project, "two.mp4", 10, 5);
  auto urls = part_urls(upload, {0, 1});
  std::string etag = put_part(urls[0], "01234");

  struct Case {
    const char* what;
    int index;
    std::string etag;
    int status;
  };
  // The order matters. The first three are refused and leave nothing confirmed; the last confirms
  // chunk 0, so that the completion below fails for chunk 1 alone.
  for (const Case& c :
       std::vector<Case>{{"etag of other bytes", 0, "\"" + md5_hex("43210") + "\"", 400},
                         {"part never stored", 1, etag, 400},
                         {"index beyond the upload", 7, etag, 400},
                         {"etag without quotes", 0, etag.substr(1, etag.size() - 2), 200}}) {
    auto res = confirm(upload, c.index, c.etag);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.what << ": " << res->body;
    if (c.status == 400) {
      EXPECT_FALSE(json::parse(res->body)["error"].get<std::string>().empty()) << c.what;
    }
  }
  auto missing = post("/api/videos/chunked-upload/complete", {{"uploadId", upload}}, token_);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 400);
  // The message has to name the chunk that is missing.
  EXPECT_NE(json::parse(missing->body)["error"].get<std::string>().find("chunk 1"),
            std::string::npos);

  // A part stored again with other bytes needs a new confirmation.
  ASSERT_EQ(confirm(upload, 1, put_part(urls[1], "56789"))->status, 200);
  // The new bytes replace the part and its confirmation lapses, so the completion that follows is
  // refused although both chunks had been confirmed once.
  put_part(urls[1], "XXXXX");
  EXPECT_EQ(post("/api/videos/chunked-upload/complete", {{"uploadId", upload}}, token_)->status,
            400);
  // The tally counts that resend of a confirmed part among the three parts stored.
  json tally = json::parse(client("")->Get("/__control/upload-tally")->body)["data"]["two.mp4"];
  // Three parts stored: chunk 0 once and chunk 1 twice. The second send of chunk 1 came after its
  // confirmation and is the one resend.
  EXPECT_EQ(tally, json({{"sessions", 1}, {"partsStored", 3}, {"confirmedResent", 1}}));

  // A body under way before its part was confirmed and read to its end afterwards (its client
  // left it and sent the part again meanwhile) is that earlier send finishing, not a resend.
  std::string late = initiate(project, "late.mp4", 400000, 200000);
  const std::string late_url = part_urls(late, {0})[0];
  const std::string bytes(200000, 'v');
  // At 200000 bytes a second the first send of this part takes about a second, which leaves time
  // for a second send and its confirmation. The rule applies to one request only.
  fault({{"method", "PUT"},
         {"path", "/storage/uploads/*"},
         {"kind", "throttle"},
         {"bytesPerSecond", 200000}});
  // Runs on its own thread, because the send blocks until its slow body has been read.
  auto slow = std::async(std::launch::async, [&] { return put_part(late_url, bytes); });
  // An empty rule list means that the slow send has started and used up the rule. Without this
  // wait the second send could be the one slowed down.
  for (int i = 0;
       i < 200 && !json::parse(client("")->Get("/__control/faults")->body)["data"].empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::string fast = put_part(late_url, bytes);
  ASSERT_EQ(confirm(late, 0, fast)->status, 200);
  // Waits for the slow send to end. It stored the same bytes, so both sends have the same ETag.
  EXPECT_EQ(slow.get(), fast);
  auto late_tally = [&] {
    return json::parse(client("")->Get("/__control/upload-tally")->body)["data"]["late.mp4"];
  };
  // Both sends are stored parts, but neither counts as a resend, because the slow one had begun
  // before the confirmation.
  EXPECT_EQ(late_tally(), json({{"sessions", 1}, {"partsStored", 2}, {"confirmedResent", 0}}));
  // This send begins after the confirmation and therefore does count.
  put_part(late_url, bytes);
  EXPECT_EQ(late_tally()["confirmedResent"], 1);

  // Ten bytes in chunks of five need two chunks, so a total of three contradicts the sizes and is
  // refused.
  auto bad_init = post("/api/videos/chunked-upload/initiate",
                       {{"projectId", project},
                        {"filename", "x"},
                        {"fileSize", 10},
                        {"chunkSize", 5},
                        {"totalChunks", 3}},
                       token_);
  EXPECT_EQ(bad_init->status, 400);
}

// With fast_etag the sandbox names parts in a quicker way that is no MD5. The protocol must still
// work with these names: equal bytes get the same one, different bytes different ones, and a stale
// one is refused.
TEST_F(SandboxTest, FastEtagsNameDifferentPartsDifferentlyAndPassTheProtocol) {
  SandboxOptions options;
  options.fast_etag = true;
  start(options);
  std::string project = project_named("Client Reviews");
  const std::size_t chunk = 3 * 1024 * 1024 + 17;  // arrives in many pieces of odd sizes
  std::string content = pattern_bytes(2 * chunk, 9);
  // The second half with a single bit changed in its middle, the smallest difference a name has to
  // show.
  std::string tweaked = content.substr(chunk);
  tweaked[chunk / 2] ^= 1;
  std::string upload = initiate(project, "fast.mov", content.size(), chunk);
  auto urls = part_urls(upload, {0, 1});

  std::string first = put_part(urls[0], content.substr(0, chunk));
  // 32 hex digits after "fast-", in quotes: no client can take it for an MD5.
  EXPECT_EQ(first.size(), 39u) << first;
  EXPECT_TRUE(first.starts_with("\"fast-")) << first;
  EXPECT_NE(first, "\"fast-" + md5_hex(content.substr(0, chunk)) + "\"");
  EXPECT_EQ(put_part(urls[0], content.substr(0, chunk)), first);
  // The altered bytes are stored first and then replaced by the right ones. This is why the first
  // of the two names is refused below and the second accepted.
  std::string other = put_part(urls[1], tweaked);
  std::string second = put_part(urls[1], content.substr(chunk));
  EXPECT_NE(other, second);
  // The two halves differ although they come from one pattern: it repeats after 256 bytes, and a
  // chunk of 3 MiB + 17 bytes starts the second half 17 bytes further into it.
  EXPECT_NE(first, second);

  ASSERT_EQ(confirm(upload, 0, first)->status, 200);
  EXPECT_EQ(confirm(upload, 1, other)->status, 400);
  ASSERT_EQ(confirm(upload, 1, second)->status, 200);
  std::string video =
      post_ok("/api/videos/chunked-upload/complete", {{"uploadId", upload}})["data"]["videoId"];
  control("config", {{"readyDelayMs", 0}});
  // The upload was completed while the ready delay of 100 ms still applied, so the wait covers
  // that and does not count on the new setting reaching back.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  // Asks for the checksum outright, so that its absence below says something.
  auto body = client("")->Get(local(source_url(video)), {{"x-amz-checksum-mode", "ENABLED"}});
  ASSERT_TRUE(body);
  EXPECT_TRUE(body->body == content);
  // The assembled object is named by its parts' fast names, and states no digest.
  EXPECT_TRUE(body->get_header_value("ETag").ends_with("-2\"")) << body->get_header_value("ETag");
  EXPECT_FALSE(body->has_header("x-amz-checksum-sha256"));
  // In this mode the links do not list signed headers, whereas those of the normal mode do.
  EXPECT_EQ(source_url(video).find("X-Amz-SignedHeaders"), std::string::npos);
  // A seeded object is named without being read.
  auto seeded = client("")->Get(local(source_url("vid_00016")), {{"Range", "bytes=0-0"}});
  ASSERT_TRUE(seeded);
  EXPECT_TRUE(seeded->get_header_value("ETag").starts_with("\"obj-"))
      << seeded->get_header_value("ETag");
}

// Takes three ids without a live session, one aborted, one forgotten by the service and one that
// never existed, and expects the same answer from all routes that work on a session.
TEST_F(SandboxTest, AbortedUnknownAndForgottenSessionsAnswerNoSuchUpload) {
  std::string project = project_named("Client Reviews");
  std::string aborted = initiate(project, "a.mp4", 4, 4);
  // The link is fetched while the session is alive, so the PUT at the end of the test has a link
  // that was once good.
  auto urls = part_urls(aborted, {0});
  post_ok("/api/videos/chunked-upload/abort", {{"uploadId", aborted}});
  std::string forgotten = initiate(project, "b.mp4", 4, 4);
  // Makes the sandbox drop its open sessions, so that the client holds an id the service no longer
  // knows.
  control("forget-uploads");

  for (const std::string& id : std::vector<std::string>{aborted, forgotten, "upl_unknown"}) {
    // The calls are wrapped as functions, so one loop can check the same status and text for all
    // five routes.
    std::vector<std::function<httplib::Result()>> calls = {
        [&] { return client()->Get("/api/videos/chunked-upload/" + id + "/completed-chunks"); },
        [&] {
          return post("/api/videos/chunked-upload/batch-chunk-urls",
                      {{"uploadId", id}, {"chunkIndexes", {0}}}, token_);
        },
        [&] { return confirm(id, 0, "x"); },
        [&] {
          return post("/api/videos/chunked-upload/complete", {{"uploadId", id}}, token_);
        },
        [&] {
          return post("/api/videos/chunked-upload/abort", {{"uploadId", id}}, token_);
        }};
    for (const auto& call : calls) {
      auto res = call();
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 404) << id;
      EXPECT_NE(res->body.find("NoSuchUpload"), std::string::npos) << res->body;
    }
  }
  auto put = client("")->Put(local(urls[0]), "data", "application/octet-stream");
  ASSERT_TRUE(put);
  // Storage gives the same verdict as the API but in its own form, an XML error with a code.
  EXPECT_EQ(put->status, 404);
  EXPECT_NE(put->body.find("<Code>NoSuchUpload</Code>"), std::string::npos);
}

// An upload of nothing has no parts to store or confirm, so the session goes straight from its
// start to completion.
TEST_F(SandboxTest, EmptyFileCompletesWithoutChunksAndDownloadsEmpty) {
  control("config", {{"readyDelayMs", 0}});
  std::string project = project_named("Client Reviews");
  json body = {{"projectId", project},
               {"filename", "empty.txt"},
               {"fileSize", 0},
               {"chunkSize", 10485760},
               {"totalChunks", 0}};
  std::string upload = post_ok("/api/videos/chunked-upload/initiate", body)["data"]["uploadId"];
  json done = post_ok("/api/videos/chunked-upload/complete", {{"uploadId", upload}});
  EXPECT_EQ(done["data"]["video"]["size"], 0);
  std::string path = local(source_url(done["data"]["videoId"]));
  auto empty = client("")->Get(path);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  EXPECT_EQ(empty->get_header_value("Content-Length"), "0");
  // An empty object has no byte 0, so even a range from the very start cannot be met and is
  // answered with 416.
  EXPECT_EQ(client("")->Get(path, {{"Range", "bytes=0-"}})->status, 416);
}

// ---- storage links and downloads -------------------------------------------------------------

TEST_F(SandboxTest, GeneratedContentIsServedWithRangesAnd416) {
  std::string big = project_named("Brand Campaign 2026");
  std::string id;
  std::uint64_t size = 0;
  for (const auto& v : json(get("/api/videos?projectId=" + big)["data"])) {
    // Sizes are text in some seeded records, so the type is checked before the number is read.
    // More than 5000 bytes are needed so that the ranges below fit inside the object.
    if (v["status"] == "ready" && v["size"].is_number() && v["size"].get<std::uint64_t>() > 5000) {
      id = v["id"];
      size = v["size"];
      break;
    }
  }
  ASSERT_FALSE(id.empty());
  std::string path = local(source_url(id));
  std::string expected(size, '\0');
  // A seeded object's bytes follow from its id alone, so the test computes the expected content on
  // its own and needs no stored copy.
  vantri::sandbox::generated_bytes(id, 0, expected.data(), size);

  auto c = client("");
  auto whole = c->Get(path);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_TRUE(whole->body == expected);

  struct Case {
    std::string range;
    int status;
    std::uint64_t start, length;
  };
  // The cases cover a closed range, an open end, the last ten bytes, an end far past the object,
  // which is cut to its size, and starts at or behind the end. The first byte past the end has the
  // number size itself, so that start is already refused.
  for (const Case& k : std::vector<Case>{{"bytes=100-199", 206, 100, 100},
                                         {"bytes=1000-", 206, 1000, size - 1000},
                                         {"bytes=-10", 206, size - 10, 10},
                                         {"bytes=0-99999999999", 206, 0, size},
                                         {"bytes=" + std::to_string(size) + "-", 416, 0, 0},
                                         {"bytes=" + std::to_string(size + 50) + "-", 416, 0, 0}}) {
    auto res = c->Get(path, {{"Range", k.range}});
    ASSERT_TRUE(res) << k.range;
    EXPECT_EQ(res->status, k.status) << k.range;
    if (k.status == 206) {
      EXPECT_TRUE(res->body == expected.substr(k.start, k.length)) << k.range;
      // Content-Range names the last byte, not the one after it: a start of 100 and a length of
      // 100 read as "bytes 100-199".
      EXPECT_EQ(res->get_header_value("Content-Range"), "bytes " + std::to_string(k.start) + "-" +
                                                            std::to_string(k.start + k.length - 1) +
                                                            "/" + std::to_string(size));
    } else {
      // A refused range still tells the true size, which a client can use to correct its request.
      EXPECT_EQ(res->get_header_value("Content-Range"), "bytes */" + std::to_string(size));
    }
  }
  auto head = c->Head(path);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(size));
}

// A seeded object's ETag is the MD5 of all its bytes, whatever range is served, and it states its
// SHA-256 when asked (its links sign the header that asks); an uploaded object is named as an
// assembly of parts, which is no MD5 of its bytes.
TEST_F(SandboxTest, ObjectsStateTheDigestsOfTheirWholeContent) {
  std::string big = project_named("Brand Campaign 2026");
  std::string id;
  std::uint64_t size = 0;
  for (const auto& v : json(get("/api/videos?projectId=" + big)["data"])) {
    if (v["status"] == "ready" && v["size"].is_number() && v["size"].get<std::uint64_t>() > 5000) {
      id = v["id"];
      size = v["size"];
      break;
    }
  }
  ASSERT_FALSE(id.empty());
  std::string expected(size, '\0');
  vantri::sandbox::generated_bytes(id, 0, expected.data(), size);
  const std::string url = source_url(id);
  // The %3B is a semicolon: the link signs two headers, the host and the one that asks for the
  // checksum.
  EXPECT_NE(url.find("?X-Amz-SignedHeaders=host%3Bx-amz-checksum-mode&"), std::string::npos);
  const std::string etag = "\"" + md5_hex(expected) + "\"";
  auto c = client("");

  auto whole = c->Get(local(url));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->get_header_value("ETag"), etag);
  // Without the asking header the checksum is left out, although the link allows it.
  EXPECT_FALSE(whole->has_header("x-amz-checksum-sha256"));
  // The value is in small letters here and in capitals in the test of the fast names, so a client
  // may find either accepted.
  auto part = c->Get(local(url), {{"Range", "bytes=1000-"}, {"x-amz-checksum-mode", "enabled"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->get_header_value("ETag"), etag);
  // Although the body starts at byte 1000, the checksum is that of the whole object. A client must
  // gather all the bytes before it compares.
  EXPECT_EQ(part->get_header_value("x-amz-checksum-sha256"),
            base64(raw_digest<vantri::host::Sha256>(expected)));

  std::string project = project_named("Client Reviews");
  std::string content = pattern_bytes(10, 3);
  std::string upload = initiate(project, "two.mp4", 10, 5);
  auto urls = part_urls(upload, {0, 1});
  for (int i : {0, 1})
    ASSERT_EQ(confirm(upload, i, put_part(urls[i], content.substr(i * 5, 5)))->status, 200);
  std::string video =
      post_ok("/api/videos/chunked-upload/complete", {{"uploadId", upload}})["data"]["videoId"];
  control("config", {{"readyDelayMs", 0}});
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  auto assembled = c->Get(local(source_url(video)));
  ASSERT_TRUE(assembled);
  EXPECT_TRUE(assembled->body == content);
  // The raw MD5s of the two parts are joined to 32 bytes, and the MD5 of those, with "-2" for two
  // parts, is the name of the assembled object.
  const std::string parts = raw_digest<vantri::host::Md5>(content.substr(0, 5)) +
                            raw_digest<vantri::host::Md5>(content.substr(5, 5));
  EXPECT_EQ(assembled->get_header_value("ETag"), "\"" + md5_hex(parts) + "-2\"");
}

// The corrupt rule changes one byte: of an object as it is served (download, the offset counted
// in the object), or of a part as it is stored (upload, counted in the part, so the part's ETag
// names the altered bytes). Each rule alters one request, then the bytes pass unchanged.
TEST_F(SandboxTest, CorruptRulesChangeOneByteInTheirDirection) {
  std::string project = project_named("Client Reviews");
  const std::string sent = pattern_bytes(5000, 4);
  // The whole content is one chunk, so an offset in the part is also an offset in the file.
  std::string upload = initiate(project, "one.mov", sent.size(), sent.size());
  auto url = part_urls(upload, {0})[0];
  fault({{"path", "/storage/uploads/*"},
         {"kind", "corrupt"},
         {"direction", "upload"},
         {"offset", 4321}});
  std::string stored = sent;
  // XOR with 0xFF flips all eight bits, so the byte is sure to change. Here byte 4321 of the
  // pattern is 0x43 and becomes 0xBC.
  stored[4321] = static_cast<char>(stored[4321] ^ 0xFF);
  EXPECT_EQ(put_part(url, sent), "\"" + md5_hex(stored) + "\"");
  // The client knows the MD5 of what it sent, but the part was stored altered, so the confirmation
  // does not match and is refused.
  EXPECT_EQ(confirm(upload, 0, md5_hex(sent))->status, 400);
  // The rule is used up after one request, so the same link now stores the bytes as sent.
  EXPECT_EQ(put_part(url, sent), "\"" + md5_hex(sent) + "\"");
  EXPECT_EQ(confirm(upload, 0, md5_hex(sent))->status, 200);

  std::string big = project_named("Brand Campaign 2026");
  std::string id = json(get("/api/videos?projectId=" + big)["data"])[0]["id"];
  std::string path = local(source_url(id));
  auto c = client("");
  // Fetched before the rule is set, as the reference for the two later downloads.
  auto clean = c->Get(path, {{"Range", "bytes=100-199"}});
  ASSERT_TRUE(clean);
  fault({{"path", "/storage/objects/*"},
         {"kind", "corrupt"},
         {"direction", "download"},
         {"offset", 150}});
  auto altered = c->Get(path, {{"Range", "bytes=100-199"}});
  ASSERT_TRUE(altered);
  // The ETag still names the true content, which is how a client can notice that the bytes it
  // received are altered.
  EXPECT_EQ(altered->get_header_value("ETag"), clean->get_header_value("ETag"));
  ASSERT_EQ(altered->body.size(), 100u);
  for (std::size_t i = 0; i < 100; ++i) {
    // The offset of 150 counts from the start of the object, and the answer starts at byte 100, so
    // the changed byte is number 50 of the body.
    if (i == 50) {
      EXPECT_EQ(altered->body[i], static_cast<char>(clean->body[i] ^ 0xFF));
    } else {
      EXPECT_EQ(altered->body[i], clean->body[i]) << i;
    }
  }
  auto after = c->Get(path, {{"Range", "bytes=100-199"}});
  EXPECT_TRUE(after->body == clean->body);

  // In turn: no offset, no direction, an unknown direction, and a GET that could never carry an
  // upload. Each of them is refused.
  for (const json& bad :
       {json{{"path", "/x"}, {"kind", "corrupt"}, {"direction", "upload"}},
        json{{"path", "/x"}, {"kind", "corrupt"}, {"offset", 1}},
        json{{"path", "/x"}, {"kind", "corrupt"}, {"offset", 1}, {"direction", "sideways"}},
        json{{"path", "/x"},
             {"method", "GET"},
             {"kind", "corrupt"},
             {"offset", 1},
             {"direction", "upload"}}}) {
    auto res = client("")->Post("/__control/faults", bad.dump(), "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << bad.dump();
  }
}

// The same altered bytes against the core's transfer commands: an altered part fails its chunk
// (and is never confirmed) and the retry stores it whole; an altered download is kept apart and
// the next attempt completes with the object's digests.
TEST_F(SandboxTest, TheCoreCatchesAnAlteredPartAndAnAlteredDownload) {
  vantri::test::EngineHarness h;
  std::string project = project_named("Client Reviews");
  // 3 MiB and 7 bytes are 3145735, the length the error text below has to state.
  const std::string content = pattern_bytes(3 * 1024 * 1024 + 7, 5);
  auto file = dir_.write("source.mov", content);
  std::string upload = initiate(project, "source.mov", content.size(), content.size());
  auto url = part_urls(upload, {0})[0];
  fault({{"path", "/storage/uploads/*"},
         {"kind", "corrupt"},
         {"direction", "upload"},
         {"offset", 2'000'000}});
  // Sends the whole file as one chunk. It is called twice with the same arguments, so the spent
  // rule is the only thing that differs between the attempts.
  auto send = [&] {
    return h.run(vantri::upload_chunk_to_url(
        h.ctx(),
        vantri::ChunkArgs{file.string(), 0, content.size(), url, "video/quicktime", std::nullopt}));
  };
  auto caught = send();
  ASSERT_FALSE(caught);
  // The message begins with the MD5 of the source bytes; the hash of what storage holds is another
  // one.
  EXPECT_TRUE(
      caught.error().starts_with("Chunk (offset=0, len=3145735) was stored altered: sent "
                                 "MD5 " +
                                 md5_hex(content)))
      << caught.error();
  auto retried = send();
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_EQ((*retried)["md5"], md5_hex(content));
  // The ETag the command reports can be passed on unchanged to confirm the chunk.
  EXPECT_EQ(confirm(upload, 0, (*retried)["etag"])->status, 200);

  std::string big = project_named("Brand Campaign 2026");
  std::string id;
  std::uint64_t size = 0;
  for (const auto& v : json(get("/api/videos?projectId=" + big)["data"])) {
    // Takes a ready video of more than 100000 bytes with a numeric size.
    if (v["status"] == "ready" && v["size"].is_number() &&
        v["size"].get<std::uint64_t>() > 100000) {
      id = v["id"];
      size = v["size"];
      break;
    }
  }
  ASSERT_FALSE(id.empty());
  std::string expected(size, '\0');
  vantri::sandbox::generated_bytes(id, 0, expected.data(), size);
  const auto target = dir_.path() / "downloads" / "clip.mp4";
  // Each attempt asks for a link of its own but keeps the same target and video id, so the second
  // attempt meets what the first left on disk.
  auto download = [&] {
    return h.run(vantri::download_file_resumable(
        h.ctx(), vantri::DownloadArgs{source_url(id), target.string(), id}));
  };
  // Changes one byte in the middle of the object as it is served.
  fault({{"path", "/storage/objects/*"},
         {"kind", "corrupt"},
         {"direction", "download"},
         {"offset", size / 2}});
  auto kept_apart = download();
  ASSERT_FALSE(kept_apart);
  EXPECT_NE(kept_apart.error().find("MD5 (ETag): expected " + md5_hex(expected)), std::string::npos)
      << kept_apart.error();
  // The altered bytes stay under the ".partial" name and the target does not appear, so nobody can
  // take the damaged file for the finished one.
  EXPECT_TRUE(std::filesystem::exists(target.string() + ".partial"));
  EXPECT_FALSE(std::filesystem::exists(target));
  auto done = download();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ((*done)["md5"], md5_hex(expected));
  // The target holds the right content in full, so no altered byte from the first attempt has
  // remained in it.
  EXPECT_EQ(vantri::test::read_file(target), expected);
}

// A storage link can fail because it was changed or because its time is up. Both are a 403, and
// the code in the XML body tells them apart.
TEST_F(SandboxTest, ExpiredAndTamperedLinksAnswer403WithAnXmlError) {
  std::string upload = initiate(project_named("Client Reviews"), "x.mp4", 4, 4);
  // Both links are made before the expiry further down, which is meant to catch them.
  std::string part = local(part_urls(upload, {0})[0]);
  std::string download = local(source_url("vid_00016"));
  auto c = client("");

  std::string tampered = download;
  // The last character must really change: a 0 becomes a 1 and anything else becomes a 0.
  tampered[tampered.size() - 1] = tampered.back() == '0' ? '1' : '0';
  auto bad = c->Get(tampered);
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 403);
  EXPECT_NE(bad->body.find("<Code>SignatureDoesNotMatch</Code>"), std::string::npos);
  // A link signed for another object does not open this one.
  std::string moved = download;
  // Both ids have nine characters and only the path is changed, so the signature stays that of the
  // first object and no longer fits.
  moved.replace(moved.find("vid_00016"), 9, "vid_00017");
  EXPECT_EQ(c->Get(moved)->status, 403);

  control("expire-links");
  for (int i = 0; i < 2; ++i) {
    // The first round downloads and the second uploads, so the expiry is seen on both kinds of
    // link.
    auto res = i == 0 ? c->Get(download) : c->Put(part, "abcd", "application/octet-stream");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    EXPECT_NE(res->body.find("<Code>AccessDenied</Code>"), std::string::npos);
    EXPECT_NE(res->body.find("Request has expired"), std::string::npos);
  }
  // Links handed out after the expiry work again.
  EXPECT_EQ(c->Get(local(source_url("vid_00016")), {{"Range", "bytes=0-0"}})->status, 206);

  control("config", {{"linkTtlSeconds", 1}});
  std::string short_lived = local(source_url("vid_00016"));
  // More than a second beyond the lifetime of the link, so the test does not depend on how the
  // last second is counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(c->Get(short_lived)->status, 403);
}

// Plays a browser's part: it asks for permission first and then reads the headers that decide
// whether a page may see the answer. Web origins on the local machine are let in on any port, as
// is the application's own scheme.
TEST_F(SandboxTest, CorsAllowsTheAppOriginOnApiAndStorageRoutes) {
  std::string upload = initiate(project_named("Client Reviews"), "c.mp4", 4, 4);
  std::string part = local(part_urls(upload, {0})[0]);
  httplib::Client c(base_);
  for (const std::string origin : {"vantri://app", "http://localhost:5173", "http://127.0.0.1:9"}) {
    auto pre = c.Options(part, {{"Origin", origin},
                                {"Access-Control-Request-Method", "PUT"},
                                {"Access-Control-Request-Headers", "content-type"}});
    ASSERT_TRUE(pre);
    // A browser sends this preflight without credentials, so it has to be answered without a
    // token.
    EXPECT_EQ(pre->status, 204) << origin;
    // The origin is repeated as it was sent and not answered with a star.
    EXPECT_EQ(pre->get_header_value("Access-Control-Allow-Origin"), origin);
    EXPECT_NE(pre->get_header_value("Access-Control-Allow-Headers").find("Authorization"),
              std::string::npos);
    EXPECT_NE(pre->get_header_value("Access-Control-Allow-Headers").find("Content-Type"),
              std::string::npos);
  }
  auto put = c.Put(part, {{"Origin", "vantri://app"}}, "abcd", "application/octet-stream");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->get_header_value("Access-Control-Allow-Origin"), "vantri://app");
  // Scripts can read just a few headers of an answer from another origin unless the others are
  // exposed. Without the ETag the page could not confirm the part it has sent.
  EXPECT_NE(put->get_header_value("Access-Control-Expose-Headers").find("ETag"), std::string::npos);
  auto denied = c.Get("/api/workspaces", {{"Origin", "https://elsewhere.example"},
                                          {"Authorization", "Bearer " + token_}});
  ASSERT_TRUE(denied);
  // The token is valid and the request goes through, but without this header a browser keeps the
  // answer from the page.
  EXPECT_FALSE(denied->has_header("Access-Control-Allow-Origin"));
  auto unauthorised = c.Get("/api/workspaces", {{"Origin", "vantri://app"}});
  EXPECT_EQ(unauthorised->status, 401);
  // An error needs the header as well, or the application would see a network failure and not the
  // 401.
  EXPECT_EQ(unauthorised->get_header_value("Access-Control-Allow-Origin"), "vantri://app");
}

// ---- refusals of a wrong client ------------------------------------------------------------

TEST_F(SandboxTest, RequestsTheApplicationNeverSendsAreRefusedUnlessLenient) {
  // A nameless temporary file that is closed with the pointer. As a local variable it would close
  // before the fixture's sandbox is destroyed, which is why the test resets the sandbox itself at
  // its end.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> log(std::tmpfile(), &std::fclose);
  ASSERT_TRUE(log);
  SandboxOptions options;
  options.refusal_log = log.get();
  start(options);
  std::string big = project_named("Brand Campaign 2026");
  std::string reviews = project_named("Client Reviews");
  std::string video = get("/api/videos?projectId=" + reviews)["data"][0]["id"];
  std::string upload = initiate(reviews, "r.mp4", 5, 5);
  // Stores the part without confirming it, so that the case with the chunk index as text has
  // something to confirm once the refusals are off.
  std::string etag = put_part(part_urls(upload, {0})[0], "hello");
  json page = get("/api/videos/infinite?projectId=" + big + "&limit=10");
  std::string cursor = page["nextCursor"];
  // A good cursor, but from another project: it must be refused for where it is used, not for its
  // form.
  std::string other_cursor =
      get("/api/videos/infinite?projectId=" + reviews + "&limit=1")["nextCursor"];
  std::string tampered = cursor;
  tampered.back() = tampered.back() == '0' ? '1' : '0';
  // Takes the body by value and answers a changed copy, so initiate_body stays correct for the
  // next case.
  auto with = [](json body, const std::string& key, const json& value) {
    body[key] = value;
    return body;
  };
  json initiate_body = {{"projectId", reviews}, {"filename", "n.mp4"}, {"contentType", "video/mp4"},
                        {"fileSize", 10},       {"chunkSize", 10},     {"totalChunks", 1}};

  struct Case {
    std::string what, method, path;
    json body;  // sent as JSON text unless null
    std::string content_type;
    int refused;  // status while strict
    int lenient;  // status with the refusals off
  };
  // Each case has one thing wrong with it, so the refusal can only come from that. The order
  // counts as well, because the log lines are compared with the cases by position.
  const std::vector<Case> cases = {
      {"malformed cursor", "GET", "/api/videos/infinite?projectId=" + big + "&cursor=page-2",
       nullptr, "", 400, 200},
      {"cursor of another project", "GET",
       "/api/videos/infinite?projectId=" + big + "&cursor=" + other_cursor, nullptr, "", 400, 200},
      {"cursor with a forged tag", "GET",
       "/api/videos/infinite?projectId=" + big + "&cursor=" + tampered, nullptr, "", 400, 200},
      {"POST as text",
       "POST",
       "/api/projects",
       {{"name", "T"}, {"workspaceId", "ws_00001"}},
       "text/plain",
       415,
       201},
      {"PATCH as a form",
       "PATCH",
       "/api/videos/" + video,
       {{"filename", "f.mp4"}},
       "application/x-www-form-urlencoded",
       415,
       200},
      {"sizes as text", "POST", "/api/videos/chunked-upload/initiate",
       with(initiate_body, "fileSize", "10"), "application/json", 400, 200},
      {"folderId null", "POST", "/api/videos/chunked-upload/initiate",
       with(initiate_body, "folderId", nullptr), "application/json", 400, 200},
      {"chunk indexes as text",
       "POST",
       "/api/videos/chunked-upload/batch-chunk-urls",
       {{"uploadId", upload}, {"chunkIndexes", {"0"}}},
       "application/json",
       400,
       200},
      {"chunk index as text",
       "POST",
       "/api/videos/chunked-upload/chunk-complete",
       {{"uploadId", upload}, {"chunkIndex", "0"}, {"etag", etag}},
       "application/json",
       400,
       200},
      {"projects without workspaceId", "GET", "/api/projects", nullptr, "", 400, 200},
      {"rename by name",
       "PATCH",
       "/api/videos/" + video,
       {{"name", "n.mp4"}},
       "application/json",
       400,
       200},
      {"rename with another key",
       "PATCH",
       "/api/videos/" + video,
       {{"filename", "g.mp4"}, {"folderId", nullptr}},
       "application/json",
       400,
       200},
      {"client_id in the query", "POST", "/api/auth/device/code?client_id=vantri-downloader",
       json::object(), "application/json", 400, 200},
  };
  // A null body becomes an empty text, though no GET sends it. Methods other than GET and PATCH go
  // out as POST, so a case with a new method needs a branch here.
  auto send = [&](const Case& k) -> httplib::Result {
    auto c = client();
    std::string body = k.body.is_null() ? "" : k.body.dump();
    if (k.method == "GET") return c->Get(k.path);
    if (k.method == "PATCH") return c->Patch(k.path, body, k.content_type);
    return c->Post(k.path, body, k.content_type);
  };
  for (const Case& k : cases) {
    auto res = send(k);
    ASSERT_TRUE(res) << k.what;
    EXPECT_EQ(res->status, k.refused) << k.what << ": " << res->body;
    json answer = json::parse(res->body, nullptr, false);
    // The refusal says what was wrong (the sign-in routes in their OAuth form), and names the
    // request as the service does.
    std::string text = answer.value("message", answer.value("error_description", ""));
    // The length merely rules out an empty or one-word answer; the wording is left free.
    EXPECT_GT(text.size(), 12u) << k.what << ": " << res->body;
    EXPECT_EQ(res->get_header_value("X-Request-Id").size(), 16u) << k.what;
  }

  // Each refusal is reported once on the log, naming the request, so that a test run can fail
  // on a client bug that the interface swallowed.
  auto logged = [&] {
    std::vector<std::string> lines;
    // The sandbox writes to the same stream, so reading starts over from its beginning. Reading on
    // to the end leaves the position where the next line would be added.
    std::rewind(log.get());
    char line[4096];
    while (std::fgets(line, sizeof line, log.get())) lines.emplace_back(line);
    return lines;
  };
  std::vector<std::string> lines = logged();
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The log names the path alone, so the query is cut off before comparing.
    std::string path = cases[i].path.substr(0, cases[i].path.find('?'));
    EXPECT_TRUE(
        lines[i].starts_with("vantri-sandbox: refused " + cases[i].method + " " + path + ": "))
        << lines[i];
  }

  control("config", {{"strict", false}});
  // The same requests again, now accepted. This shows that they were refused for the one strict
  // rule and are otherwise complete.
  for (const Case& k : cases) {
    auto res = send(k);
    ASSERT_TRUE(res) << k.what;
    EXPECT_EQ(res->status, k.lenient) << k.what << " (lenient): " << res->body;
  }
  EXPECT_EQ(logged().size(), cases.size()) << "a lenient sandbox reported a refusal";
  // A lenient sandbox reads an unreadable cursor as the first page, as a forgiving service does.
  json again = get("/api/videos/infinite?projectId=" + big + "&limit=10&cursor=page-2");
  // The renames above touched a video of another project, so the first page of this one is still
  // what it was at the start.
  EXPECT_EQ(again["data"], page["data"]);
  sandbox_.reset();  // before the log closes
}

// Reads 7 videos, then the other 245 with a much larger limit, and compares the joined list with
// one read in pages of 100. The order is compared too, not just the set of ids.
TEST_F(SandboxTest, CursorsStayValidAcrossPagesAndForEveryLimit) {
  // A cursor handed out under one page size continues under another, and the pages join up.
  std::string big = project_named("Brand Campaign 2026");
  json first = get("/api/videos/infinite?projectId=" + big + "&limit=7");
  json rest = get("/api/videos/infinite?projectId=" + big +
                  "&limit=1000&cursor=" + first["nextCursor"].get<std::string>());
  std::vector<std::string> joined;
  for (const auto& v : first["data"]) joined.push_back(v["id"]);
  for (const auto& v : rest["data"]) joined.push_back(v["id"]);
  EXPECT_EQ(joined, page_ids(big, 100));
  EXPECT_EQ(rest["hasMore"], false);
}

// ---- faults -----------------------------------------------------------------------------

TEST_F(SandboxTest, StatusFaultsFailTheNextRequestsThenRunOut) {
  struct Case {
    json rule_json;
    std::string path;
    int status;
  };
  std::string download = local(source_url("vid_00016"));
  for (const Case& k : std::vector<Case>{
           {{{"path", "/api/workspaces"}, {"status", 401}, {"count", 2}}, "/api/workspaces", 401},
           {{{"path", "/api/user/profile"}, {"status", 401}}, "/api/user/profile", 401},
           {{{"method", "GET"}, {"path", "/api/videos/*/downloads"}, {"status", 503}},
            "/api/videos/vid_00016/downloads",
            503},
           {{{"path", "/storage/*"}, {"status", 500}, {"count", 3}}, download, 500},
           {{{"path", "/api/projects"}, {"status", 429}},
            "/api/projects?workspaceId=ws_00001",
            429}}) {
    fault(k.rule_json);
    // The same default of one as the sandbox applies when a rule names no count.
    int count = k.rule_json.value("count", 1);
    for (int i = 0; i < count; ++i) {
      auto res = client()->Get(k.path);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, k.status) << k.path << " #" << i;
    }
    // One request more than the count, to see that the route has recovered by itself.
    auto after = client()->Get(k.path);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200) << k.path << " after the fault ran out";
  }
  // A rule until cleared, then cleared.
  fault({{"path", "/api/workspaces"}, {"status", 500}, {"count", -1}});
  // A count of -1 does not wear off, so four requests in a row fail until the rules are deleted.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(client()->Get("/api/workspaces")->status, 500);
  EXPECT_EQ(client("")->Delete("/__control/faults")->status, 200);
  EXPECT_EQ(client()->Get("/api/workspaces")->status, 200);
}

// A part upload that meets a status fault has its body read before the answer goes out, so a
// client gets the 503 and not a broken connection. The same link then takes the part, because the
// rule is spent.
TEST_F(SandboxTest, StatusFaultOnAPartUploadIsAnsweredAfterTheBody) {
  std::string upload = initiate(project_named("Client Reviews"), "f.mp4", 200000, 200000);
  std::string url = part_urls(upload, {0})[0];
  fault({{"method", "PUT"}, {"path", "/storage/uploads/*"}, {"status", 503}});
  std::string bytes = pattern_bytes(200000, 3);
  auto c = client("");
  auto failed = c->Put(local(url), bytes, "application/octet-stream");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 503);
  EXPECT_NE(failed->body.find("<Code>SlowDown</Code>"), std::string::npos);
  // The same connection goes on working.
  auto ok = c->Put(local(url), bytes, "application/octet-stream");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->get_header_value("ETag"), "\"" + md5_hex(bytes) + "\"");
}

// Cuts a download, an upload and an API call in turn, and checks that the next try of the upload
// and of the API call goes through.
TEST_F(SandboxTest, DropFaultCutsTheConnectionAfterKBytes) {
  std::string download = local(source_url("vid_00016"));  // the 3 MiB large video
  fault({{"path", "/storage/objects/*"}, {"kind", "drop"}, {"afterBytes", 100000}});
  std::size_t received = 0;
  // The callback counts the bytes as they arrive, since the result of a broken transfer may hold
  // no body. Answering true asks for more.
  auto res = client("")->Get(download, [&](const char*, size_t n) {
    received += n;
    return true;
  });
  // Either there is no result at all or it falls short; what must not happen is a download that
  // looks complete.
  EXPECT_FALSE(res && res->status == 200 && received == 3u * 1024 * 1024);
  EXPECT_EQ(received, 100000u);

  std::string upload = initiate(project_named("Client Reviews"), "d.mp4", 300000, 300000);
  std::string part = local(part_urls(upload, {0})[0]);
  // The connection ends after 1000 of the 300000 bytes of the body, so the client must not get a
  // success for a part that storage has not received.
  fault(
      {{"method", "PUT"}, {"path", "/storage/uploads/*"}, {"kind", "drop"}, {"afterBytes", 1000}});
  auto put = client("")->Put(part, pattern_bytes(300000, 1), "application/octet-stream");
  EXPECT_FALSE(put && put->status == 200);
  json held = get("/api/videos/chunked-upload/" + upload + "/completed-chunks")["data"];
  EXPECT_TRUE(held["completedChunkIndexes"].empty());
  auto retry = client("")->Put(part, pattern_bytes(300000, 1), "application/octet-stream");
  ASSERT_TRUE(retry);
  EXPECT_EQ(retry->status, 200);

  // Without a number of bytes the connection is cut before anything is answered, so the client has
  // no status to look at.
  fault({{"path", "/api/workspaces"}, {"kind", "drop"}});
  EXPECT_FALSE(client()->Get("/api/workspaces"));
  EXPECT_TRUE(client()->Get("/api/workspaces"));
}

// Times are measured from below only, because a busy machine may take longer but must never be
// faster than the rule allows.
TEST_F(SandboxTest, DelayAndThrottleFaultsSlowTheRouteDown) {
  fault({{"path", "/api/workspaces"}, {"kind", "delay"}, {"delayMs", 300}});
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(client()->Get("/api/workspaces")->status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));

  std::string download = local(source_url("vid_00016"));
  fault({{"path", "/storage/objects/*"}, {"kind", "throttle"}, {"bytesPerSecond", 1000000}});
  t0 = std::chrono::steady_clock::now();
  auto res = client("")->Get(download, {{"Range", "bytes=0-399999"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body.size(), 400000u);
  // 400 kB at 1 MB/s: the last 50 kB piece leaves at 0.35 s at the earliest.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(340));

  json listed = client("")->Get("/__control/faults")
                    ? json::parse(client("")->Get("/__control/faults")->body)
                    : json();
  // Both rules applied to their one request and are gone from the list.
  EXPECT_TRUE(listed["data"].empty());
}

// A respond rule takes the place of the real answer. The cases use it for answers that a service
// should not give but a client must survive: missing fields, a bare list, HTML instead of JSON, an
// empty body.
TEST_F(SandboxTest, RespondRulesAnswerAnyStatusAndBodyForCountRequests) {
  std::string big = project_named("Brand Campaign 2026");
  struct Case {
    std::string what;
    json rule;
    std::string method, path;
    int status;
    std::string body, content_type;
  };
  // A rule without a status answers 200. A body given as JSON is sent as application/json with its
  // keys in sorted order, so "data" stands before "success"; a body given as text is sent as it
  // is, as text/plain unless the rule says otherwise.
  const std::vector<Case> cases = {
      {"manifest without items",
       {{"path", "/api/projects/*/download-manifest"},
        {"body", {{"success", true}, {"data", {{"rootName", "Brand"}}}}}},
       "GET",
       "/api/projects/" + big + "/download-manifest",
       200,
       R"({"data":{"rootName":"Brand"},"success":true})",
       "application/json"},
      {"project list as a bare array",
       {{"path", "/api/projects"}, {"body", {{"data", json::array()}}}, {"count", 2}},
       "GET",
       "/api/projects?workspaceId=ws_00001",
       200,
       R"({"data":[]})",
       "application/json"},
      {"token poll that is not JSON",
       {{"method", "POST"},
        {"path", "/api/auth/device/token"},
        {"status", 502},
        {"body", "<html><body>502 Bad Gateway</body></html>"},
        {"contentType", "text/html"}},
       "POST",
       "/api/auth/device/token",
       502,
       "<html><body>502 Bad Gateway</body></html>",
       "text/html"},
      {"410 with only error",
       {{"path", "/api/videos/chunked-upload/complete"},
        {"status", 410},
        {"body", {{"error", "Gone"}}}},
       "POST",
       "/api/videos/chunked-upload/complete",
       410,
       R"({"error":"Gone"})",
       "application/json"},
      {"failure with neither text",
       {{"path", "/api/projects"}, {"status", 500}, {"body", json::object()}},
       "POST",
       "/api/projects",
       500,
       "{}",
       "application/json"},
      {"empty text body",
       {{"path", "/api/user/profile"}, {"body", ""}},
       "GET",
       "/api/user/profile",
       200,
       "",
       "text/plain"},
  };
  for (const Case& k : cases) {
    // The cases are constant, so the kind, which is the same for all, is added to a copy.
    json rule = k.rule;
    rule["kind"] = "respond";
    fault(rule);
    int count = rule.value("count", 1);
    // Runs once more than the count on purpose. The last round must get some other answer, which
    // shows that the rule has ended.
    for (int i = 0; i <= count; ++i) {
      auto res = k.method == "GET" ? client()->Get(k.path)
                                   : client()->Post(k.path, "{}", "application/json");
      ASSERT_TRUE(res) << k.what;
      if (i < count) {
        EXPECT_EQ(res->status, k.status) << k.what;
        EXPECT_EQ(res->body, k.body) << k.what;
        EXPECT_TRUE(res->get_header_value("Content-Type").starts_with(k.content_type)) << k.what;
      } else {
        EXPECT_NE(res->body, k.body) << k.what << ": the rule outlived its count";
      }
    }
  }
}

// With afterHandler the request is carried out and the connection is cut before the answer. A
// client cannot tell this from a request that never arrived, so each step looks for the work that
// was done and for a way to recognise it.
TEST_F(SandboxTest, DropAfterTheHandlerLosesTheAnswerButKeepsTheWork) {
  std::string reviews = project_named("Client Reviews");
  // The rule is limited to one method and one request, so the checks after it are answered as
  // usual.
  auto drop_next = [&](const std::string& method, const std::string& path) {
    fault({{"method", method}, {"path", path}, {"kind", "drop"}, {"afterHandler", true}});
  };

  // A part is stored although its ETag never arrived; the client can confirm it by its MD5.
  std::string upload = initiate(reviews, "lost.mp4", 6, 6);
  std::string url = part_urls(upload, {0})[0];
  drop_next("PUT", "/storage/uploads/*");
  EXPECT_FALSE(client("")->Put(local(url), "abcdef", "application/octet-stream"));
  // The MD5 is computed from the bytes sent and given without quotes; no ETag from the server is
  // needed.
  ASSERT_EQ(confirm(upload, 0, md5_hex("abcdef"))->status, 200);

  // The upload is completed although the answer was lost: the video exists, and a second
  // complete finds the session gone.
  drop_next("POST", "/api/videos/chunked-upload/complete");
  EXPECT_FALSE(post("/api/videos/chunked-upload/complete", {{"uploadId", upload}}, token_));
  // Its record names the session that made it, which is how the client knows the video is its
  // own and not an earlier one of the same name and size; seeded videos name none.
  int named = 0;
  for (const auto& v : json(get("/api/videos?projectId=" + reviews)["data"])) {
    if (v.value("name", "") == "lost.mp4") {
      ++named;
      EXPECT_EQ(v.value("uploadId", ""), upload);
    } else {
      EXPECT_FALSE(v.contains("uploadId")) << v.dump();
    }
  }
  // Exactly one video: the completion took effect once.
  EXPECT_EQ(named, 1);
  auto again = post("/api/videos/chunked-upload/complete", {{"uploadId", upload}}, token_);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 404);
  EXPECT_NE(again->body.find("NoSuchUpload"), std::string::npos);
  // The text names the session, so a client can tell that this is the upload it means.
  EXPECT_NE(again->body.find(upload), std::string::npos);

  // A folder made without its id arriving, a video deleted without its answer.
  drop_next("POST", "/api/projects/*/folders");
  EXPECT_FALSE(post("/api/projects/" + reviews + "/folders",
                    {{"name", "Orphan"}, {"parentId", nullptr}}, token_));
  json tree = get("/api/projects/" + reviews + "/folders")["data"];
  // The project had no folders before, so the one found is the one whose answer was lost.
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree[0]["name"], "Orphan");
  std::string victim = get("/api/videos?projectId=" + reviews)["data"][0]["id"];
  drop_next("DELETE", "/api/videos/*");
  EXPECT_FALSE(client()->Delete("/api/videos/" + victim));
  get("/api/videos/" + victim + "/downloads", 404);

  // The rules ran out with their one request each.
  EXPECT_TRUE(json::parse(client("")->Get("/__control/faults")->body)["data"].empty());
}

// Puts six staged videos into different states and checks three views of each: the listing, its
// own downloads and the project's manifest.
TEST_F(SandboxTest, VideoStatesAreStagedAndDecideWhatCanBeDownloaded) {
  std::string reviews = project_named("Client Reviews");
  json staged =
      json::parse(client("")
                      ->Post("/__control/videos", json{{"projectId", reviews}, {"count", 6}}.dump(),
                             "application/json")
                      ->body)["data"]["ids"];
  ASSERT_EQ(staged.size(), 6u);
  struct Case {
    json status;  // null: a record without status
    std::string error_message;
    bool offers_download, in_manifest;
  };
  // The two views differ on purpose: a failed video and one without a status can still be
  // downloaded on their own, but the manifest leaves them out.
  const std::vector<Case> cases = {{"uploading", "", false, false},
                                   {"pending", "", false, false},
                                   {"failed", "Transcoding failed: corrupt moov atom", true, false},
                                   {"completed", "", true, true},
                                   {"done", "", true, true},
                                   {nullptr, "", true, false}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A null status in the control request removes the field from the record, which the check on
    // the listing confirms.
    json body = {{"status", cases[i].status}};
    if (!cases[i].error_message.empty()) body["errorMessage"] = cases[i].error_message;
    control("videos/" + staged[i].get<std::string>(), body);
  }
  json listed = get("/api/videos?projectId=" + reviews)["data"];
  json manifest = get("/api/projects/" + reviews + "/download-manifest")["data"]["items"];
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& k = cases[i];
    std::string id = staged[i];
    // Stays null if the video is not found, which the check after the loop reports.
    json record;
    for (const auto& v : listed)
      if (v["id"] == id) record = v;
    ASSERT_TRUE(record.is_object()) << id;
    if (k.status.is_null()) {
      EXPECT_FALSE(record.contains("status")) << record.dump();
    } else {
      EXPECT_EQ(record["status"], k.status);
    }
    EXPECT_EQ(record.value("errorMessage", ""), k.error_message);
    json options = get("/api/videos/" + id + "/downloads");
    EXPECT_EQ(options["success"], k.offers_download) << k.status;
    bool listed_in_manifest = false;
    for (const auto& item : manifest)
      listed_in_manifest = listed_in_manifest || item["videoId"] == id;
    EXPECT_EQ(listed_in_manifest, k.in_manifest) << k.status;
  }
}

// Every name a test stages can be downloaded: a name of dots would be folded away by a client as
// "./" or "../" are, and an empty one still names its object.
TEST_F(SandboxTest, DownloadLinksServeNamesOfDotsAndEmptyNames) {
  std::string reviews = project_named("Client Reviews");
  for (const std::string name : {".", "..", "", "...", "a..b"}) {
    // Sixteen bytes are enough, as only the link and its name are of interest.
    json staged = json::parse(client("")
                                  ->Post("/__control/videos",
                                         json{{"projectId", reviews}, {"size", 16}}.dump(),
                                         "application/json")
                                  ->body)["data"]["ids"];
    std::string id = staged[0];
    control("videos/" + id, {{"filename", name}});
    std::string url = source_url(id);
    // The query is cut off first, so that the slash searched for next is one of the path.
    std::string path = local(url).substr(0, local(url).find('?'));
    std::string segment = path.substr(path.rfind('/') + 1);
    // The search finds nothing for an empty segment as well as for one of dots alone, so both
    // would fail here.
    EXPECT_NE(segment.find_first_not_of('.'), std::string::npos) << name << ": " << url;
    auto res = client("")->Get(local(url));
    ASSERT_TRUE(res) << name;
    EXPECT_EQ(res->status, 200) << "name '" << name << "': " << res->body;
    EXPECT_EQ(res->body.size(), 16u) << name;
  }
}

// Stages records with missing fields or with numbers as text and reads them back from the listing,
// since that is where a client meets them.
TEST_F(SandboxTest, RecordShapesAreStagedOnTheListings) {
  std::string reviews = project_named("Client Reviews");
  // Adds one video to the project and answers its record as the listing shows it, not as the
  // control request describes it.
  auto add = [&](const json& body) {
    json with = body;
    with["projectId"] = reviews;
    auto res = client("")->Post("/__control/videos", with.dump(), "application/json");
    EXPECT_EQ(res->status, 201) << res->body;
    std::string id = json::parse(res->body)["data"]["ids"][0];
    for (const auto& v : json(get("/api/videos?projectId=" + reviews)["data"]))
      if (v["id"] == id) return v;
    ADD_FAILURE() << "staged video " << id << " not listed";
    return json();
  };

  // A null in the patch takes the field out of the record; it does not show up as a null.
  json nameless = add({{"patch", {{"filename", nullptr}, {"name", nullptr}}}});
  EXPECT_FALSE(nameless.contains("filename"));
  EXPECT_FALSE(nameless.contains("name"));
  EXPECT_FALSE(add({{"patch", {{"size", nullptr}}}}).contains("size"));

  json texts = add({{"numbersAsText", true}, {"size", 1536}});
  for (const char* key : {"size", "duration", "commentCount", "currentVersion"}) {
    EXPECT_TRUE(texts[key].is_string()) << key << ": " << texts.dump();
  }
  // The text holds the plain digits of the number that was staged.
  EXPECT_EQ(texts["size"], "1536");
  for (const auto& [key, value] : texts["thumbnailSpriteData"].items())
    EXPECT_TRUE(value.is_string()) << key;

  // The patch reaches into nested objects: four fields are removed and spriteCount stays, where
  // replacing the object would have lost it.
  json partial = add({{"patch",
                       {{"thumbnailSpriteData",
                         {{"intervalSeconds", nullptr},
                          {"thumbnailWidth", nullptr},
                          {"thumbnailHeight", nullptr},
                          {"gridColumns", nullptr}}}}}});
  EXPECT_EQ(partial["thumbnailSpriteData"].size(), 1u);
  EXPECT_TRUE(partial["thumbnailSpriteData"].contains("spriteCount"));

  // Over a thousand videos in one project: the selection query stops at 1000, paging does not.
  auto many =
      client("")->Post("/__control/videos", json{{"projectId", reviews}, {"count", 1100}}.dump(),
                       "application/json");
  EXPECT_EQ(many->status, 201);
  EXPECT_EQ(get("/api/videos?projectId=" + reviews + "&limit=1000")["data"].size(), 1000u);
  // The project starts with 8 videos, the four calls of add above bring 4 more, and then come the
  // 1100. Another call of add changes this sum.
  EXPECT_EQ(page_ids(reviews, 100).size(), 8u + 4u + 1100u);

  auto bad = client("")->Post(
      "/__control/videos", json{{"projectId", reviews}, {"status", 3}}.dump(), "application/json");
  EXPECT_EQ(bad->status, 400);
}

// Sets the outcome of processing beforehand, sends a correct upload and waits for the record to
// leave "processing". The completion itself succeeds; the failure shows up later in the listing,
// with its message.
TEST_F(SandboxTest, AnUploadCanFailProcessingInsteadOfTurningReady) {
  control("config", {{"processingOutcome", "failed"}, {"processingError", "Unsupported codec"}});
  std::string reviews = project_named("Client Reviews");
  std::string upload = initiate(reviews, "broken.mov", 4, 4);
  ASSERT_EQ(confirm(upload, 0, put_part(part_urls(upload, {0})[0], "oops"))->status, 200);
  std::string id =
      post_ok("/api/videos/chunked-upload/complete", {{"uploadId", upload}})["data"]["videoId"];
  json record;
  for (int i = 0; i < 100; ++i) {  // the ready delay is 100 ms
    for (const auto& v : json(get("/api/videos?projectId=" + reviews)["data"]))
      if (v["id"] == id) record = v;
    // Any other status ends the wait, as does a record that is missing, so the checks after the
    // loop decide and the test does not sit out its two seconds.
    if (record.value("status", "") != "processing") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(record["status"], "failed");
  EXPECT_EQ(record["errorMessage"], "Unsupported codec");
}

// Error texts carry ids whose digits can look like a status, such as 404 or 503. The test fixes
// such an id and checks where it appears, so a client that searches error texts for numbers can be
// tried against it.
TEST_F(SandboxTest, ErrorTextsNameTheRequestInHex) {
  // A fixed id makes the digits that look like statuses certain.
  control("config", {{"requestId", "a404b503c429d500"}});
  fault({{"path", "/api/workspaces"}, {"status", 500}});
  auto api = client()->Get("/api/workspaces");
  ASSERT_TRUE(api);
  json answer = json::parse(api->body);
  EXPECT_EQ(answer["error"], "Internal server error (request id a404b503c429d500)");
  EXPECT_EQ(answer["requestId"], "a404b503c429d500");
  EXPECT_EQ(api->get_header_value("X-Request-Id"), "a404b503c429d500");

  fault({{"path", "/storage/*"}, {"status", 503}});
  // The request for the link goes to an API route, which the rule does not match, so the fault is
  // still there for the storage request.
  auto storage = client("")->Get(local(source_url("vid_00016")));
  ASSERT_TRUE(storage);
  EXPECT_NE(storage->body.find("<RequestId>a404b503c429d500</RequestId>"), std::string::npos);

  // The upload id contains "404" too, and the message repeats it in full.
  auto gone = client()->Get("/api/videos/chunked-upload/upl_5e404c/completed-chunks");
  ASSERT_TRUE(gone);
  EXPECT_NE(gone->body.find("NoSuchUpload: The specified upload does not exist."),
            std::string::npos);
  EXPECT_NE(gone->body.find("(UploadId: upl_5e404c)"), std::string::npos);

  // Back to a fresh random id per request.
  control("config", {{"requestId", nullptr}});
  std::set<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    // The video does not exist, but an error answer carries the header just the same.
    std::string id = client()->Get("/api/videos/nope/downloads")->get_header_value("X-Request-Id");
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_EQ(id.size(), 16u);
    ids.insert(id);
  }
  // Three requests give three different ids, so the fixed one is really switched off.
  EXPECT_EQ(ids.size(), 3u);
}

// A rule that makes no sense must be refused when it is set, or a test with a misspelt fault would
// pass without the fault ever happening. The list has missing and unknown fields, numbers out of
// range and two options of drop that exclude each other.
TEST_F(SandboxTest, ControlEndpointRejectsBadRules) {
  for (const json& rule_json :
       {json{{"status", 500}}, json{{"path", "/x"}, {"status", 42}},
        json{{"path", "/x"}, {"kind", "delay"}}, json{{"path", "/x"}, {"kind", "nope"}},
        json{{"path", "/x"}, {"status", 500}, {"count", 0}},
        json{{"path", "/x"}, {"kind", "respond"}},
        json{{"path", "/x"}, {"kind", "respond"}, {"status", 99}, {"body", ""}},
        json{{"path", "/x"}, {"kind", "drop"}, {"afterHandler", true}, {"afterBytes", 5}}}) {
    auto res = client("")->Post("/__control/faults", rule_json.dump(), "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << rule_json.dump();
  }
  auto form =
      client("")->Post("/__control/expire-links", "x=1", "application/x-www-form-urlencoded");
  // The control routes take JSON only, so a plain form is turned away with 415.
  EXPECT_EQ(form->status, 415);
}

}  // namespace
