// Object storage behind pre-signed links: HMAC-signed, expiring URLs for part uploads and
// downloads, streaming of object bodies to and from disk with Range support, the digests that
// name objects and parts (ETag, x-amz-checksum-sha256), the S3-style XML error bodies, and the
// deterministic content of seeded videos. LinkSigner and ObjectDigests are thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "api_common.h"

namespace vantri::sandbox {

class HttpServer;
struct Service;
struct Video;

class LinkSigner {
 public:
  explicit LinkSigner(std::string key) : key_(std::move(key)) {}

  // The query string ("issued=…&expires=…&signature=…") that authorises `method` on `path`
  // (the decoded path) until `expires`.
  std::string sign(std::string_view method, std::string_view path, Clock::time_point expires) const;

  enum class Verdict { ok, expired, bad_signature };
  Verdict verify(std::string_view method, const httplib::Request& req) const;

  // Every link issued until now counts as expired from here on.
  void expire_all();

  // A short keyed digest (16 hex digits) of `text`, for tokens the sandbox hands out and must
  // recognise later, such as paging cursors.
  std::string tag(std::string_view text) const;

 private:
  std::string mac(std::string_view method, std::string_view path, std::string_view issued,
                  std::string_view expires) const;
  std::string key_;
  std::atomic<std::int64_t> not_before_us_{0};
};

// Digests of whole objects, computed from their bytes on first use and kept: the MD5 that a
// single-part object's ETag names and the SHA-256 sent as x-amz-checksum-sha256. An entry is
// kept per video and size, so a size staged by a test gets digests of its own.
class ObjectDigests {
 public:
  enum class Kind { md5_hex, sha256_base64 };
  // The digest of the content of video `id`: the file `file`, or when it is empty the generated
  // content of `size` bytes. Empty when the file cannot be read.
  std::string get(Kind kind, const std::string& id, const std::filesystem::path& file,
                  std::uint64_t size);

 private:
  std::mutex mu_;
  std::map<std::tuple<Kind, std::string, std::uint64_t>, std::string> known_;  // guarded by mu_
};

// The ETag of an object assembled from parts, as object stores name it: the MD5 of the parts'
// binary MD5s, then "-" and the number of parts. Part names that are not MD5s (--etag fast) are
// hashed as text.
std::string multipart_etag(const std::vector<std::string>& part_etags);

// Fills `out` with the bytes [offset, offset + len) of the generated content of object `id`.
// Byte o is byte (o mod 8), little-endian, of the 64-bit word w = o / 8, where
// word(w) = mix(seed + (w + 1) * 0x9E3779B97F4A7C15), seed = FNV-1a-64 of `id`, and mix is
// the splitmix64 finaliser. Any client can recompute it to check a download byte for byte.
void generated_bytes(std::string_view id, std::uint64_t offset, char* out, std::size_t len);

// S3-style error document: <Error><Code/><Message/><Resource/><RequestId/></Error>.
void send_storage_error(httplib::Response& res, int status, std::string_view code,
                        std::string_view message, std::string_view resource);

// The storage's answer to an injected failure status (SlowDown for 503, InternalError for 500…).
void send_storage_fault(httplib::Response& res, int status, const std::string& message,
                        std::string_view resource);

// Absolute, signed download link of a video's source file.
std::string download_url(const Service& service, const Video& video);
// Absolute, signed PUT link of one part of an upload session (part numbers count from 1).
std::string part_url(const Service& service, const std::string& upload_id, int part_number);

void register_storage_routes(HttpServer& server, Service& service);

}  // namespace vantri::sandbox
