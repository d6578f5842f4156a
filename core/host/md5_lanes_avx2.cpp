// The eight-lane rounds compiled for AVX2 (this file only; see CMakeLists.txt). Run only where the
// processor has it.
#include "core/host/md5_rounds.h"

namespace vantri::host::md5 {

void lanes_avx2(Word* const* states, const std::byte* const* data, std::size_t blocks) {
  lanes<PlainOps>(states, data, blocks);
}

}  // namespace vantri::host::md5
