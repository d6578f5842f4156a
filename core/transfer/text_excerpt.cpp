// Quoted server bodies: read as far as needed, repaired and cut on a character boundary.
#include "core/transfer/text_excerpt.h"

#include "core/host/os/utf8.h"

namespace vantri {

Task<std::string> read_error_excerpt(http::Response& response, std::size_t max_bytes) {
  // A character that starts within the first `max_bytes` bytes ends at most three bytes later,
  // and the repair never makes text shorter, so this many raw bytes decide the excerpt.
  const std::size_t wanted = max_bytes + 4;
  std::string raw;
  while (raw.size() < wanted) {
    auto piece = co_await response.next_chunk();
    if (!piece) co_return std::string();
    if (!*piece) break;
    raw += **piece;
  }
  std::string text = os::utf8::to_lossy(raw);
  co_return std::string(os::utf8::prefix(text, max_bytes));
}

}  // namespace vantri
