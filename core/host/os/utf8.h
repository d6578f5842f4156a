// UTF-8 checks and repair for byte strings from outside: names and file contents are arbitrary
// bytes on Linux, server bodies are whatever the server sent, but everything that reaches the page
// or a message must be valid UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantri::os::utf8 {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool is_valid(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD, one replacement per maximal
// subpart of the sequence (the usual decoder rule, so the result does not depend on how the
// input is split at ASCII bytes such as '/').
std::string to_lossy(std::string_view bytes);

// Appends the lossy form of `bytes` to `out`.
void append_lossy(std::string& out, std::string_view bytes);

// The longest prefix of the valid UTF-8 `text` that has at most `max_bytes` bytes and does not
// end inside a character.
std::string_view prefix(std::string_view text, std::size_t max_bytes);

}  // namespace vantri::os::utf8
