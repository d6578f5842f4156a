// Streams of MD5 (RFC 1321) and the hashing of several side by side. The rounds are in
// md5_rounds.h, compiled once per instruction set; the best the processor has is chosen at start.
#include "core/host/md5_lanes.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/host/digest.h"
#include "core/host/md5_rounds.h"

namespace vantri::host {

namespace {

using md5::kBlock;
using md5::kLanes;
using md5::LaneKernel;
using md5::Word;

struct NamedKernel {
  std::string_view name;
  LaneKernel run;
  // Below this many streams, hashing them one after another on plain words is faster.
  std::size_t worth_from;
};

std::vector<NamedKernel> usable_kernels() {
  std::vector<NamedKernel> kernels;
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")) {
    kernels.push_back({"avx512", md5::lanes_avx512, 3});
  }
  if (__builtin_cpu_supports("avx2")) kernels.push_back({"avx2", md5::lanes_avx2, 3});
#endif
  kernels.push_back({"portable", md5::lanes_portable, 5});
  return kernels;
}

const std::vector<NamedKernel>& kernels() {
  static const std::vector<NamedKernel> all = usable_kernels();
  return all;
}

std::atomic<const NamedKernel*>& chosen() {
  static std::atomic<const NamedKernel*> kernel{&kernels().front()};
  return kernel;
}

}  // namespace

namespace md5 {

void lanes_portable(Word* const* states, const std::byte* const* data, std::size_t blocks) {
  lanes<PlainOps>(states, data, blocks);
}

}  // namespace md5

void Md5Stream::reset() {
  std::copy(std::begin(md5::kInit), std::end(md5::kInit), state_.begin());
  pending_size_ = 0;
  length_ = 0;
}

void Md5Stream::update(std::span<const std::byte> bytes) {
  Md5Stream* self[] = {this};
  std::span<const std::byte> piece[] = {bytes};
  md5_update_side_by_side(self, piece);
}

std::string Md5Stream::raw() const {
  // Padding: a one bit, zeros up to 56 bytes into a block, the length in bits (little-endian).
  std::array<Word, 4> state = state_;
  std::array<std::byte, 2 * kBlock> tail{};
  std::memcpy(tail.data(), pending_.data(), pending_size_);
  tail[pending_size_] = std::byte{0x80};
  const std::size_t tail_size = pending_size_ < 56 ? kBlock : 2 * kBlock;
  const std::uint64_t bits = length_ * 8;
  for (int k = 0; k < 8; ++k) {
    tail[tail_size - 8 + k] = static_cast<std::byte>((bits >> (8 * k)) & 0xff);
  }
  for (std::size_t at = 0; at < tail_size; at += kBlock)
    md5::compress_one(state.data(), tail.data() + at);
  std::string out(16, '\0');
  std::memcpy(out.data(), state.data(), out.size());
  return out;
}

std::string Md5Stream::hex() const {
  return to_hex(raw());
}

void md5_update_side_by_side(std::span<Md5Stream* const> streams,
                             std::span<const std::span<const std::byte>> pieces) {
  struct Lane {
    Md5Stream* stream;
    const std::byte* at;
    std::size_t blocks;
  };
  std::vector<Lane> waiting;
  waiting.reserve(streams.size());
  const std::size_t count = std::min(streams.size(), pieces.size());
  for (std::size_t i = 0; i < count; ++i) {
    Md5Stream& s = *streams[i];
    std::span<const std::byte> piece = pieces[i];
    s.length_ += piece.size();
    if (s.pending_size_ > 0) {
      const std::size_t take = std::min(kBlock - s.pending_size_, piece.size());
      std::memcpy(s.pending_.data() + s.pending_size_, piece.data(), take);
      s.pending_size_ += take;
      piece = piece.subspan(take);
      if (s.pending_size_ < kBlock) continue;
      md5::compress_one(s.state_.data(), s.pending_.data());
      s.pending_size_ = 0;
    }
    const std::size_t whole = piece.size() / kBlock;
    if (whole > 0) waiting.push_back({&s, piece.data(), whole});
    // The tail follows the whole blocks in the stream, which are hashed below, before any later
    // piece can complete the tail's block.
    s.pending_size_ = piece.size() % kBlock;
    std::memcpy(s.pending_.data(), piece.data() + whole * kBlock, s.pending_size_);
  }

  const NamedKernel& kernel = *chosen().load(std::memory_order_relaxed);
  std::array<Word, 4> idle_state{};
  while (!waiting.empty()) {
    if (waiting.size() < kernel.worth_from) {
      for (const Lane& lane : waiting) {
        for (std::size_t n = 0; n < lane.blocks; ++n) {
          md5::compress_one(lane.stream->state_.data(), lane.at + n * kBlock);
        }
      }
      break;
    }
    // Up to eight streams at a time, for as many blocks as the shortest of them has; lanes left
    // over hash the first stream's bytes into a state that is thrown away.
    const std::size_t used = std::min(waiting.size(), kLanes);
    std::size_t blocks = waiting.front().blocks;
    for (std::size_t l = 1; l < used; ++l) blocks = std::min(blocks, waiting[l].blocks);
    Word* states[kLanes];
    const std::byte* data[kLanes];
    for (std::size_t l = 0; l < kLanes; ++l) {
      states[l] = l < used ? waiting[l].stream->state_.data() : idle_state.data();
      data[l] = l < used ? waiting[l].at : waiting.front().at;
    }
    kernel.run(states, data, blocks);
    for (std::size_t l = 0; l < used; ++l) {
      waiting[l].at += blocks * kBlock;
      waiting[l].blocks -= blocks;
    }
    std::erase_if(waiting, [](const Lane& lane) { return lane.blocks == 0; });
  }
}

std::vector<std::string_view> md5_lane_kernels() {
  std::vector<std::string_view> names;
  for (const NamedKernel& k : kernels()) names.push_back(k.name);
  return names;
}

std::string_view md5_lane_kernel() {
  return chosen().load()->name;
}

bool md5_use_lane_kernel(std::string_view name) {
  for (const NamedKernel& k : kernels()) {
    if (k.name == name) {
      chosen().store(&k);
      return true;
    }
  }
  return false;
}

}  // namespace vantri::host
