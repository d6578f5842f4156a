// MD5 of several streams at once, one stream per lane of a vector register. One MD5 is a chain of
// dependent steps, so a core hashing one stream mostly waits on the step before; in lanes, eight
// streams share each step's instructions. The uploads use it: each chunk in flight is a stream,
// and one thread hashes them all as the engine reads their bytes. With few streams, or without
// vector instructions that pay, the streams are hashed one after another on plain words.
//
// The digests equal the crypto library's MD5 (host::Md5) byte for byte.
//
// Thread safety: a stream belongs to one thread at a time; distinct streams are independent.
//
//   host::Md5Stream a, b;
//   host::Md5Stream* streams[] = {&a, &b};
//   std::span<const std::byte> pieces[] = {piece_for_a, piece_for_b};
//   host::md5_update_side_by_side(streams, pieces);
//   std::string digest = a.hex();
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantri::host {

class Md5Stream {
 public:
  Md5Stream() { reset(); }

  void update(std::span<const std::byte> bytes);
  void update(std::string_view bytes) { update(std::as_bytes(std::span(bytes))); }
  // The digest of everything so far; the stream goes on.
  std::string raw() const;
  std::string hex() const;
  void reset();

 private:
  friend void md5_update_side_by_side(std::span<Md5Stream* const>,
                                      std::span<const std::span<const std::byte>>);

  std::array<std::uint32_t, 4> state_{};
  std::array<std::byte, 64> pending_{};  // the last block's bytes, while it is not whole
  std::size_t pending_size_ = 0;
  std::uint64_t length_ = 0;
};

// Feeds pieces[i] to *streams[i] for every i, as streams[i]->update(pieces[i]) would, hashing the
// streams' whole blocks side by side. The streams must be distinct.
void md5_update_side_by_side(std::span<Md5Stream* const> streams,
                             std::span<const std::span<const std::byte>> pieces);

// The vector code the machine runs, and the others it could run, best first ("avx512",
// "avx2", "portable"). Choosing one is for tests and benchmarks; the best is chosen at start.
std::vector<std::string_view> md5_lane_kernels();
std::string_view md5_lane_kernel();
bool md5_use_lane_kernel(std::string_view name);

}  // namespace vantri::host
