// UTF-8 repair and cutting for quoted server bodies.
#include "core/transfer/text_excerpt.h"

#include <cstdint>

namespace vantri {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence that the lead byte `b` opens, and the allowed range of the
// byte after it (the later bytes are always 0x80..0xBF). Zero length: not a lead byte.
struct Lead {
  int length;
  std::uint8_t low;
  std::uint8_t high;
};

Lead classify(std::uint8_t b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};  // no surrogates
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
  return {0, 0, 0};
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto b = static_cast<std::uint8_t>(bytes[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    Lead lead = classify(b);
    if (lead.length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // Take continuation bytes while they fit; a sequence cut short is one replacement for the
    // bytes it has, and decoding goes on at the first byte that did not fit.
    std::size_t j = i + 1;
    int taken = 1;
    while (taken < lead.length && j < bytes.size()) {
      auto c = static_cast<std::uint8_t>(bytes[j]);
      std::uint8_t low = taken == 1 ? lead.low : 0x80;
      std::uint8_t high = taken == 1 ? lead.high : 0xBF;
      if (c < low || c > high) break;
      ++j;
      ++taken;
    }
    if (taken == lead.length) {
      out.append(bytes.substr(i, j - i));
    } else {
      out += kReplacement;
    }
    i = j;
  }
  return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<std::uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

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
  std::string text = utf8_lossy(raw);
  co_return std::string(utf8_prefix(text, max_bytes));
}

}  // namespace vantri
