// Small text helpers shared by every module: ASCII lower-casing and the JSON text the core sends
// out (anything that is not valid UTF-8 in a value is replaced, never thrown on).
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantri::os {

// `s` with A-Z turned into a-z and every other byte unchanged (no locale is consulted).
std::string ascii_lower(std::string_view s);

// Compact JSON text of `value`; invalid UTF-8 inside strings becomes U+FFFD.
std::string json_text(const nlohmann::json& value);
std::string json_text(const nlohmann::ordered_json& value);

}  // namespace vantri::os
