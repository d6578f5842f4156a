/*
 * Computes checksums with OpenSSL and xxHash, writes them as hex, decodes base64, and hashes files
 * block by block. EvpDigest and Xxh64 each keep a library context in a private State and work as
 * streams: construction already resets them, update() may be called repeatedly, and reading the
 * digest leaves the stream open for more. The file functions can feed the same block to both
 * hashes, so one pass over the file serves both.
 */
#include "core/host/digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <new>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/host/os/files.h"

namespace vantri::host {

namespace {

// 1 MiB: large enough that a file is read at the disk's pace, small enough for any thread.
constexpr std::size_t kReadBlock = std::size_t{1} << 20;

}  // namespace

struct EvpDigest::State {
  struct CtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD_CTX, CtxFree> ctx;
  const EVP_MD* md = nullptr;
};

EvpDigest::EvpDigest(Kind kind) : state_(std::make_unique<State>()) {
  switch (kind) {
    case Kind::md5:
      state_->md = EVP_md5();
      break;
    case Kind::sha256:
      state_->md = EVP_sha256();
      break;
    case Kind::sha512:
      state_->md = EVP_sha512();
      break;
  }
  state_->ctx.reset(EVP_MD_CTX_new());
  if (!state_->ctx) throw std::bad_alloc();
  reset();
}

// Defaulted here because State is complete only in this file, and unique_ptr needs the full type
// to delete it. A moved-from object has no State and must be assigned to before it hashes again.
EvpDigest::EvpDigest(EvpDigest&&) noexcept = default;
EvpDigest& EvpDigest::operator=(EvpDigest&&) noexcept = default;
EvpDigest::~EvpDigest() = default;

void EvpDigest::reset() {
  // Only fails for an algorithm the library lacks, which these built-ins are not.
  EVP_DigestInit_ex(state_->ctx.get(), state_->md, nullptr);
}

void EvpDigest::update(std::span<const std::byte> bytes) {
  // An empty span may carry a null data pointer, so it is kept away from the library.
  if (!bytes.empty()) EVP_DigestUpdate(state_->ctx.get(), bytes.data(), bytes.size());
}

std::string EvpDigest::raw() const {
  // Finishing consumes a context, so finish a copy and leave the stream open.
  std::unique_ptr<EVP_MD_CTX, State::CtxFree> copy(EVP_MD_CTX_new());
  if (!copy) throw std::bad_alloc();
  EVP_MD_CTX_copy_ex(copy.get(), state_->ctx.get());
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int n = 0;
  EVP_DigestFinal_ex(copy.get(), out.data(), &n);
  return std::string(reinterpret_cast<const char*>(out.data()), n);
}

std::string EvpDigest::hex() const {
  return to_hex(raw());
}

struct Xxh64::State {
  struct StateFree {
    void operator()(XXH64_state_t* s) const { XXH64_freeState(s); }
  };
  std::unique_ptr<XXH64_state_t, StateFree> st;
};

Xxh64::Xxh64() : state_(std::make_unique<State>()) {
  state_->st.reset(XXH64_createState());
  if (!state_->st) throw std::bad_alloc();
  reset();
}

Xxh64::Xxh64(Xxh64&&) noexcept = default;
Xxh64& Xxh64::operator=(Xxh64&&) noexcept = default;
Xxh64::~Xxh64() = default;

void Xxh64::reset() {
  XXH64_reset(state_->st.get(), 0);
}

void Xxh64::update(std::span<const std::byte> bytes) {
  if (!bytes.empty()) XXH64_update(state_->st.get(), bytes.data(), bytes.size());
}

std::uint64_t Xxh64::value() const {
  return XXH64_digest(state_->st.get());
}

std::string Xxh64::hex() const {
  // Leading zeros keep the text at 16 digits: a value of 255 gives 00000000000000ff.
  return fmt::format("{:016x}", value());
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type matters: 0xe3 in a signed char would shift to a negative index. Here it
  // gives 14 and 3, hence "e3".
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xf]);
  }
  return out;
}

// Accepts only padded base64 in the standard alphabet, without whitespace; empty input is refused.
// For "TQ==" the values 19 and 16 make n 0x4d0000, and with two pads only the top byte, "M", is
// kept.
std::optional<std::string> base64_decode(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::size_t pad = 0;
  if (text.ends_with("==")) {
    pad = 2;
  } else if (text.ends_with('=')) {
    pad = 1;
  }
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::array<int, 4> v{};
    for (std::size_t j = 0; j < 4; ++j) {
      // An equals sign counts as zero only in the final pad positions. Elsewhere value() refuses
      // it, so "TQ==TQ==" fails at its third character.
      const bool padded = last && j >= 4 - pad;
      v[j] = padded ? 0 : value(text[i + j]);
      if (v[j] < 0) return std::nullopt;
    }
    const unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<char>((n >> 16) & 0xff));
    if (!(last && pad == 2)) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (!(last && pad >= 1)) out.push_back(static_cast<char>(n & 0xff));
    // Bits below the last whole byte must be zero in canonical base64.
    if (last && pad == 2 && (v[1] & 0xf) != 0) return std::nullopt;
    // One pad leaves 18 bits for two bytes, so two are spare: "TWE=" passes because E is 4, while
    // "TWF=" fails because F is 5.
    if (last && pad == 1 && (v[2] & 0x3) != 0) return std::nullopt;
  }
  return out;
}

bool is_md5_hex(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Adds the first length bytes to the hashes without resetting them, so pass fresh ones to get the
// digest of the prefix alone. After an error they may already hold earlier blocks.
Result<void> hash_prefix(os::Env& env, int fd, std::uint64_t length, Xxh64& xxh, Md5* md5) {
  std::vector<std::byte> buf(kReadBlock);
  std::uint64_t done = 0;
  while (done < length) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), length - done));
    auto got = env.pread(fd, buf.data(), want, done);
    if (!got) return fail(os::errno_text(got.error()));
    // Reading nothing before the target means the file is too short; without this check the loop
    // would not end.
    if (*got == 0) return fail(fmt::format("file ends at {} bytes, before {}", done, length));
    std::span<const std::byte> piece(buf.data(), *got);
    xxh.update(piece);
    if (md5) md5->update(piece);
    done += *got;
  }
  return {};
}

Result<FileDigests> hash_file(os::Env& env, const std::string& path) {
  auto fd = os::open_regular_file(env, path);
  if (!fd) return fail(fmt::format("{}: {}", path, fd.error()));
  Xxh64 xxh;
  Md5 md5;
  std::vector<std::byte> buf(kReadBlock);
  std::uint64_t size = 0;
  for (;;) {
    auto got = env.read(fd->get(), buf.data(), buf.size());
    if (!got) return fail(fmt::format("{}: {}", path, os::errno_text(got.error())));
    if (*got == 0) break;
    std::span<const std::byte> piece(buf.data(), *got);
    xxh.update(piece);
    md5.update(piece);
    // Counts the bytes actually hashed, so the reported size matches the digests even if the file
    // grows during the read.
    size += *got;
  }
  return FileDigests{.xxh64 = xxh.hex(), .md5 = md5.hex(), .size = size};
}

}  // namespace vantri::host
