// UTF-8 checks for byte strings that come from the file system: names and file contents are
// arbitrary bytes on Linux, but everything that reaches the page must be valid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace vantri::utf8 {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool is_valid(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD, one replacement per maximal
// subpart of the sequence (the usual decoder rule, so the result does not depend on how the
// input is split at ASCII bytes such as '/').
std::string to_lossy(std::string_view bytes);

// Appends the lossy form of `bytes` to `out`.
void append_lossy(std::string& out, std::string_view bytes);

}  // namespace vantri::utf8
