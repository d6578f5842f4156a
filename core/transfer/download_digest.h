// What proves a download: the digests the storage states for the whole object, and the digests
// of the file as it was written, computed beside the transfer.
//
// A storage answer may state the object's MD5 (a plain ETag of a single-part object, or
// Content-MD5 on a whole body), its SHA-256 (x-amz-checksum-sha256, or Repr-Digest) or its
// SHA-512 (Repr-Digest). A header that is there but cannot be read as a digest is reported as a
// problem and counts as absent: it never vouches for a file.
//
// FileHasher reads the destination file from its first byte on a thread of its own, never past
// the bytes the writer says are in it, so a resumed download hashes its prefix once and then
// follows the writer; neither the connection's thread nor the runtime's wait for it until the end.
//
// Thread safety: FileHasher::advance may be called from any thread (the writer's); finish and
// the destructor belong to the task that started it.
//
//   auto hasher = FileHasher::start(env, path, needed_algorithms(claims), stop_flag);
//   hasher->advance(bytes_in_file);                       // as the writer goes
//   auto digests = co_await hasher->finish(final_size);   // then compare with the claims
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/host/async.h"
#include "core/host/http.h"
#include "core/host/os/env.h"
#include "core/host/result.h"

namespace vantri {

enum class DigestAlgorithm { md5, sha256, sha512 };

// One digest the storage states for the whole object, in lower-case hex, and where it came from
// ("ETag", "Content-MD5", "x-amz-checksum-sha256", "Repr-Digest").
struct DigestClaim {
  DigestAlgorithm algorithm;
  std::string hex;
  std::string source;
};

struct StatedDigests {
  std::vector<DigestClaim> claims;
  // One line per header that was there but unreadable, for the log.
  std::vector<std::string> problems;
};

// Reads the digests of the whole object from an answer's headers. `whole_body` is true when the
// answer carries the whole object (200): only then does Content-MD5, which describes the body
// sent, describe the object.
StatedDigests stated_digests(const http::Head& head, bool whole_body);

// Whether a download link asks for the storage's checksum headers: a pre-signed link that signs
// the x-amz-checksum-mode header (sending it unsigned would make such a link refuse the request).
bool link_signs_checksum_mode(std::string_view url);

struct WantedDigests {
  bool md5 = false;
  bool sha256 = false;
  bool sha512 = false;
};

// The digests that the claims can be compared with; xxHash64 is always computed besides.
WantedDigests wanted_for(const std::vector<DigestClaim>& claims);

struct FileDigests {
  std::string xxh64;
  std::optional<std::string> md5, sha256, sha512;
};

// The first claim the computed digests contradict, worded "MD5 (ETag): expected …, got …".
std::optional<std::string> digest_mismatch(const std::vector<DigestClaim>& claims,
                                           const FileDigests& computed);

class FileHasher {
 public:
  // Opens `path` for reading and starts hashing it from its first byte. `available` bytes are in
  // the file already. The hasher gives up when `stop` turns true.
  static Result<std::unique_ptr<FileHasher>> start(os::Env& env, const std::string& path,
                                                   WantedDigests wanted, std::uint64_t available,
                                                   std::shared_ptr<std::atomic<bool>> stop);
  ~FileHasher();
  FileHasher(const FileHasher&) = delete;
  FileHasher& operator=(const FileHasher&) = delete;

  // The first `end` bytes of the file are written.
  void advance(std::uint64_t end);

  // Waits, suspended, until the first `end` bytes are hashed, and answers their digests. Fails
  // with the read's error text, or "stopped" when the stop flag ended the work first.
  Task<Result<FileDigests>> finish(std::uint64_t end);

 private:
  struct Shared;
  explicit FileHasher(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace vantri
