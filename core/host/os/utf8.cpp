// Well-formed UTF-8 per the Unicode standard's table of byte ranges.
#include "core/host/os/utf8.h"

#include <cstddef>
#include <cstdint>

namespace vantri::os::utf8 {

namespace {

// Three bytes, so replacing a single bad byte makes the text longer.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `i`, or 0 with `*bad_end` set to the end of the maximal
// ill-formed subpart (at least i + 1).
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t* bad_end) {
  const auto lead = static_cast<std::uint8_t>(s[i]);
  std::size_t need = 0;
  // These bounds apply to the second byte only, where the lead byte may narrow them; later bytes
  // take the full range.
  std::uint8_t lower = 0x80, upper = 0xBF;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead == 0xE0) {
    // E0 followed by 80-9F would be an overlong form of a two-byte character.
    need = 2, lower = 0xA0;
  } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
    need = 2;
  } else if (lead == 0xED) {
    // ED followed by A0-BF would encode a surrogate, U+D800 to U+DFFF.
    need = 2, upper = 0x9F;
  } else if (lead == 0xF0) {
    need = 3, lower = 0x90;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    need = 3;
  } else if (lead == 0xF4) {
    // F4 followed by 90 or more would lie above U+10FFFF.
    need = 3, upper = 0x8F;
  } else {
    *bad_end = i + 1;
    return 0;
  }
  std::size_t j = i + 1;
  for (std::size_t k = 0; k < need; ++k, ++j) {
    if (j >= s.size()) {
      *bad_end = j;
      return 0;
    }
    const auto b = static_cast<std::uint8_t>(s[j]);
    // The offending byte is not consumed, as it may start a character itself: in E2 82 41,
    // `*bad_end` is i + 2, so one replacement covers E2 82 and the 41 is kept as "A".
    if (b < lower || b > upper) {
      *bad_end = j;
      return 0;
    }
    lower = 0x80, upper = 0xBF;
  }
  return need + 1;
}

// Index of the first byte that is not plain ASCII.
std::size_t ascii_prefix(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && static_cast<std::uint8_t>(s[i]) < 0x80) ++i;
  return i;
}

}  // namespace

bool is_valid(std::string_view s) {
  std::size_t i = ascii_prefix(s);
  while (i < s.size()) {
    if (static_cast<std::uint8_t>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad_end = 0;
    const std::size_t n = sequence_at(s, i, &bad_end);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void append_lossy(std::string& out, std::string_view s) {
  std::size_t i = ascii_prefix(s);
  out.append(s.substr(0, i));
  while (i < s.size()) {
    if (static_cast<std::uint8_t>(s[i]) < 0x80) {
      out.push_back(s[i++]);
      continue;
    }
    std::size_t bad_end = 0;
    const std::size_t n = sequence_at(s, i, &bad_end);
    if (n == 0) {
      out.append(kReplacement);
      // `bad_end` is at least i + 1, so the loop moves forward on any input.
      i = bad_end;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
}

std::string to_lossy(std::string_view s) {
  std::string out;
  // Exact for valid input; replacements can make the string grow past it.
  out.reserve(s.size());
  append_lossy(out, s);
  return out;
}

std::string_view prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // Steps back while the first byte cut off is a continuation byte. With 61 C3 A9 and a limit of
  // 2, text[2] is A9, so `cut` drops to 1 and only "a" remains.
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<std::uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

}  // namespace vantri::os::utf8
