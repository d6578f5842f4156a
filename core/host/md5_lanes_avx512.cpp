// The eight-lane rounds compiled for AVX-512 on 256-bit registers (this file only; see
// CMakeLists.txt), where each round's function is one three-input truth table and the rotation
// one instruction. Run only where the processor has AVX-512F and VL.
#include <immintrin.h>

#include "core/host/md5_rounds.h"

namespace vantri::host::md5 {

namespace {

struct Avx512Ops {
  template <int Table>
  [[gnu::always_inline]] static Words8 table(const Words8& x, const Words8& y, const Words8& z) {
    return Words8(_mm256_ternarylogic_epi32(__m256i(x), __m256i(y), __m256i(z), Table));
  }
  // The truth tables of the four rounds' functions of (x, y, z), each given as (z, x, y) over
  // z = 0xf0, x = 0xcc, y = 0xaa. The table overwrites its first input, so that input is the
  // oldest word, whose copy is ready steps ahead, rather than the word the step before made.
  [[gnu::always_inline]] static Words8 f(const Words8& x, const Words8& y, const Words8& z) {
    return table<0xb8>(z, x, y);
  }
  [[gnu::always_inline]] static Words8 g(const Words8& x, const Words8& y, const Words8& z) {
    return table<0xca>(z, x, y);
  }
  [[gnu::always_inline]] static Words8 h(const Words8& x, const Words8& y, const Words8& z) {
    return table<0x96>(z, x, y);
  }
  [[gnu::always_inline]] static Words8 i(const Words8& x, const Words8& y, const Words8& z) {
    return table<0x65>(z, x, y);
  }
  template <int S>
  [[gnu::always_inline]] static Words8 rotl(const Words8& x) {
    return Words8(_mm256_rol_epi32(__m256i(x), S));
  }
};

}  // namespace

void lanes_avx512(Word* const* states, const std::byte* const* data, std::size_t blocks) {
  lanes<Avx512Ops>(states, data, blocks);
}

}  // namespace vantri::host::md5
