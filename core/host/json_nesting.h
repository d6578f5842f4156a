// How deep the JSON that the core reads from outside (bridge requests, the page's messages, the
// state file) may nest. The parser and the destructor of nlohmann::json work without recursion,
// but copying, comparing and serialising a value recurse once per level, so a value nested tens
// of thousands of levels deep would overflow the stack of whichever thread touches it next.
// Readers therefore measure the depth of the text before they parse it and refuse deeper input.
//
//   if (json_text_depth(text, kMaxRequestNesting) > kMaxRequestNesting) return fail(...);
//   auto value = nlohmann::json::parse(text, nullptr, false);
#pragma once

#include <string_view>

namespace vantri {

// The deepest value the core stores or passes through, counting each array and object as one
// level (a scalar alone is depth 0). The page's transfer state nests a handful of levels.
inline constexpr int kMaxJsonNesting = 1000;

// A request carries such a value two levels down: in its argument object, inside the request
// object itself ({"cmd": ..., "args": {"state": VALUE}}).
inline constexpr int kMaxRequestNesting = kMaxJsonNesting + 2;

// The deepest nesting of arrays and objects in JSON text, strings skipped. The scan stops as soon
// as the depth passes `limit`, so the answer is exact up to limit + 1. Text that is not JSON
// still gets an answer; the parser that follows rejects it.
int json_text_depth(std::string_view text, int limit);

}  // namespace vantri
