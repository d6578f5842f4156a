// MD5's rounds over a "word" type: a plain 32-bit word for one stream, or a vector of eight words
// for eight streams side by side. Included by the files that compile the rounds for one
// instruction set each; everything here has internal linkage and uses no library code, so that no
// copy compiled for one instruction set can stand in for another's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The vector helpers are always inlined, so how a vector would pass between functions never
// matters.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace vantri::host::md5 {

using Word = std::uint32_t;
using Words8 = std::uint32_t __attribute__((vector_size(32)));

// `blocks` whole blocks of each of eight lanes, lane l reading from data[l] into states[l].
using LaneKernel = void (*)(Word* const* states, const std::byte* const* data, std::size_t blocks);

void lanes_portable(Word* const* states, const std::byte* const* data, std::size_t blocks);
void lanes_avx2(Word* const* states, const std::byte* const* data, std::size_t blocks);
void lanes_avx512(Word* const* states, const std::byte* const* data, std::size_t blocks);

namespace {  // NOLINT: one copy per instruction set

constexpr std::size_t kBlock = 64;
constexpr std::size_t kLanes = 8;

constexpr Word kInit[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

// The sines' table: floor(|sin(i + 1)| * 2^32).
constexpr Word kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// The message word each step adds.
constexpr int word_of(int step) {
  switch (step / 16) {
    case 0:
      return step;
    case 1:
      return (5 * step + 1) % 16;
    case 2:
      return (3 * step + 5) % 16;
    default:
      return (7 * step) % 16;
  }
}

inline Word load_word(const std::byte* at) {
  Word w;
  std::memcpy(&w, at, sizeof w);  // MD5's words are little-endian, as this machine's are
  return w;
}

// The four rounds' functions and the rotation, in plain operators: any word type.
struct PlainOps {
  template <class W>
  [[gnu::always_inline]] static W f(const W& x, const W& y, const W& z) {
    return z ^ (x & (y ^ z));
  }
  template <class W>
  [[gnu::always_inline]] static W g(const W& x, const W& y, const W& z) {
    return y ^ (z & (x ^ y));
  }
  template <class W>
  [[gnu::always_inline]] static W h(const W& x, const W& y, const W& z) {
    return x ^ y ^ z;
  }
  template <class W>
  [[gnu::always_inline]] static W i(const W& x, const W& y, const W& z) {
    return y ^ (x | ~z);
  }
  template <int S, class W>
  [[gnu::always_inline]] static W rotl(const W& x) {
    return (x << S) | (x >> (32 - S));
  }
};

// Steps I..63 of one block. Each step's result becomes the next step's b, so the names turn.
template <int I, class Ops, class W>
[[gnu::always_inline]] inline void steps(W& a, W& b, W& c, W& d, const W* x) {
  if constexpr (I < 64) {
    constexpr int round = I / 16;
    W mixed;
    if constexpr (round == 0) {
      mixed = Ops::f(b, c, d);
    } else if constexpr (round == 1) {
      mixed = Ops::g(b, c, d);
    } else if constexpr (round == 2) {
      mixed = Ops::h(b, c, d);
    } else {
      mixed = Ops::i(b, c, d);
    }
    // a, the word and the constant are known steps ahead; keep their sum apart so that only
    // the mixing, the rotation and two additions wait on the step before.
    W ahead = a + x[word_of(I)] + kSine[I];
    if constexpr (sizeof(W) == sizeof(Word)) {
      asm("" : "+r"(ahead));
    } else {
#if defined(__AVX__)  // a vector of eight words fits one register
      asm("" : "+v"(ahead));
#endif
    }
    a = b + Ops::template rotl<kShift[round][I % 4]>(ahead + mixed);
    steps<I + 1, Ops>(d, a, b, c, x);
  }
}

template <class Ops, class W>
[[gnu::always_inline]] inline void compress(W* state, const W* x) {
  W a = state[0], b = state[1], c = state[2], d = state[3];
  steps<0, Ops>(a, b, c, d, x);
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

inline void compress_one(Word* state, const std::byte* block) {
  Word x[16];
  for (int j = 0; j < 16; ++j) x[j] = load_word(block + 4 * j);
  compress<PlainOps>(state, x);
}

// Eight rows of eight words (each lane's next 32 bytes) into eight columns (word j of every lane):
// pairs of words interleaved, then pairs of pairs, then halves, as vector shuffles.
[[gnu::always_inline]] inline void transpose(Words8* out, const Words8* r) {
  Words8 t[8], s[8];
  for (int p = 0; p < 4; ++p) {
    t[2 * p] = __builtin_shufflevector(r[2 * p], r[2 * p + 1], 0, 8, 1, 9, 4, 12, 5, 13);
    t[2 * p + 1] = __builtin_shufflevector(r[2 * p], r[2 * p + 1], 2, 10, 3, 11, 6, 14, 7, 15);
  }
  for (int q = 0; q < 2; ++q) {
    for (int u = 0; u < 2; ++u) {
      const Words8& lo = t[4 * q + u];
      const Words8& hi = t[4 * q + u + 2];
      s[4 * q + 2 * u] = __builtin_shufflevector(lo, hi, 0, 1, 8, 9, 4, 5, 12, 13);
      s[4 * q + 2 * u + 1] = __builtin_shufflevector(lo, hi, 2, 3, 10, 11, 6, 7, 14, 15);
    }
  }
  for (int j = 0; j < 4; ++j) {
    out[j] = __builtin_shufflevector(s[j], s[j + 4], 0, 1, 2, 3, 8, 9, 10, 11);
    out[j + 4] = __builtin_shufflevector(s[j], s[j + 4], 4, 5, 6, 7, 12, 13, 14, 15);
  }
}

template <class Ops>
[[gnu::always_inline]] inline void lanes(Word* const* states, const std::byte* const* data,
                                         std::size_t blocks) {
  Words8 state[4];
  for (int k = 0; k < 4; ++k) {
    for (std::size_t l = 0; l < kLanes; ++l) state[k][l] = states[l][k];
  }
  for (std::size_t n = 0; n < blocks; ++n) {
    Words8 x[16];
    Words8 rows[kLanes];
    for (std::size_t half = 0; half < 2; ++half) {
      for (std::size_t l = 0; l < kLanes; ++l) {
        std::memcpy(&rows[l], data[l] + n * kBlock + half * sizeof(Words8), sizeof(Words8));
      }
      transpose(x + 8 * half, rows);
    }
    compress<Ops>(state, x);
  }
  for (int k = 0; k < 4; ++k) {
    for (std::size_t l = 0; l < kLanes; ++l) states[l][k] = state[k][l];
  }
}

}  // namespace

}  // namespace vantri::host::md5
