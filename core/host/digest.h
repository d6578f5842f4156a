// Streaming digests of transferred bytes: MD5 (what object storage states in a plain ETag and in
// Content-MD5), xxHash64 (the fast digest recorded for every downloaded file), SHA-256 and
// SHA-512 (what storage may state in checksum headers). Each takes bytes in pieces as they pass
// and answers the digest of everything so far; hex() does not end the stream.
//
// Thread safety: one digest object belongs to one thread at a time; distinct objects are
// independent.
//
//   host::Md5 md5;
//   md5.update(chunk);
//   if (md5.hex() != stored_md5) ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/host/os/env.h"
#include "core/host/result.h"

namespace vantri::host {

// A digest computed by the system's crypto library. `raw()` is the digest's bytes, `hex()` the
// same in lower-case hex.
class EvpDigest {
 public:
  EvpDigest(EvpDigest&&) noexcept;
  EvpDigest& operator=(EvpDigest&&) noexcept;
  ~EvpDigest();

  void update(std::span<const std::byte> bytes);
  void update(std::string_view bytes) { update(std::as_bytes(std::span(bytes))); }
  std::string raw() const;
  std::string hex() const;
  // Starts over, as if no byte had been given.
  void reset();

 protected:
  enum class Kind { md5, sha256, sha512 };
  explicit EvpDigest(Kind kind);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class Md5 : public EvpDigest {
 public:
  Md5() : EvpDigest(Kind::md5) {}
};

class Sha256 : public EvpDigest {
 public:
  Sha256() : EvpDigest(Kind::sha256) {}
};

class Sha512 : public EvpDigest {
 public:
  Sha512() : EvpDigest(Kind::sha512) {}
};

// xxHash64 with seed 0. `hex()` is the 16-digit canonical (big-endian) form, as hash-list tools
// print it.
class Xxh64 {
 public:
  Xxh64();
  Xxh64(Xxh64&&) noexcept;
  Xxh64& operator=(Xxh64&&) noexcept;
  ~Xxh64();

  void update(std::span<const std::byte> bytes);
  void update(std::string_view bytes) { update(std::as_bytes(std::span(bytes))); }
  std::uint64_t value() const;
  std::string hex() const;
  void reset();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Lower-case hex of arbitrary bytes.
std::string to_hex(std::string_view bytes);

// Decodes standard base64 (padding required, no whitespace); nullopt for anything else, so a
// malformed header value can never be mistaken for a digest.
std::optional<std::string> base64_decode(std::string_view text);

// True for exactly 32 hex digits (either case): the shape of an MD5 in an ETag.
bool is_md5_hex(std::string_view text);

struct FileDigests {
  std::string xxh64;
  std::string md5;
  std::uint64_t size = 0;
};

// Reads the regular file at `path` once from start to end and answers both its digests and its
// size. Failures read "{path}: {system error}". Blocking: run it off the runtime's threads.
Result<FileDigests> hash_file(os::Env& env, const std::string& path);

// Feeds the first `length` bytes of the open file `fd` to both digests (for a download resumed
// after a prefix already on disk). Fails if the file holds fewer bytes than `length`.
Result<void> hash_prefix(os::Env& env, int fd, std::uint64_t length, Xxh64& xxh, Md5* md5);

}  // namespace vantri::host
